// robust_data_test.cpp: the embedded backend keeps users' data as its engine would, through
// the real binary on database files: a WAL database is checkpointed at every normal end
// (and its log recovered after a -1 end), the engine decides where statements end, a
// cancel that rolls back a transaction says so, and a statement that is no query shows a
// result heading only with rows.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

namespace fs = std::filesystem;

// A folder with a servers file naming two database files: "db" (w.db) and "copy".
class DataScene {
 public:
  DataScene() {
    servers_ = dir_.write("data-servers", "db sqlite:" + dir_.path() +
                                              "/w.db\ncopy sqlite:" + dir_.path() + "/copy.db\n");
  }
  qtest::ProcResult run(const std::string& input, std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"-P", "", "-n"});
    qtest::ProcOptions o;
    o.input = input;
    o.env = qtest::hermeticEnv(dir_);
    o.env["QUARN_SERVERS"] = servers_;
    o.cwd = dir_.path();
    return qtest::runQuarn(args, o);
  }
  qtest::ProcResult onDb(const std::string& input, std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"-S", "db"});
    return run(input, more);
  }
  bool exists(const std::string& name) const { return fs::exists(dir_.path() + "/" + name); }
  // The rows of t as a session on a copy of the main database file alone sees them.
  std::string countInCopyOfMainFile() const {
    fs::copy_file(dir_.path() + "/w.db", dir_.path() + "/copy.db",
                  fs::copy_options::overwrite_existing);
    return run("select count(*) as n from t\ngo\n", {"-S", "copy"}).out;
  }

 private:
  qtest::TempDir dir_;
  std::string servers_;
};

const std::string kWalCommits =
    "pragma journal_mode = wal\ngo\ncreate table t (a int)\ngo\n"
    "insert into t values (1)\ngo\ninsert into t values (2)\ngo\n";
const std::string kTwoRows = " n           \n ----------- \n           2 \n\n(1 row affected)\n";

TEST(DataWal, EveryNormalEndFoldsTheLogIntoTheDatabaseFile) {
  const struct {
    const char* name;
    const char* ending;
  } cases[] = {{"quit", "quit\n"}, {"exit", "exit\n"}, {"end of input", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataScene scene;
    qtest::ProcResult r = scene.onDb(kWalCommits + c.ending);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(scene.exists("w.db-wal"));
    EXPECT_FALSE(scene.exists("w.db-shm"));
    EXPECT_EQ(scene.countInCopyOfMainFile(), kTwoRows);
  }
}

TEST(DataWal, AfterAFailedEndTheNextOpenRecoversTheLog) {
  DataScene scene;
  ASSERT_EQ(scene.onDb("pragma journal_mode = wal\ngo\n").status, 0);
  // Output that cannot be written ends the session with -1 after the batch, which commits
  // first: the commits are left in the log.
  qtest::ProcResult failed = scene.onDb(
      "create table t (a int);\ninsert into t values (1);\ninsert into t values (2)\ngo\n",
      {"-o", "/dev/full"});
  EXPECT_EQ(failed.status, 255);
  EXPECT_TRUE(scene.exists("w.db-wal"));
  qtest::ProcResult next = scene.onDb("select count(*) as n from t\ngo\n");
  EXPECT_EQ(next.out, kTwoRows);
  EXPECT_FALSE(scene.exists("w.db-wal"));
}

TEST(DataStatementEnds, ParameterHoldingSemicolonsDeletesNothing) {
  DataScene scene;
  qtest::ProcResult r = scene.onDb(
      "create table canary (a int);\ninsert into canary values (1), (2)\ngo\n"
      "select $a(x;delete/**/from/**/canary;) as v\ngo\n"
      "select count(*) as n from canary\ngo\n");
  EXPECT_EQ(r.out, "(2 rows affected)\n v    \n ---- \n NULL \n\n(1 row affected)\n" + kTwoRows);
}

TEST(DataStatementEnds, StatementThatFailsToPrepareTakesTheRestOfItsLine) {
  DataScene scene;
  qtest::ProcResult r = scene.onDb(
      "create table canary (a int);\ninsert into canary values (1), (2)\ngo\n"
      "select * from missing; delete from canary;\nselect count(*) as n from canary\ngo\n");
  EXPECT_EQ(r.out,
            "(2 rows affected)\nMsg 1, Level 16, State 1:\nno such table: missing\n" + kTwoRows);
}

TEST(DataCancel, TimeOutThatRollsBackTheTransactionSaysSo) {
  DataScene scene;
  qtest::ProcResult r = scene.onDb(
      "create table t (a int)\ngo\nbegin\ngo\ninsert into t values (1)\ngo\n"
      "insert into t select x from (with recursive c(x) as "
      "(select 1 union all select x + 1 from c) select x from c)\ngo\n"
      "rollback\ngo\nselect count(*) as n from t\ngo\n",
      {"-t", "1"});
  EXPECT_EQ(r.out,
            "(1 row affected)\nMorvane connection timed out\n"
            "Msg 10101, Level 16, State 1:\n"
            "the transaction was rolled back because its statement was cancelled\n"
            "Msg 1, Level 16, State 1:\ncannot rollback - no transaction is active\n"
            " n           \n ----------- \n           0 \n\n(1 row affected)\n");
  EXPECT_EQ(r.status, 0);
}

TEST(DataHeadings, StatementThatIsNoQueryShowsAHeadingOnlyWithRows) {
  DataScene scene;
  qtest::ProcResult r = scene.onDb(
      "create table m (x int)\ngo\n"
      "alter table m add column a int not null\ngo\n"
      "insert into m (x) select 1 where 0 returning x\ngo\n"
      "insert into m (x, a) values (5, 6) returning x\ngo\n"
      "pragma table_info(nosuch)\ngo\n"
      "select x from m where x > 9\ngo\n");
  EXPECT_EQ(r.out,
            "(0 rows affected)\n"
            " x           \n ----------- \n           5 \n\n(1 row affected)\n"
            " cid  name type notnull dflt_value pk   \n"
            " ---- ---- ---- ------- ---------- ---- \n\n(0 rows affected)\n"
            " x           \n ----------- \n\n(0 rows affected)\n");
}

}  // namespace
