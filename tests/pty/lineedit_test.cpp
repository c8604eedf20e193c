// lineedit_test.cpp: line editing at a real terminal (TERM=xterm): editing keys landing
// in the right places of the sent line, history recall across sessions and reverse
// search, bracketed pastes taken line by line, a line far longer than the terminal's own
// limit, Ctrl+C in each state, the terminal's mode restored after every way out, and the
// prompt drawn by the editor. Values are checked through upper() in the query, so that
// the result is never the typed text itself.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "pty.h"
#include "screen.h"

namespace {

using qtest::PtySession;

const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kPasteOpen = "\x1b[200~";
const std::string kPasteClose = "\x1b[201~";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `s` without its escape sequences.
std::string withoutEscapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && (s[i] < 0x40 || s[i] > 0x7e)) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

class LineEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QUARN_LINE_EDITOR) GTEST_SKIP() << "built without line editing (libedit)";
  }
  std::map<std::string, std::string> env() const {
    auto e = qtest::hermeticEnv(dir_);
    e["TERM"] = "xterm";
    return e;
  }
  std::string historyPath() const { return dir_.path() + "/state/quarn/history"; }

  // Starts quarn with `args` and waits for `prompt` ("" for none).
  ::testing::AssertionResult start(PtySession& pty, std::vector<std::string> args = {"-P", ""},
                                   const std::string& prompt = "1> ") {
    if (!pty.start(args, env())) return ::testing::AssertionFailure() << "cannot start quarn";
    return prompt.empty() ? ::testing::AssertionSuccess() : pty.expect(prompt);
  }
  // The value printed just above the last "(1 row affected)" of the screen, trimmed.
  static std::string lastValue(const PtySession& pty) {
    const std::vector<std::string> lines = qtest::renderScreen(pty.screen());
    for (std::size_t i = lines.size(); i-- > 2;) {
      if (lines[i] != "(1 row affected)") continue;
      const std::string& v = lines[i - 2];
      const std::size_t from = v.find_first_not_of(' ');
      return from == std::string::npos ? "" : v.substr(from);
    }
    return "(no result)";
  }
  // Waits until quarn reads from the terminal (its editing mode is set), then types.
  static ::testing::AssertionResult type(PtySession& pty, const std::string& keys) {
    auto waiting = pty.waitUntilWaiting();
    if (waiting) pty.send(keys);
    return waiting;
  }
  // Types a line and Enter, and waits for `next`.
  static ::testing::AssertionResult line(PtySession& pty, const std::string& keys,
                                         const std::string& next) {
    auto typed = type(pty, keys + "\r");
    if (!typed) return typed;
    return pty.expect(next);
  }
  static ::testing::AssertionResult endsWith(PtySession& pty, int status) {
    auto ended = pty.waitExit(10);
    if (!ended) return ended;
    if (pty.status() != status) {
      return ::testing::AssertionFailure()
             << "status " << pty.status() << ", screen: " << PtySession::visible(pty.screen());
    }
    return ::testing::AssertionSuccess();
  }

  qtest::TempDir dir_;
};

