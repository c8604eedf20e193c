// batch_test.cpp: batches against real embedded databases: the vtresults / vtcmdrow /
// vtiscount / vtcount sequence, failing statements, resending, command text handling,
// the readiness descriptor and callbacks on the calling thread.
#include <poll.h>

#include <cstring>

#include "bytes.h"
#include "vt_fixture.h"

namespace vttest {
namespace {

struct Expected {
  int result, cmdRow, isCount;
  std::int32_t count;
  std::size_t rows;
};

void expectSequence(const std::vector<StatementRun>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("statement " + std::to_string(i + 1));
    EXPECT_EQ(got[i].result, want[i].result);
    EXPECT_EQ(got[i].cmdRow, want[i].cmdRow);
    EXPECT_EQ(got[i].isCount, want[i].isCount);
    if (want[i].isCount != 0) {
      EXPECT_EQ(got[i].count, want[i].count);
    }
    EXPECT_EQ(got[i].rows.size(), want[i].rows);
  }
}

const char* kMixedBatch =
    "create table t (id int, name varchar(10));\n"
    "insert into t values (1, 'a'), (2, 'b;c'), (3, 'it''s');\n"
    "select * from t order by id;\n"
    "update t set name = 'x' where id > 1;\n"
    "select count(*) from t where id > 5;\n"
    "delete from t;\n"
    "insert into t values (9, 'z') returning id;\n"
    "drop table t\n";

const std::vector<Expected> kMixedExpected = {
    {VTSUCCEED, 0, 0, 0, 0},  // create: no count
    {VTSUCCEED, 0, 1, 3, 0},  // insert
    {VTSUCCEED, 1, 1, 3, 3},  // select
    {VTSUCCEED, 0, 1, 2, 0},  // update
    {VTSUCCEED, 1, 1, 1, 1},  // aggregate: one row
    {VTSUCCEED, 0, 1, 3, 0},  // delete
    {VTSUCCEED, 1, 1, 1, 1},  // returning
    {VTSUCCEED, 0, 0, 0, 0},  // drop
};

using VtBatchTest = VtTest;  // this file's suite of the shared fixture

TEST_F(VtBatchTest, MixedBatchGivesResultsInOrder) {
  std::vector<StatementRun> got = run(kMixedBatch);
  expectSequence(got, kMixedExpected);
  ASSERT_EQ(got[2].rows.size(), 3u);
  EXPECT_EQ(got[2].rows[1][1], "b;c");
  EXPECT_EQ(got[2].rows[2][1], "it's");
  EXPECT_EQ(got[2].rowsEnd, VTNOMOREROWS);
  // The count goes on describing the last statement after vtresults gave 2.
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_EQ(vtiscount(proc_), 0);
  EXPECT_TRUE(reports().empty());
}

class FileDbTest : public VtTest {
  const char* server() const override { return "file"; }
};

TEST_F(FileDbTest, MixedBatchOnAFileAndDataPersists) {
  expectSequence(run(kMixedBatch), kMixedExpected);
  run("create table k (v int); insert into k values (42)");
  vtexit();
  proc_ = open("file");
  ASSERT_NE(proc_, nullptr);
  std::vector<StatementRun> got = run("select v from k");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].rows.size(), 1u);
  EXPECT_EQ(got[0].rows[0][0], qtest::raw<std::int32_t>(42));
}

TEST_F(VtBatchTest, FailingStatementInTheMiddleDoesNotStopTheBatch) {
  // One statement a line: a statement the engine cannot prepare takes only the rest of
  // its own line with it.
  std::vector<StatementRun> got =
      run("create table t (a int);\nselect * from missing;\ninsert into t values (1);\n"
          "insert into t values ('x', 2);\nselect a from t");
  expectSequence(got, {{VTSUCCEED, 0, 0, 0, 0},
                       {VTFAIL, 0, 0, 0, 0},
                       {VTSUCCEED, 0, 1, 1, 0},
                       {VTFAIL, 0, 0, 0, 0},
                       {VTSUCCEED, 1, 1, 1, 1}});
  std::vector<Report> messages;
  for (const Report& r : reports())
    if (!r.isError) messages.push_back(r);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].number, 1);  // SQLITE_ERROR
  EXPECT_EQ(messages[0].level, 16);
  EXPECT_EQ(messages[0].state, 1);
  EXPECT_EQ(messages[0].text, "no such table: missing");
  EXPECT_EQ(messages[1].text, "table t has 1 columns but 2 values were supplied");
}

