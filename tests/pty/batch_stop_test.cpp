// batch_stop_test.cpp: a failed statement at a real terminal, on the embedded database and
// on the PostgreSQL test server: the context line names only the batch line (typed lines
// have no script), a :r file's lines are named by that file, -b stops the failing batch
// but keeps the session, and an unsent batch at the end of input gets no warning.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"
#include "pty.h"

namespace {

using qtest::PtySession;

class TerminalFailures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (pg()) PG_TEST_REQUIRE_SERVER();
  }
  bool pg() const { return std::string(GetParam()) == "pg"; }

  // quarn at a terminal with -b, on this backend.
  ::testing::AssertionResult start() {
    std::map<std::string, std::string> env = qtest::hermeticEnv(dir_);
    std::vector<std::string> args{"-b", "-P", ""};
    if (pg()) {
      env["QUARN_SERVERS"] = dir_.write("pg-servers", "pg " + pgtest::serverUri() + "\n");
      args.insert(args.end(), {"-S", "pg", "-U", pgtest::envOr("QUARN_TEST_PG_USER")});
    }
    if (!pty_.start(args, env)) return ::testing::AssertionFailure() << "cannot start quarn";
    return pty_.expect("1> ");
  }
  // Types the lines of `batch`, each once its prompt is there, then the terminator; what
  // the batch printed is next on the screen. Requires: the prompt "1> " was the last thing
  // matched.
  void send(const std::vector<std::string>& batch) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      pty_.send(batch[i] + "\n");
      ASSERT_TRUE(pty_.expect(batch[i] + "\n" + std::to_string(i + 2) + "> "));
    }
    pty_.send("go\n");
    ASSERT_TRUE(pty_.expect("go\n"));
  }

  qtest::TempDir dir_;
  PtySession pty_;
};

TEST_P(TerminalFailures, BatchStopKeepsTheSessionAndTypedLinesHaveNoScript) {
  ASSERT_TRUE(start());
  send({"create temp table texts (id int, name varchar(10))"});
  ASSERT_TRUE(pty_.expect("1> "));
  // A typo on line 2 of a three-line batch: LINE 2, the caret under "nme".
  send({"select id,", "  nme", "from texts"});
  ASSERT_TRUE(pty_.expect("nme"));  // the message text names the column
  ASSERT_TRUE(pty_.expect("\nLINE 2:   nme\n" + std::string(10, ' ') + "^\n"));
  ASSERT_TRUE(pty_.expect("1> "));
  // A failure in the middle: the batch stops, one line says what was left, and the
  // session goes on.
  send({"select 1 as a;", "select * from nosuch;", "select 2 as b"});
  ASSERT_TRUE(pty_.expect("quarn: 1 statement of the batch was not sent\n"));
  ASSERT_TRUE(pty_.expect("1> "));
  EXPECT_EQ(pty_.screen().find(" b "), std::string::npos) << PtySession::visible(pty_.screen());
  // A :r file's lines are named by the file.
  dir_.write("typo.sql", "select id,\n  nme\nfrom texts\n");
  pty_.send(":r " + dir_.path() + "/typo.sql\n");
  ASSERT_TRUE(pty_.expect("typo.sql\n4> "));  // the three lines are in the batch
  pty_.send("go\n");
  ASSERT_TRUE(pty_.expect("\nLINE 2 (" + dir_.path()));
  ASSERT_TRUE(pty_.expect("/typo.sql:2):   nme\n"));
  ASSERT_TRUE(pty_.expect("1> "));
  send({"select 3 as c"});
  ASSERT_TRUE(pty_.expect(" c "));
  ASSERT_TRUE(pty_.expect("1> "));
  // The end of input at a terminal, with a batch typed: dropped without a word.
  pty_.send("select 4 as d\n");
  ASSERT_TRUE(pty_.expect("2> "));
  pty_.send("\x04");
  ASSERT_TRUE(pty_.waitExit(10));
  EXPECT_EQ(pty_.status(), 0);
  EXPECT_EQ(pty_.screen().find("end of input"), std::string::npos)
      << PtySession::visible(pty_.screen());
}

INSTANTIATE_TEST_SUITE_P(Backends, TerminalFailures, ::testing::Values("sqlite", "pg"));

}  // namespace
