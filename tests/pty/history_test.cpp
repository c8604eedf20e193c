// history_test.cpp: the line editor's history file at a real terminal: which lines it
// keeps (entered lines, no blanks, no repeats, nothing from script files or the editor),
// its modes, its place, its limit, two sessions on one file, and paths that are no
// history file, which are refused at start-up while the session goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "pty.h"

namespace {

using qtest::PtySession;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QUARN_LINE_EDITOR) GTEST_SKIP() << "built without line editing (libedit)";
  }
  std::map<std::string, std::string> env() const {
    auto e = qtest::hermeticEnv(dir_);
    e["TERM"] = "xterm";
    return e;
  }
  // Types a line once quarn reads, and waits for `next`.
  static ::testing::AssertionResult line(PtySession& pty, const std::string& keys,
                                         const std::string& next) {
    auto waiting = pty.waitUntilWaiting();
    if (!waiting) return waiting;
    pty.send(keys + "\r");
    return pty.expect(next);
  }
  static ::testing::AssertionResult quit(PtySession& pty) {
    auto sent = line(pty, "quit", "");
    if (!sent) return sent;
    auto ended = pty.waitExit();
    if (ended && pty.status() != 0)
      return ::testing::AssertionFailure() << "status " << pty.status();
    return ended;
  }

  qtest::TempDir dir_;
};

TEST_F(HistoryTest, KeepsEnteredLinesOnlyInAPrivateFile) {
  const std::string script = dir_.write("part.sql", "select 'from the file' as f\n");
  const std::string editor =
      dir_.write("editor.sh", "#!/bin/sh\necho \"union all select 'from the editor'\" >> \"$1\"\n");
  chmod(editor.c_str(), 0700);
  auto e = env();
  e["EDITOR"] = editor;
  PtySession pty;
  ASSERT_TRUE(pty.start({}, e));  // the password question's entry: password_test.cpp
  ASSERT_TRUE(pty.expect("1> "));
  ASSERT_TRUE(line(pty, "select 1 as a", "2> "));
  ASSERT_TRUE(line(pty, "select 1 as a", "3> "));  // the same again
  ASSERT_TRUE(line(pty, "", "4> "));
  ASSERT_TRUE(line(pty, "  \t", "5> "));
  ASSERT_TRUE(line(pty, "reset", "1> "));
  ASSERT_TRUE(line(pty, ":r " + script, "2> "));
  ASSERT_TRUE(line(pty, "ed", "3> "));
  ASSERT_TRUE(line(pty, "go", "affected)"));
  ASSERT_TRUE(quit(pty));

  const std::string path = dir_.path() + "/state/quarn/history";
  const std::string text = qtest::readFileText(path);
  EXPECT_EQ(linesOf(text), (std::vector<std::string>{"select 1 as a", "reset", ":r " + script, "ed",
                                                     "go", "quit"}))
      << text;
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(dir_.path() + "/state/quarn"), 0700);
  EXPECT_EQ(modeOf(dir_.path() + "/state"), 0700);
}

