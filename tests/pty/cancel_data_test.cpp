// cancel_data_test.cpp: Ctrl+C at a real terminal on an embedded database file: at the
// first line of a batch it ends quarn with its WAL log folded into the database file.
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

}  // namespace