// The engine gives some statements that are no query a result column (adding a NOT NULL
// column checks the table through one). By the leading verb, only select, with, values,
// pragma and explain have a result without rows; any other has one only when a row comes,
// and its count follows its verb.
TEST_F(VtBatchTest, StatementThatIsNoQueryHasAResultOnlyWithRows) {
  std::vector<StatementRun> got =
      run("create table m (x int);\n"
          "alter table m add column a int not null;\n"
          "insert into m (x) select 1 where 0 returning x;\n"
          "insert into m (x, a) values (5, 6) returning x;\n"
          "update m set x = 6 where x = 0 returning x;\n"
          "pragma table_info(nosuch);\n"
          "with e(v) as (select 1) select v from e where v > 1");
  expectSequence(got, {{VTSUCCEED, 0, 0, 0, 0},
                       {VTSUCCEED, 0, 0, 0, 0},
                       {VTSUCCEED, 0, 1, 0, 0},
                       {VTSUCCEED, 1, 1, 1, 1},
                       {VTSUCCEED, 0, 1, 0, 0},
                       {VTSUCCEED, 1, 1, 0, 0},
                       {VTSUCCEED, 1, 1, 0, 0}});
  EXPECT_TRUE(reports().empty());
}

TEST_F(VtBatchTest, FailedStatementMessageArrivesInsideItsVtresults) {
  vtcmd(proc_, "select 1;\nselect * from nope;\nselect 2");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  vtsqlok(proc_);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_TRUE(reports().empty());  // nothing of the failure before its vtresults
  EXPECT_EQ(vtresults(proc_), VTFAIL);
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports()[0].text, "no such table: nope");
  const std::size_t seen = reports().size();
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_EQ(reports().size(), seen);
}

TEST_F(VtBatchTest, BusyDatabaseIsReportedNotWaitedFor) {
  vtprocess* other = nullptr;
  vtexit();
  proc_ = open("file");
  other = open("file");
  ASSERT_NE(other, nullptr);
  run("create table t (a int)");
  run("begin exclusive; insert into t values (1)");
  std::vector<StatementRun> got = run(other, "insert into t values (2)");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, VTFAIL);
  EXPECT_EQ(messageTexts().back(), "database is locked");
  // A database locked by another connection still opens; its statements report the lock.
  vtsetlogintime(0);
  vtprocess* third = open("file");
  ASSERT_NE(third, nullptr);
  got = run(third, "select count(*) from t");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, VTFAIL);
  EXPECT_EQ(messageTexts().back(), "database is locked");
}

// A batch of queries starts on the calling thread. A query that outlasts its share of
// time there is stopped and run again from its start on the worker; the rows of a long
// result go on there after the first ones. Neither may show in what is read, nor end the
// transaction that is open.
TEST_F(VtBatchTest, QueriesMovedToTheWorkerKeepTheirRowsAndTheTransaction) {
  run("create table t (a int); begin; insert into t values (7)");
  std::vector<StatementRun> got =
      run("select count(*) from (with recursive c(x) as"
          "  (select 1 union all select x + 1 from c where x < 1000000) select x from c);\n"
          "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000)"
          "  select x from c;\n"
          "select a from t");
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got[0].rows.size(), 1u);
  EXPECT_EQ(got[0].rows[0][0], qtest::raw<std::int32_t>(1000000));
  ASSERT_EQ(got[1].rows.size(), 5000u);
  for (std::int32_t i = 0; i < 5000; ++i)
    ASSERT_EQ(got[1].rows[static_cast<std::size_t>(i)][0], qtest::raw<std::int32_t>(i + 1));
  ASSERT_EQ(got[2].rows.size(), 1u);
  EXPECT_EQ(got[2].rows[0][0], qtest::raw<std::int32_t>(7));
  got = run("commit");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, VTSUCCEED);
  EXPECT_TRUE(reports().empty());
}