// QUARN_HISTORY names the file; set but empty, there is none. A relative XDG_STATE_HOME
// is not used.
TEST_F(HistoryTest, FileNamedByTheEnvironment) {
  struct Case {
    const char* name;
    const char* variable;
    std::string value;  // a value beginning with '/' is taken inside the test's folder
    std::string file;   // where the history must be, inside that folder; "" for nowhere
  } cases[] = {
      {"QUARN_HISTORY", "QUARN_HISTORY", "/mine/h.txt", "/mine/h.txt"},
      {"QUARN_HISTORY empty", "QUARN_HISTORY", "", ""},
      {"XDG_STATE_HOME", "XDG_STATE_HOME", "/xs", "/xs/quarn/history"},
      {"relative XDG_STATE_HOME", "XDG_STATE_HOME", "rel", "/.local/state/quarn/history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    auto e = qtest::hermeticEnv(dir);
    e["TERM"] = "xterm";
    e["XDG_STATE_HOME"] = "";
    e[c.variable] = !c.value.empty() && c.value[0] == '/' ? dir.path() + c.value : c.value;
    PtySession pty;
    ASSERT_TRUE(pty.start({"-P", ""}, e));
    ASSERT_TRUE(pty.expect("1> "));
    ASSERT_TRUE(line(pty, "select 'remembered' as r", "2> "));
    ASSERT_TRUE(quit(pty));
    for (const char* place : {"/.local/state/quarn/history", "/state/quarn/history",
                              "/xs/quarn/history", "/mine/h.txt"}) {
      EXPECT_EQ(qtest::readFileText(dir.path() + place),
                place == c.file ? "select 'remembered' as r\nquit\n" : "")
          << place;
    }
  }
}

// A history path that is a FIFO (whose open would wait for a writer), /dev/zero (which
// never ends) or a file over 16 MiB is refused with one message, and the session works
// without history: it neither blocks nor runs out of memory, and the file is left as it
// was. Outside the sanitizers quarn runs under a 2 GiB address-space limit, so that a
// regression that reads /dev/zero fails fast instead of taking the machine's memory.
TEST_F(HistoryTest, PathThatIsNoHistoryFileIsRefusedAndTheSessionGoesOn) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string big;
  for (int i = 0; i < 1900; ++i) big += std::string(9 * 1024 - 1, 'y') + "\n";
  const std::string over = dir_.write("over", big);
  for (const std::string& path : {fifo, std::string("/dev/zero"), over}) {
    SCOPED_TRACE(path);
    auto e = env();
    e["QUARN_HISTORY"] = path;
    PtySession pty;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    ASSERT_TRUE(pty.start({"-P", ""}, e));
#else
    ASSERT_TRUE(
        pty.start({"-c", std::string("ulimit -v 2097152 && exec '") + QUARN_BINARY + "' -P ''"}, e,
                  "/bin/sh"));
#endif
    const std::string refusal = "quarn: history file " + path + ": " +
                                (path == over ? "is larger than 16 MiB" : "is not a regular file") +
                                "; no history is kept\n";
    ASSERT_TRUE(pty.expect(refusal));
    ASSERT_TRUE(pty.expect("1> "));
    ASSERT_TRUE(line(pty, "select 'works' as w", "2> "));
    ASSERT_TRUE(line(pty, "go", "(1 row affected)"));
    ASSERT_TRUE(quit(pty));
    const std::string& screen = pty.screen();
    EXPECT_EQ(screen.find("history file"), screen.rfind("history file")) << "said twice";
    EXPECT_NE(screen.find(" works "), std::string::npos);
  }
  EXPECT_EQ(qtest::readFileText(over), big);
}

// Two sessions enter lines in turns on one file that is near its 2,000 entries, so that
// both trim it while the other writes: every line of both is kept, in the order entered,
// and the file holds exactly the newest 2,000.
TEST_F(HistoryTest, TwoSessionsOnOneFileKeepEveryLine) {
  std::string old;
  for (int i = 0; i < 1990; ++i) old += "old " + std::to_string(i) + "\n";
  const std::string path = dir_.write("shared-history", old);
  auto e = env();
  e["QUARN_HISTORY"] = path;
  PtySession a, b;
  ASSERT_TRUE(a.start({"-P", ""}, e));
  ASSERT_TRUE(b.start({"-P", ""}, e));
  ASSERT_TRUE(a.expect("1> "));
  ASSERT_TRUE(b.expect("1> "));
  std::vector<std::string> entered;
  for (int i = 0; i < 20; ++i) {
    for (PtySession* p : {&a, &b}) {
      const std::string text = std::string(p == &a ? "a" : "b") + std::to_string(i);
      ASSERT_TRUE(line(*p, text, "> "));
      entered.push_back(text);
    }
  }
  ASSERT_TRUE(quit(a));
  ASSERT_TRUE(quit(b));
  entered.push_back("quit");
  entered.push_back("quit");  // b's, after a's: not the same session, so kept

  const std::vector<std::string> lines = linesOf(qtest::readFileText(path));
  ASSERT_EQ(lines.size(), 2000u);
  const std::vector<std::string> tail(lines.end() - static_cast<long>(entered.size()), lines.end());
  EXPECT_EQ(tail, entered);
  EXPECT_EQ(lines.front(), "old " + std::to_string(1990 - (2000 - entered.size())));
}

}  // namespace
