// cancel_data_test.cpp: Ctrl+C at a real terminal on an embedded database file: at the
// first line of a batch it ends quarn with its WAL log folded into the database file, and
// inside a transaction a cancelled statement that writes makes the engine roll the
// transaction back, which quarn says.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "proc.h"
#include "pty.h"

namespace {

using qtest::PtySession;

class CancelDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qtest::hermeticEnv(dir_);
    env_["QUARN_SERVERS"] = dir_.write("data-servers", "db sqlite:" + dir_.path() + "/w.db\n");
    ASSERT_TRUE(pty_.start({"-P", "", "-S", "db"}, env_));
    ASSERT_TRUE(pty_.expect("1> "));
  }
  // Types a batch of one statement and waits for prompt 1 after its results.
  ::testing::AssertionResult batch(const std::string& statement) {
    pty_.send(statement + "\n");
    if (auto got = pty_.expect("2> "); !got) return got;
    pty_.send("go\n");
    return pty_.expect("1> ");
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(dir_.path() + "/" + name);
  }

  qtest::TempDir dir_;
  std::map<std::string, std::string> env_;
  PtySession pty_;
};

TEST_F(CancelDataTest, CtrlCAtTheFirstLineEndsWithTheLogFolded) {
  ASSERT_TRUE(batch("pragma journal_mode = wal"));
  ASSERT_TRUE(batch("create table t (a int)"));
  ASSERT_TRUE(batch("insert into t values (1)"));
  ASSERT_TRUE(exists("w.db-wal"));
  ASSERT_TRUE(pty_.waitUntilWaiting());
  pty_.sendCtrlC();
  ASSERT_TRUE(pty_.waitExit(10));
  EXPECT_EQ(pty_.status(), 0) << PtySession::visible(pty_.screen());
  EXPECT_FALSE(exists("w.db-wal"));
  EXPECT_FALSE(exists("w.db-shm"));
}

TEST_F(CancelDataTest, CtrlCOfAWriteInATransactionSaysItWasRolledBack) {
  ASSERT_TRUE(batch("create table t (a int)"));
  ASSERT_TRUE(batch("begin"));
  ASSERT_TRUE(batch("insert into t values (1)"));
  pty_.send(
      "insert into t select x from (with recursive c(x) as "
      "(select 1 union all select x + 1 from c) select x from c)\n");
  ASSERT_TRUE(pty_.expect("2> "));
  pty_.send("go\n");
  pty_.pump(1.0);  // the statement runs
  pty_.skipToEnd();
  pty_.sendCtrlC();
  ASSERT_TRUE(
      pty_.expect("Msg 10101, Level 16, State 1:\n"
                  "the transaction was rolled back because its statement was cancelled\n"));
  ASSERT_TRUE(pty_.expect("1> "));
  pty_.send("rollback\ngo\n");
  ASSERT_TRUE(
      pty_.expect("Msg 1, Level 16, State 1:\ncannot rollback - no transaction is active\n"));
  ASSERT_TRUE(pty_.expect("1> "));
  pty_.send("quit\n");
  ASSERT_TRUE(pty_.waitExit(10));
  EXPECT_EQ(pty_.status(), 0);
}

// A cancelled query leaves the transaction open: nothing is said, and its rollback works.
TEST_F(CancelDataTest, CtrlCOfAQueryInATransactionKeepsIt) {
  ASSERT_TRUE(batch("create table t (a int)"));
  ASSERT_TRUE(batch("begin"));
  ASSERT_TRUE(batch("insert into t values (1)"));
  pty_.send(
      "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c\n");
  ASSERT_TRUE(pty_.expect("2> "));
  pty_.send("go\n");
  pty_.pump(1.0);
  pty_.skipToEnd();
  pty_.sendCtrlC();
  ASSERT_TRUE(pty_.expect("1> "));
  pty_.send("rollback\ngo\n");
  ASSERT_TRUE(pty_.expect("1> "));
  pty_.send("select count(*) as n from t\ngo\n");
  ASSERT_TRUE(pty_.expect("           0 \n"));
  ASSERT_TRUE(pty_.expect("1> "));
  EXPECT_EQ(pty_.screen().find("Msg "), std::string::npos) << PtySession::visible(pty_.screen());
  pty_.send("quit\n");
  ASSERT_TRUE(pty_.waitExit(10));
}

}  // namespace