TEST_F(VtBatchTest, ResendingTheSameTextRunsItAgain) {
  run("create table t (a int)");
  vtcmd(proc_, "insert into t values (1);\n");
  vtcmd(proc_, "select count(*) from t\n");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
    ASSERT_TRUE(waitReady(proc_));
    vtsqlok(proc_);
    ASSERT_EQ(vtresults(proc_), VTSUCCEED);
    EXPECT_EQ(vtcount(proc_), 1);
    ASSERT_EQ(vtresults(proc_), VTSUCCEED);
    ASSERT_EQ(vtnextrow(proc_), VTREGROW);
    std::int32_t n = 0;
    std::memcpy(&n, proc_->vtrowdata[0]->vtdataptr, sizeof n);
    EXPECT_EQ(n, round);
    EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
    EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  }
  // The first vtcmd after a send starts a new text.
  vtcmd(proc_, "select 7");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(proc_->vtcolnum, 1);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
}

TEST_F(VtBatchTest, LongCommandTextIsKeptWhole) {
  // Many vtcmd calls and one string literal of a megabyte.
  const std::string big(1 << 20, 'q');
  for (int i = 0; i < 2000; ++i) vtcmd(proc_, "select 1;\n");
  vtcmd(proc_, ("select '" + big + "' as v").c_str());
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(vtresults(proc_), VTSUCCEED);
    ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  }
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_EQ(proc_->vtrowdata[0]->vtdatalen, 1 << 20);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
}

TEST_F(VtBatchTest, EmptyOrFreedTextSendsNothing) {
  EXPECT_TRUE(run("  -- only a comment\n;;").empty());
  vtcmd(proc_, "select 1");
  vtfreebuf(proc_);
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_EQ(vtcmdrow(proc_), 0);
}

TEST_F(VtBatchTest, UnreadRowsAreSkippedByTheNextVtresults) {
  vtcmd(proc_,
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000) select x "
        "from c; select 'next'");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(proc_->vtrowdata[0]->vtdataptr),
                        static_cast<std::size_t>(proc_->vtrowdata[0]->vtdatalen)),
            "next");
}

TEST_F(VtBatchTest, ReadinessDescriptorBecomesReadable) {
  int fd = vtreadyfd(proc_);
  ASSERT_GE(fd, 0);
  vtcmd(proc_, "select 1");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  pollfd pfd{fd, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  EXPECT_NE(vtdataready(proc_), 0);
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);
  // Nothing left over from that batch: while a long statement runs, the descriptor
  // stays quiet, so a pause on it is not cut short. (Until the first vtdataready the
  // descriptor may be readable: that call may run a short statement itself.)
  vtcmd(proc_,
        "with recursive c(x) as (select 1 union all select x + 1 from c)"
        " select count(*) from c");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  EXPECT_EQ(vtdataready(proc_), 0);
  EXPECT_EQ(poll(&pfd, 1, 300), 0);
  EXPECT_EQ(vtdataready(proc_), 0);
  EXPECT_EQ(poll(&pfd, 1, 100), 0);
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
}

TEST_F(VtBatchTest, CallbacksRunOnTheCallingThread) {
  // Messages made by the worker (failures, conversion counts) reach the callbacks on this
  // thread; the check itself is in TearDown. A value after the read-ahead that does not
  // convert is counted.
  run("create table t (m money);"
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000)"
      "  insert into t select x from c;"
      "insert into t values ('bad'); select m from t; select * from nope");
  EXPECT_EQ(messageTexts().size(), 2u);
}

TEST_F(VtBatchTest, MisuseIsReportedNotCrashed) {
  EXPECT_EQ(vtsqlsend(nullptr), VTFAIL);
  EXPECT_EQ(vtresults(nullptr), VTFAIL);
  EXPECT_NE(vtdead(nullptr), 0);
  EXPECT_EQ(vtdead(proc_), 0);
  EXPECT_EQ(vtsetopt(nullptr, 99, "1"), VTFAIL);
  EXPECT_EQ(vtsetopt(nullptr, VTOPT_TEXTSIZE, "abc"), VTFAIL);
  ASSERT_GE(reports().size(), 4u);
  EXPECT_EQ(reports()[0].number, VTE_MISUSE);
  EXPECT_EQ(reports().back().number, VTE_OPTION);
}

TEST(VtInit, VersionHasFourOrMoreBeforeItsFirstDot) {
  const char* version = vtinit();
  ASSERT_NE(version, nullptr);
  const char* dot = std::strchr(version, '.');
  ASSERT_NE(dot, nullptr);
  ASSERT_GT(dot, version);
  EXPECT_GE(dot[-1], '4');
  EXPECT_LE(dot[-1], '9');
}

}  // namespace
}  // namespace vttest
