// cancel_test.cpp: vtcancel of running statements and the query time-out, against the
// embedded database. The limits asserted are generous: these check behaviour, not speed.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "bytes.h"
#include "vt_fixture.h"

namespace vttest {
namespace {

using Clock = std::chrono::steady_clock;

// Runs until stopped: counting an endless recursive sequence returns no row.
const char* kEndlessCount =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";
const char* kEndlessRows =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select x from c";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The connection still runs batches normally.
void expectWorks(VtTest& test, const std::vector<StatementRun>& got) {
  (void)test;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, VTSUCCEED);
  EXPECT_EQ(got[0].rows.size(), 1u);
}

using VtCancelTest = VtTest;  // this file's suite of the shared fixture

TEST_F(VtCancelTest, CancelStopsARunningQueryAndDropsTheBatch) {
  vtcmd(proc_, kEndlessCount);
  vtcmd(proc_, ";\nselect 1");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vtdataready(proc_), 0);
  EXPECT_EQ(vtcmdrow(proc_), 0);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);  // repeated: harmless
  EXPECT_NE(vtdataready(proc_), 0);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);  // the rest of the batch is dropped
  EXPECT_EQ(vtcmdrow(proc_), 1);                 // the cancelled statement was a query
  // The worker has really stopped: the next batch runs at once.
  expectWorks(*this, run("select 2"));
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(VtCancelTest, CancelWhileRowsStreamEndsTheRows) {
  vtcmd(proc_, kEndlessRows);
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  vtsqlok(proc_);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  // The last row's cells stay readable after the cancel.
  std::int32_t last = 0;
  std::memcpy(&last, proc_->vtrowdata[0]->vtdataptr, sizeof last);
  EXPECT_EQ(last, 5000);
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_EQ(vtiscount(proc_), 0);  // the rows never reached their end
  expectWorks(*this, run("select 3"));
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(VtCancelTest, CancelWhenNothingRunsDoesNotTouchTheNextBatch) {
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  run("select 1");
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);  // as a batch has just ended
  // A batch long enough to still be running had a stray cancel reached it.
  std::vector<StatementRun> got =
      run("with recursive c(x) as (select 1 union all select x + 1 from c where x < 300000)"
          " select count(*) from c");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, VTSUCCEED);
  ASSERT_EQ(got[0].rows.size(), 1u);
  EXPECT_EQ(got[0].rows[0][0], qtest::raw<std::int32_t>(300000));
}

