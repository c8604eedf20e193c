// interrupt_test.cpp: Ctrl+C at a real terminal, at each place where it can meet the
// program: at the first line of a batch, later in a batch (behind an unclosed quote too),
// with prompts off, while a query runs, while rows are printed and during a shell
// command. Every step has a deadline, so a lost interrupt shows as a failure, not as a
// hang.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "pty.h"

namespace {

using qtest::PtySession;

// quarn on a fresh embedded in-memory database at a terminal, with a password given.
class InterruptTest : public ::testing::Test {
 protected:
  ::testing::AssertionResult start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"-P", ""});
    if (!pty_.start(args, qtest::hermeticEnv(dir_))) {
      return ::testing::AssertionFailure() << "cannot start quarn on a terminal";
    }
    return ::testing::AssertionSuccess();
  }
  // Types one line and waits for `next` (usually the next prompt).
  ::testing::AssertionResult line(const std::string& text, const std::string& next) {
    pty_.send(text + "\n");
    return pty_.expect(next);
  }
  ::testing::AssertionResult endsWith(int status) {
    auto ended = pty_.waitExit(10);
    if (!ended) return ended;
    if (pty_.status() != status) {
      return ::testing::AssertionFailure()
             << "status " << pty_.status() << ", screen: " << PtySession::visible(pty_.screen());
    }
    return ::testing::AssertionSuccess();
  }

  // Ctrl+C once quarn waits in its read. The prompt is on the screen a moment before
  // quarn marks itself as reading, and a Ctrl+C in between only raises the flag.
  ::testing::AssertionResult ctrlCAtRead() {
    auto waiting = pty_.waitUntilWaiting();
    if (waiting) pty_.sendCtrlC();
    return waiting;
  }

  qtest::TempDir dir_;
  PtySession pty_;
};

// The screen without the terminal's echo of Ctrl+C, which lands wherever the output
// happens to be when the key is pressed.
std::string withoutCtrlCEcho(std::string s) {
  for (std::size_t at; (at = s.find("^C")) != std::string::npos;) s.erase(at, 2);
  return s;
}

// Waits until a child process of `parent` runs the program `comm` (Linux: from /proc).
bool waitForChild(pid_t parent, const std::string& comm, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(proc)) {
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string pid, name, state;
      long ppid = 0;
      if (stat >> pid >> name >> state >> ppid && ppid == parent && name == "(" + comm + ")") {
        found = true;
      }
    }
    closedir(proc);
    if (found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Interrupt, AtFirstLineOfBatchEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // lines typed before the Ctrl+C at prompt 1
  } cases[] = {
      {"empty batch", {}},
      {"right after a batch", {"select 1 as a", "go"}},
      {"after reset", {"select 1 as a", "reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    PtySession pty;
    ASSERT_TRUE(pty.start({"-P", ""}, qtest::hermeticEnv(dir)));
    ASSERT_TRUE(pty.expect("1> "));
    for (const std::string& l : c.typed) {
      pty.send(l + "\n");
      ASSERT_TRUE(pty.expect("> "));
    }
    pty.skipToEnd();
    ASSERT_TRUE(pty.waitUntilWaiting());
    pty.sendCtrlC();
    ASSERT_TRUE(pty.waitExit(10));
    EXPECT_EQ(pty.status(), 0) << PtySession::visible(pty.screen());
  }
}

// The prompt number wraps as 16 bits: after a script of 65,536 lines the prompt shows
// 1 again, but the batch is not empty, so Ctrl+C there discards it and quarn goes on.
TEST_F(InterruptTest, WrappedPromptOneWithABatchDiscards) {
  std::string script;
  for (int i = 0; i < 65535; ++i) script += "-- c\n";
  script += "select 'lost' as c\n";
  dir_.write("long.sql", script);
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line(":r " + dir_.path() + "/long.sql", "\n1> "));
  ASSERT_TRUE(ctrlCAtRead());
  ASSERT_TRUE(pty_.expect("^C\n1> "));
  ASSERT_TRUE(line("select 'alive' as c", "2> "));
  ASSERT_TRUE(line("go", "(1 row affected)\n1> "));
  EXPECT_EQ(pty_.screen().find("lost"), std::string::npos) << "the script's batch was discarded";
  pty_.send("quit\n");
  EXPECT_TRUE(endsWith(0));
}

// At prompt 3 the two lines are discarded, a line end is printed and prompt 1 follows;
// a second Ctrl+C there ends the program.
TEST_F(InterruptTest, LaterInBatchDiscardsThenSecondEnds) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("select 'one' as c", "2> "));
  ASSERT_TRUE(line("union all select 'two'", "3> "));
  ASSERT_TRUE(ctrlCAtRead());
  ASSERT_TRUE(pty_.expect("^C\n1> "));
  EXPECT_EQ(pty_.rest(), "");
  ASSERT_TRUE(ctrlCAtRead());
  EXPECT_TRUE(endsWith(0));
}

// Behind an unclosed quote the terminator and quit are lines of the string; Ctrl+C at the
// next prompt discards the batch, as at any prompt after the first, and quarn goes on.
TEST_F(InterruptTest, UnclosedQuoteKeepsCollectingUntilCtrlCDiscardsIt) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("select 'open", "2> "));
  ASSERT_TRUE(line("go", "3> "));
  ASSERT_TRUE(line("quit", "4> "));
  ASSERT_TRUE(ctrlCAtRead());
  ASSERT_TRUE(pty_.expect("^C\n1> "));
  ASSERT_TRUE(line("select 'closed' as c", "2> "));
  ASSERT_TRUE(line("go", "(1 row affected)\n1> "));
  const std::string after = pty_.screen().substr(pty_.screen().rfind("^C"));
  EXPECT_NE(after.find(" closed "), std::string::npos) << PtySession::visible(after);
  EXPECT_EQ(after.find("open"), std::string::npos) << PtySession::visible(after);
  pty_.send("quit\n");
  EXPECT_TRUE(endsWith(0));
}