TEST_F(LineEditTest, EditingKeysLandInTheSentLine) {
  struct Case {
    const char* name;
    std::string keys;   // typed before Enter
    const char* shown;  // the value quarn must have sent
  } cases[] = {
      {"left arrow then insert", "select upper('ad') as v" + repeat(kLeft, 8) + "bc", "ABCD"},
      {"Ctrl+A then insert", "upper('front') as v\x01select ", "FRONT"},
      {"Home, End", "upper('he') as v" + kHome + "select " + kEnd + "", "HE"},
      {"Ctrl+E after Ctrl+A", "select upper('ce')\x01\x05 as v", "CE"},
      {"Backspace", "select upper('bsx\x7f') as v", "BS"},
      {"Ctrl+U drops the line", "garbage\x15select upper('cu') as v", "CU"},
      {"Ctrl+K drops the rest", "select upper('ck') as v junk" + repeat(kLeft, 5) + "\x0b", "CK"},
      {"Ctrl+W drops a word", "select upper('cw') as v oops\x17", "CW"},
      {"a tab is text", "select length('a\tb') as v", "3"},
      {"non-ASCII and stray bytes kept", "select hex('\xc3\xa9\xff') as v", "C3A9FF"},
  };
  PtySession pty;
  ASSERT_TRUE(start(pty));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(line(pty, c.keys, "2> "));
    ASSERT_TRUE(line(pty, "go", "affected)"));
    ASSERT_TRUE(pty.expect("1> "));
    EXPECT_EQ(lastValue(pty), c.shown) << PtySession::visible(pty.screen());
  }
  ASSERT_TRUE(line(pty, "quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
}

// The prompt is drawn by the editor: after a recall the line shows behind its prompt.
TEST_F(LineEditTest, UpRecallsLinesAlsoOfAnEarlierSessionAndCtrlRFindsOne) {
  {
    PtySession first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(line(first, "select upper('first') as v", "2> "));
    ASSERT_TRUE(line(first, "reset", "1> "));
    ASSERT_TRUE(line(first, "select upper('second') as v", "2> "));
    ASSERT_TRUE(line(first, "reset", "1> "));
    ASSERT_TRUE(line(first, "quit", ""));
    ASSERT_TRUE(endsWith(first, 0));
  }
  PtySession pty;
  ASSERT_TRUE(start(pty));
  ASSERT_TRUE(type(pty, kUp + kUp + kUp));  // quit, reset, then the second select
  pty.pump(0.3);
  EXPECT_EQ(qtest::renderScreen(pty.screen()).back(), "1> select upper('second') as v");
  ASSERT_TRUE(line(pty, "", "2> "));
  ASSERT_TRUE(line(pty, "go", "SECOND"));
  ASSERT_TRUE(pty.expect("1> "));
  ASSERT_TRUE(type(pty,
                   "\x12"
                   "fir"));  // Ctrl+R, then part of the first select
  pty.pump(0.3);
  ASSERT_TRUE(line(pty, "", "2> "));
  ASSERT_TRUE(line(pty, "go", "FIRST"));
  ASSERT_TRUE(pty.expect("1> "));
  // Up in the same session: the line just entered.
  ASSERT_TRUE(type(pty, kUp));
  pty.pump(0.3);
  EXPECT_EQ(qtest::renderScreen(pty.screen()).back(), "1> go");
  ASSERT_TRUE(line(pty, "\x15quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
}

TEST_F(LineEditTest, PastedBatchShowsEachLineBehindItsOwnPrompt) {
  PtySession pty;
  ASSERT_TRUE(start(pty));
  ASSERT_TRUE(type(pty, kPasteOpen +
                            "select 1 as a\runion all select 2\runion all select 3\r"
                            "order by 1\rgo\r" +
                            kPasteClose));
  ASSERT_TRUE(pty.expect("(3 rows affected)"));
  ASSERT_TRUE(pty.expect("1> "));
  pty.pump(0.2);
  const std::vector<std::string> lines = qtest::renderScreen(pty.screen());
  const std::vector<std::string> want = {
      "1> select 1 as a",
      "2> union all select 2",
      "3> union all select 3",
      "4> order by 1",
      "5> go",
      " a",
  };
  ASSERT_GE(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << "line " << i;

  // A part after the last line end stays in the edit buffer; keys in a paste are text.
  pty.skipToEnd();
  ASSERT_TRUE(type(pty, kPasteOpen +
                            "select hex('a\x01"
                            "b') as h;\rselect upper('ta" +
                            kPasteClose));
  ASSERT_TRUE(pty.expect("2> "));
  ASSERT_TRUE(type(pty, "il') as t"));
  ASSERT_TRUE(line(pty, "", "3> "));
  ASSERT_TRUE(line(pty, "go", "TAIL"));
  EXPECT_NE(pty.screen().find("\n 610162 "), std::string::npos)
      << PtySession::visible(pty.screen());
  ASSERT_TRUE(line(pty, "quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
}

// Far past the 4,095 bytes that the terminal's own line editing keeps, typed and pasted.
TEST_F(LineEditTest, HundredThousandCharacterLineArrivesWhole) {
  const std::string value(100000, 'x');
  PtySession pty;
  ASSERT_TRUE(start(pty));
  ASSERT_TRUE(line(pty, "select length('" + value + "') as n", "2> "));
  ASSERT_TRUE(line(pty, "go", "affected)"));
  EXPECT_NE(pty.screen().find("100000"), std::string::npos);
  ASSERT_TRUE(pty.expect("1> "));
  pty.skipToEnd();
  ASSERT_TRUE(type(pty, kPasteOpen + "select length('" + value + "y') as n\rgo\r" + kPasteClose));
  ASSERT_TRUE(pty.expect("100001", 20));
  ASSERT_TRUE(line(pty, "quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
  EXPECT_NE(qtest::readFileText(historyPath()).find("select length('" + value + "') as n\n"),
            std::string::npos);
}

TEST_F(LineEditTest, CtrlCAtTheThirdLineDiscardsTheBatch) {
  PtySession pty;
  ASSERT_TRUE(start(pty));
  ASSERT_TRUE(line(pty, "select upper('one') as c", "2> "));
  ASSERT_TRUE(line(pty, "union all select upper('two')", "3> "));
  ASSERT_TRUE(type(pty, "unio"));
  pty.pump(0.2);
  ASSERT_TRUE(type(pty, "\x03"));
  ASSERT_TRUE(pty.expect("1> "));
  pty.pump(0.2);
  const std::vector<std::string> lines = qtest::renderScreen(pty.screen());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "3> unio^C");
  EXPECT_EQ(lines.back(), "1>");
  ASSERT_TRUE(line(pty, "select upper('kept') as c", "2> "));
  ASSERT_TRUE(line(pty, "go", "(1 row affected)"));
  const std::string after = pty.screen().substr(pty.screen().rfind("^C"));
  EXPECT_NE(after.find("KEPT"), std::string::npos);
  EXPECT_EQ(after.find("ONE"), std::string::npos) << PtySession::visible(after);
  EXPECT_EQ(after.find("TWO"), std::string::npos) << PtySession::visible(after);
  // A second Ctrl+C at the first line ends quarn.
  ASSERT_TRUE(pty.expect("1> "));
  ASSERT_TRUE(type(pty, "\x03"));
  EXPECT_TRUE(endsWith(pty, 0));
}

TEST_F(LineEditTest, CtrlCCancelsARunningStatement) {
  PtySession pty;
  ASSERT_TRUE(start(pty));
  ASSERT_TRUE(line(pty, "with recursive r(i) as (select 1 union all select i + 1 from r)", "2> "));
  ASSERT_TRUE(line(pty, "select count(*) from r", "3> "));
  ASSERT_TRUE(type(pty, "go\r"));
  pty.pump(1.0);  // the statement runs
  pty.skipToEnd();
  pty.sendCtrlC();
  ASSERT_TRUE(pty.expect("1> ", 5));
  ASSERT_TRUE(line(pty, "select upper('alive') as c", "2> "));
  ASSERT_TRUE(line(pty, "go", "ALIVE"));
  ASSERT_TRUE(line(pty, "quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
}

// Every way out leaves the terminal in the mode it had before quarn started (that of a
// program that never touched it), with bracketed paste switched off again; ending right
// after a prompt ends the prompt's line first.
TEST_F(LineEditTest, TerminalModeRestoredAfterEachWayOut) {
  termios before{};
  {
    PtySession untouched;
    ASSERT_TRUE(untouched.start({}, env(), "/bin/true"));
    ASSERT_TRUE(untouched.waitExit());
    ASSERT_TRUE(untouched.terminalMode(before));
  }
  struct Case {
    const char* name;
    const char* keys;  // typed at the second prompt; null: the signal instead
    int signal;
    int status;
    bool lineEnd;  // the screen ends with the prompt's line ended
  } cases[] = {
      {"quit", "quit\r", 0, 0, false},
      {"Ctrl+D", "\x04", 0, 0, true},
      {"Ctrl+C at the first line", "\x03", 0, 0, true},
      {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM, false},
      {"SIGHUP", nullptr, SIGHUP, 128 + SIGHUP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession pty;
    ASSERT_TRUE(start(pty));
    ASSERT_TRUE(line(pty, "reset", "1> "));
    if (c.keys != nullptr) {
      ASSERT_TRUE(type(pty, c.keys));
    } else {
      ASSERT_TRUE(pty.waitUntilWaiting());
      kill(pty.pid(), c.signal);
    }
    ASSERT_TRUE(endsWith(pty, c.status));
    termios after{};
    ASSERT_TRUE(pty.terminalMode(after));
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    const std::string& screen = pty.screen();
    EXPECT_GT(screen.rfind("\x1b[?2004l"), screen.rfind("\x1b[?2004h"))
        << "bracketed paste left on: " << PtySession::visible(screen);
    if (c.lineEnd) {
      const std::string text = withoutEscapes(screen);
      EXPECT_EQ(text.back(), '\n') << PtySession::visible(screen);
    }
  }
}

TEST_F(LineEditTest, NoPromptsMeansAnEmptyPrompt) {
  PtySession pty;
  ASSERT_TRUE(start(pty, {"-P", "", "-n"}, ""));
  ASSERT_TRUE(line(pty, "select upper('np') as v", ""));
  ASSERT_TRUE(line(pty, "go", "NP"));
  pty.pump(0.2);
  const std::vector<std::string> lines = qtest::renderScreen(pty.screen());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "select upper('np') as v");
  EXPECT_EQ(lines[1], "go");
  ASSERT_TRUE(line(pty, "quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
}

// A window-size change during a read and between reads: the session goes on.
TEST_F(LineEditTest, WindowSizeChangesAreTaken) {
  PtySession pty;
  ASSERT_TRUE(start(pty));
  ASSERT_TRUE(type(pty, "select upper("));
  pty.resize(30, 40);
  pty.pump(0.2);
  ASSERT_TRUE(line(pty, "'resized') as v", "2> "));
  ASSERT_TRUE(line(pty, "go", "RESIZED"));
  ASSERT_TRUE(pty.expect("1> "));
  ASSERT_TRUE(line(pty, "quit", ""));
  EXPECT_TRUE(endsWith(pty, 0));
}

}  // namespace