// A cancel (the console's time-out) that comes after the reply arrived, before any result
// was read, tells what the statement was as one that comes while it runs: a query's count
// line does not depend on which came first. What one batch ran never shows in the next.
TEST_F(VtCancelTest, CancelAfterTheReplyArrivedTellsWhatTheStatementWas) {
  struct Case {
    const char* text;
    int cmdRow;
  };
  const Case cases[] = {
      {"select 1", 1},
      {"select 1 where 0", 1},
      {"create table after_reply (a int)", 0},
      {"insert into after_reply values (1); select a from after_reply", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vtfreebuf(proc_);
    vtcmd(proc_, c.text);
    ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
    ASSERT_TRUE(waitReady(proc_));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the batch's end is there too
    EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
    EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
    EXPECT_EQ(vtcmdrow(proc_), c.cmdRow);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(VtCancelTest, QueryTimeOutCancelsAndReports) {
  ASSERT_EQ(vtsettime(1), VTSUCCEED);
  vtcmd(proc_, kEndlessCount);
  vtcmd(proc_, "; select 1");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  // Before vtsqlok the wait is the caller's own: no time-out from the library.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(vtdataready(proc_), 0);
  EXPECT_TRUE(reports().empty());
  vtsqlok(proc_);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(vtresults(proc_), VTFAIL);
  const double took = secondsSince(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_TRUE(reports()[0].isError);
  EXPECT_EQ(reports()[0].number, VTE_TIMEOUT);
  EXPECT_EQ(reports()[0].level, VTEXTIME);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  vtsettime(0);
  expectWorks(*this, run("select 4"));
}

TEST_F(VtCancelTest, TimeOutAppliesToEachRow) {
  // 2000 rows come at once, then the statement runs on without producing another: every
  // row made is delivered, and the wait for the next one times out.
  ASSERT_EQ(vtsettime(1), VTSUCCEED);
  vtcmd(proc_,
        "with recursive c(x) as (select 1 union all select x + 1 from c)"
        " select x from c where x <= 2000 or x = 100000000000");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  vtsqlok(proc_);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  for (int i = 1; i <= 2000; ++i) ASSERT_EQ(vtnextrow(proc_), VTREGROW) << "row " << i;
  EXPECT_TRUE(reports().empty());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(vtnextrow(proc_), VTFAIL);
  EXPECT_LT(secondsSince(start), 5.0);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].number, VTE_TIMEOUT);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
}

TEST_F(VtCancelTest, ExitStopsARunningStatement) {
  vtcmd(proc_, kEndlessCount);
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Clock::time_point start = Clock::now();
  vtexit();
  proc_ = nullptr;
  EXPECT_LT(secondsSince(start), 5.0);
}

// An endless statement that writes, and one that only reads.
const char* kEndlessInsert =
    "insert into t select x from (with recursive c(x) as (select 1 union all select x + 1 "
    "from c) select x from c)";

// A cancel (vtcancel or the query time-out) of a statement inside a transaction: when the
// engine rolls the transaction back it is said once, as a level-16 message of the
// library's own, and the next rollback gets the engine's own message.
TEST_F(VtCancelTest, CancelThatEndsTheTransactionSaysSo) {
  const struct {
    const char* name;
    bool timeOut;           // by the query time-out, else by vtcancel
    const char* setup;      // run before the statement
    const char* statement;  // cancelled while it runs
    bool rolledBack;        // the engine ends the transaction
  } cases[] = {
      {"vtcancel of a write", false, "begin; insert into t values (1)", kEndlessInsert, true},
      {"time-out of a write", true, "begin; insert into t values (1)", kEndlessInsert, true},
      {"vtcancel of a query", false, "begin; insert into t values (1)", kEndlessCount, false},
      {"time-out of a query", true, "begin; insert into t values (1)", kEndlessCount, false},
      {"write outside a transaction", false, "", kEndlessInsert, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vtexit();
    proc_ = open("mem");
    ASSERT_NE(proc_, nullptr);
    run(std::string("create table t (a int);") + c.setup);
    reports().clear();
    vtsettime(c.timeOut ? 1 : 0);
    vtcmd(proc_, c.statement);
    ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
    if (c.timeOut) {
      vtsqlok(proc_);
      EXPECT_EQ(vtresults(proc_), VTFAIL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
    }
    vtsettime(0);
    std::vector<Report> notices;
    for (const Report& r : reports())
      if (!r.isError) notices.push_back(r);
    if (c.rolledBack) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].number, 10101);
      EXPECT_EQ(notices[0].level, 16);
      EXPECT_EQ(notices[0].state, 1);
      EXPECT_EQ(notices[0].text,
                "the transaction was rolled back because its statement was cancelled");
      if (c.timeOut) {
        EXPECT_EQ(reports()[0].number, VTE_TIMEOUT);  // the time-out's report first
      }
    } else {
      EXPECT_TRUE(notices.empty());
    }
    reports().clear();
    std::vector<StatementRun> got = run("rollback");
    ASSERT_EQ(got.size(), 1u);
    const bool wasOpen = *c.setup != '\0' && !c.rolledBack;
    EXPECT_EQ(got[0].result, wasOpen ? VTSUCCEED : VTFAIL);
    if (!wasOpen) {
      EXPECT_EQ(messageTexts(),
                std::vector<std::string>{"cannot rollback - no transaction is active"});
    }
  }
}

// vtinterrupt (Ctrl+C) stops the batch where it is and keeps what it did: the statement
// that ended before it is reported with its count, the stopped one gives no result and
// no message, none after it runs, and vtunsent counts those never started. The stop comes
// from vtinterrupt between two results, or from the interrupt check while vtresults waits
// (raised by another thread, as the console handler does); with and without the batch stop
// at the first failure.
std::atomic<int> interruptRaised{0};
int raisedCheck(vtprocess*) { return interruptRaised.load(); }

TEST_F(VtCancelTest, InterruptKeepsWhatRanAndCountsWhatWasNotSent) {
  const struct {
    const char* name;
    bool byCheck;    // the interrupt check, else vtinterrupt after the first result
    bool batchStop;  // VTOPT_BATCHSTOP
    int unsent;
  } cases[] = {
      {"vtinterrupt", false, false, 2},
      {"interrupt check", true, false, 2},
      // Under the batch stop nothing runs before the caller reads on: the count never
      // started.
      {"vtinterrupt, batch stop", false, true, 3},
      {"interrupt check, batch stop", true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vtexit();
    proc_ = open("mem");
    ASSERT_NE(proc_, nullptr);
    ASSERT_EQ(vtsetopt(proc_, VTOPT_BATCHSTOP, c.batchStop ? "1" : "0"), VTSUCCEED);
    run("create table t (a int)");
    reports().clear();
    interruptRaised = 0;
    vtinterrupthandle(raisedCheck);
    vtcmd(proc_, "insert into t values (1);\n");
    vtcmd(proc_, kEndlessCount);
    vtcmd(proc_, ";\ninsert into t values (2);\ninsert into t values (3)");
    ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
    ASSERT_TRUE(waitReady(proc_));
    vtsqlok(proc_);
    ASSERT_EQ(vtresults(proc_), VTSUCCEED);
    EXPECT_EQ(vtiscount(proc_), 1);
    EXPECT_EQ(vtcount(proc_), 1);
    const Clock::time_point start = Clock::now();
    std::thread raiser;
    if (c.byCheck) {
      raiser = std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        interruptRaised = 1;
      });
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the count runs
      EXPECT_EQ(vtinterrupt(proc_), VTSUCCEED);
      EXPECT_EQ(vtinterrupt(proc_), VTSUCCEED);  // repeated: harmless
      EXPECT_NE(vtdataready(proc_), 0);
    }
    EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);  // the stopped count gives no result
    if (raiser.joinable()) raiser.join();
    EXPECT_EQ(vtunsent(proc_), c.unsent);
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(reports().empty()) << (reports().empty() ? "" : reports().front().text);
    vtinterrupthandle(nullptr);
    std::vector<StatementRun> got = run("select count(*) from t");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].rows.size(), 1u);
    EXPECT_EQ(got[0].rows[0][0], qtest::raw<std::int32_t>(1));  // only the first insert ran
    EXPECT_EQ(vtunsent(proc_), 0);                              // a batch that ran whole
  }
}