// What was typed before the reset is gone from the batch sent next.
TEST_F(InterruptTest, DiscardedLinesAreNotSent) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("select 'one' as c", "2> "));
  ASSERT_TRUE(line("union all select 'two'", "3> "));
  ASSERT_TRUE(ctrlCAtRead());
  ASSERT_TRUE(pty_.expect("\n1> "));
  ASSERT_TRUE(line("select 'kept' as c", "2> "));
  ASSERT_TRUE(line("go", "(1 row affected)\n1> "));
  const std::string after = pty_.screen().substr(pty_.screen().rfind("^C"));
  EXPECT_NE(after.find("kept"), std::string::npos);
  EXPECT_EQ(after.find("one"), std::string::npos) << PtySession::visible(after);
  EXPECT_EQ(after.find("two"), std::string::npos) << PtySession::visible(after);
  ASSERT_TRUE(line("quit", ""));
  EXPECT_TRUE(endsWith(0));
}

// With prompts off Ctrl+C discards and the program goes on, also at a batch's first
// line. With no prompt to wait for, the test waits until quarn blocks in its read.
TEST_F(InterruptTest, NoPromptsDiscardsAndGoesOn) {
  ASSERT_TRUE(start({"-n"}));
  ASSERT_TRUE(line("!!echo rea''dy", "ready\n"));
  ASSERT_TRUE(ctrlCAtRead());  // nothing typed: the first line of a batch
  ASSERT_TRUE(pty_.expect("^C\n"));
  ASSERT_TRUE(line("select 'one' as c", "one' as c\n"));
  ASSERT_TRUE(line("!!echo syn''ced", "synced\n"));
  ASSERT_TRUE(ctrlCAtRead());
  ASSERT_TRUE(pty_.expect("^C\n"));
  ASSERT_TRUE(line("select 'two' as c", "two' as c\n"));
  ASSERT_TRUE(line("go", "(1 row affected)\n"));
  const std::string after = pty_.screen().substr(pty_.screen().rfind("^C"));
  EXPECT_EQ(after.find("one"), std::string::npos) << PtySession::visible(after);
  pty_.send("quit\n");
  EXPECT_TRUE(endsWith(0));
}

// A query that would run for ever is cancelled at the next poll of the wait, and the
// program is back at prompt 1.
TEST_F(InterruptTest, LongQueryIsCancelled) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("with recursive r(i) as (select 1 union all select i + 1 from r)", "2> "));
  ASSERT_TRUE(line("select count(*) from r", "3> "));
  pty_.send("go\n");
  pty_.pump(1.5);  // the query runs
  pty_.skipToEnd();
  pty_.sendCtrlC();
  ASSERT_TRUE(pty_.expect("1> ", 5));
  ASSERT_TRUE(line("select 'alive' as c", "2> "));
  ASSERT_TRUE(line("go", "alive"));
  pty_.send("quit\n");
  EXPECT_TRUE(endsWith(0));
}

// Printing stops after the current row's line; one empty line, the line that says the batch
// was cancelled and prompt 1 follow.
TEST_F(InterruptTest, LongResultStopsAfterCurrentRow) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(
      line("with recursive r(i) as (select 1 union all select i + 1 from r "
           "where i < 100000000) select i from r",
           "2> "));
  pty_.send("go\n");
  ASSERT_TRUE(pty_.expect("5000", 20)) << "rows are printed";
  pty_.sendCtrlC();
  ASSERT_TRUE(pty_.expect("1> ", 10));
  const std::string screen = withoutCtrlCEcho(pty_.screen());
  // Standard error says that the batch was stopped (nothing of it was left to send).
  const std::string tail = "\n\nquarn: batch cancelled\n1> ";
  ASSERT_NE(screen.rfind(tail), std::string::npos) << PtySession::visible(pty_.rest());
  std::smatch full;  // a row printed well before the Ctrl+C: its line shows the width
  ASSERT_TRUE(std::regex_search(screen, full, std::regex("\n( *5000 *)\n")));
  const std::size_t end = screen.rfind(tail);
  const std::size_t lastRow = screen.rfind('\n', end - 1);
  const std::string row = screen.substr(lastRow + 1, end - lastRow - 1);
  EXPECT_TRUE(std::regex_match(row, std::regex(" *[0-9]+ *"))) << PtySession::visible(row);
  EXPECT_EQ(row.size(), full[1].length()) << "the last row is whole: " << PtySession::visible(row);
  EXPECT_EQ(screen.substr(end), tail);
  pty_.send("quit\n");
  EXPECT_TRUE(endsWith(0));
}

// Ctrl+C during a shell command ends the command; quarn keeps the flag, so the next SQL
// line drops the library's text and the prompt after it is 2.
TEST_F(InterruptTest, DuringShellCommandFlagWaitsForNextLine) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("select 1 as a", "2> "));
  ASSERT_TRUE(line("select 2 as b", "3> "));
  pty_.send("!!exec sleep 30\n");
  ASSERT_TRUE(waitForChild(pty_.pid(), "sleep", 10)) << "the shell command runs";
  pty_.sendCtrlC();
  ASSERT_TRUE(pty_.expect("3> ", 10)) << "the command ended at Ctrl+C";
  ASSERT_TRUE(line("select 3 as c", "2> "));
  EXPECT_EQ(pty_.rest(), "");
  pty_.send("quit\n");
  EXPECT_TRUE(endsWith(0));
}

}  // namespace