// A stop after the whole batch has run keeps every result and leaves nothing unsent; a
// stop when nothing runs changes nothing.
TEST_F(VtCancelTest, InterruptAfterTheBatchRanKeepsItsResults) {
  EXPECT_EQ(vtinterrupt(proc_), VTSUCCEED);
  vtcmd(proc_, "create table u (a int); insert into u values (1), (2); select a from u");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the batch's end is there too
  vtsqlok(proc_);
  EXPECT_EQ(vtinterrupt(proc_), VTSUCCEED);
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);  // create
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);  // insert
  EXPECT_EQ(vtcount(proc_), 2);
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);  // the query: its rows are not delivered any more
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_EQ(vtunsent(proc_), 0);
  expectWorks(*this, run("select 4"));
}

class FileCancelTest : public VtTest {
  const char* server() const override { return "file"; }
};

// A cancel leaves no interrupt behind for the close: the WAL log is folded into the
// database file and removed.
TEST_F(FileCancelTest, CloseAfterACancelStillFoldsTheLog) {
  run("pragma journal_mode = wal; create table k (v int); insert into k values (1)");
  vtcmd(proc_, kEndlessCount);
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  ASSERT_TRUE(std::filesystem::exists(dir_.path() + "/t.db-wal"));
  vtexit();
  proc_ = nullptr;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/t.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/t.db-shm"));
}

}  // namespace
}  // namespace vttest
