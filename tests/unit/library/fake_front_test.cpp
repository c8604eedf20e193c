// fake_front_test.cpp: the vt front over the scripted fake backend (fake_backend.h): the
// query time-out, cancel, a lost or broken connection, injected failures and the columns
// the front publishes. The fake's clock moves only when the front waits, so nothing here
// sleeps.
#include <cstring>
#include <optional>

#include "bytes.h"
#include "fake_backend.h"
#include "vt_fixture.h"

namespace vttest {
namespace {

using fakebackend::FakeStatement;
using fakebackend::Row;

// Four bytes long, so its cells are the raw int32 values that query() writes and cell() reads.
const vtlib::ColumnDesc kIntColumn{"n", VTINTN, 4};

// A query of `rows` integer rows 1, 2, ...
FakeStatement query(int rows) {
  // The count stays unset, so a row count seen after such a query comes from the rows delivered.
  FakeStatement st;
  st.columns = {kIntColumn};
  for (int r = 1; r <= rows; ++r) st.rows.push_back(Row{qtest::raw<std::int32_t>(r)});
  return st;
}

FakeStatement slow(FakeStatement st, int delayMs) {
  st.delayMs = delayMs;
  return st;
}

// Tests compare the whole text, so the singular for 1 matters.
std::string timeOutText(int seconds) {
  return "the statement took longer than the query time-out of " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds") + " and was cancelled";
}

// Each test scripts the fake's answers, drives the front through its vt calls, then checks three
// sides: the return codes, the reports the handlers received, and what the fake server saw.
class FakeFrontTest : public VtTest {
 protected:
  // The scope comes first, because the base set-up opens proc_ on the target "fake", which
  // resolves only while the fake backend is registered.
  void SetUp() override {
    scope_.emplace();
    VtTest::SetUp();
  }
  // The reverse order of SetUp: connections refer to the server inside the scope, so they must be
  // gone before it is.
  void TearDown() override {
    VtTest::TearDown();
    scope_.reset();
  }
  const char* server() const override { return "fake"; }
  std::string extraServers() const override { return "fake fake:server\n"; }

  fakebackend::FakeServer& fake() { return scope_->server(); }

  // Send `text` with the next answer `script`.
  void send(std::vector<FakeStatement> script, const char* text = "q") {
    // Answers are taken in the order they were queued, one per batch, so one left over from an
    // earlier send would answer this batch instead. A failed ASSERT below leaves only this helper;
    // the calling test goes on.
    fake().answers.push_back(std::move(script));
    vtfreebuf(proc_);
    ASSERT_EQ(vtcmd(proc_, text), VTSUCCEED);
    ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  }
  // For a non-NULL four-byte cell only: a NULL has no data to copy. The copy avoids relying on the
  // alignment of the bytes.
  std::int32_t cell(int column) const {
    std::int32_t v = 0;
    std::memcpy(&v, proc_->vtrowdata[column]->vtdataptr, sizeof v);
    return v;
  }
  // Server messages are left out; the errors keep the order in which they were reported.
  std::vector<int> errorNumbers() const {
    std::vector<int> out;
    for (const Report& r : reports())
      if (r.isError) out.push_back(r.number);
    return out;
  }

  std::optional<fakebackend::FakeBackendScope> scope_;
};

TEST_F(FakeFrontTest, QueryTimeOutCancelsTheBatchAndReportsOnce) {
  struct Case {
    const char* name;
    int timeout;
    int delayMs;
    bool acknowledged;
    bool timesOut;
  };
  // With a limit of 1 s an answer at 900 ms arrives and one at 1100 ms is cancelled. A limit of 0
  // lets even 60 s pass, and without vtsqlok the 5 s answer is awaited in spite of the 1 s limit.
  const Case cases[] = {
      {"within one second", 1, 900, true, false},      {"past one second", 1, 1100, true, true},
      {"past two seconds", 2, 2500, true, true},       {"no time-out set", 0, 60000, true, false},
      {"not yet acknowledged", 1, 5000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection and the fake server serve all the cases, so what the last one recorded must
    // be cleared first.
    reports().clear();
    fake().waitedMs = 0;
    fake().cancels = 0;
    vtsettime(c.timeout);
    // The second statement shows what becomes of the rest of the batch: dropped after a time-out,
    // still readable otherwise.
    send({slow(query(1), c.delayMs), query(1)}, "select slow; select 2");
    if (c.acknowledged) vtsqlok(proc_);
    if (c.timesOut) {
      EXPECT_EQ(vtresults(proc_), VTFAIL);
      ASSERT_EQ(reports().size(), 1u);
      EXPECT_EQ(reports()[0].number, VTE_TIMEOUT);
      EXPECT_EQ(reports()[0].level, VTEXTIME);
      EXPECT_EQ(reports()[0].text, timeOutText(c.timeout));
      EXPECT_EQ(fake().cancels, 1);
      // It gave up at the time-out, not at the answer.
      EXPECT_GE(fake().waitedMs, c.timeout * 1000);
      // The slack leaves room for the size of the front's wait steps. For a limit of 2 s the total
      // must lie from 2000 to 2249 ms, short of the answer at 2500.
      EXPECT_LT(fake().waitedMs, c.timeout * 1000 + 250);
      EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);  // the rest of the batch is dropped
    } else {
      ASSERT_EQ(vtresults(proc_), VTSUCCEED);
      EXPECT_EQ(vtnextrow(proc_), VTREGROW);
      EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
      EXPECT_GE(fake().waitedMs, c.delayMs);
      EXPECT_EQ(vtresults(proc_), VTSUCCEED);
      EXPECT_EQ(vtnextrow(proc_), VTREGROW);
      EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
      EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
      EXPECT_TRUE(reports().empty());
      EXPECT_EQ(fake().cancels, 0);
    }
  }
}

TEST_F(FakeFrontTest, TimeOutAppliesToEachRowNotToTheWholeResult) {
  vtsettime(1);
  FakeStatement steady = query(3);
  steady.rowDelayMs = 700;  // 2.1 s in all, each row within the second
  send({steady});
  vtsqlok(proc_);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  for (int r = 1; r <= 3; ++r) {
    ASSERT_EQ(vtnextrow(proc_), VTREGROW);
    EXPECT_EQ(cell(0), r);
  }
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(fake().cancels, 0);

  FakeStatement stalls = query(3);
  // Only the rows are slow: the columns come at once, so vtresults succeeds, and the first
  // vtnextrow meets the limit at 1000 of its 1500 ms.
  stalls.rowDelayMs = 1500;
  send({stalls, query(1)});
  vtsqlok(proc_);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtnextrow(proc_), VTFAIL);
  EXPECT_EQ(errorNumbers(), std::vector<int>{VTE_TIMEOUT});
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  // No row arrived before the time-out.
  EXPECT_EQ(vtcount(proc_), 0);
  EXPECT_EQ(fake().cancels, 1);
}

TEST_F(FakeFrontTest, CancelBeforeTheFirstResultTellsWhetherItWasAQuery) {
  // The missing columns make it a command; its count of 3 must not show once it is cancelled.
  FakeStatement command;  // no columns
  command.count = 3;
  struct Case {
    const char* name;
    FakeStatement running;
    int cmdRow;
  };
  const Case cases[] = {
      {"query", query(2), 1},
      {"command", command, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().cancels = 0;
    // The answer is a minute away on the fake clock, so any call that waited for it would show in
    // waitedMs.
    send({slow(c.running, 60000), query(1)});
    EXPECT_EQ(vtdataready(proc_), 0);
    EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
    EXPECT_EQ(vtcancel(proc_), VTSUCCEED);  // repeated: harmless
    EXPECT_EQ(fake().cancels, 1);
    EXPECT_NE(vtdataready(proc_), 0);
    EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
    // No event of the statement was delivered, so the answer has to come from what the backend
    // says of the running statement.
    EXPECT_EQ(vtcmdrow(proc_), c.cmdRow);
    EXPECT_EQ(vtiscount(proc_), 0);
    EXPECT_EQ(fake().waitedMs, 0);  // nothing waited for the slow answer
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(FakeFrontTest, CancelAmidRowsKeepsTheLastRowAndCountsWhatCame) {
  // Five rows are scripted and two are read, so the later count of 2 can only mean rows delivered.
  send({query(5), query(1)});
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  EXPECT_EQ(cell(0), 2);  // still readable
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  EXPECT_EQ(vtcount(proc_), 2);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  // The next batch is not touched by the cancel.
  send({query(1)});
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);
  // Still 1: sending the second batch caused no further cancel.
  EXPECT_EQ(fake().cancels, 1);
  EXPECT_TRUE(reports().empty());
}

TEST_F(FakeFrontTest, LostConnectionEndsTheBatchAndRefusesTheNext) {
  struct Case {
    const char* name;
    int loseAfterRows;
    int delayMs;
  };
  const Case cases[] = {
      {"before the columns", 0, 0},
      {"after two rows", 2, 0},
      {"while waiting for the answer", 0, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A lost connection stays lost, so a case cannot reuse it. vtexit() comes before the scope's
    // reset because open connections refer to the old server.
    vtexit();  // a fresh connection and server each time
    scope_.reset();
    scope_.emplace();
    reports().clear();
    proc_ = open("fake");
    ASSERT_NE(proc_, nullptr);
    // Well above the 3000 ms delay, so the loss ends the wait and not the time-out.
    vtsettime(10);
    FakeStatement st = slow(query(5), c.delayMs);
    st.loseAfterRows = c.loseAfterRows;
    send({st, query(1)});
    vtsqlok(proc_);
    // Lost after 0 rows, the columns never come and vtresults itself fails. Lost after 2, the
    // columns and rows 1 and 2 arrive and the third vtnextrow fails.
    if (c.loseAfterRows == 0) {
      EXPECT_EQ(vtresults(proc_), VTFAIL);
    } else {
      ASSERT_EQ(vtresults(proc_), VTSUCCEED);
      EXPECT_EQ(vtnextrow(proc_), VTREGROW);
      EXPECT_EQ(vtnextrow(proc_), VTREGROW);
      EXPECT_EQ(vtnextrow(proc_), VTFAIL);
      EXPECT_EQ(vtcount(proc_), 2);
    }
    // The loss is reported once, by the backend; no statement failure follows it.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].number, VTE_DEAD);
    EXPECT_EQ(reports()[0].text, "the connection to the server was lost");
    EXPECT_EQ(vtdead(proc_), 1);
    EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
    EXPECT_EQ(vtsqlsend(proc_), VTFAIL);
    EXPECT_EQ(reports().back().text, "the connection to the server is broken");
    // The fake records a batch as soon as it is handed one, so a size of 1 shows that the front
    // refused the second send itself.
    EXPECT_EQ(fake().batches.size(), 1u);
  }
}

TEST_F(FakeFrontTest, ConnectionBrokenBetweenBatchesIsReportedAtTheNextUse) {
  send({query(1)});
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  // The only row has not been read yet. The fake reports nothing for this kind of break, so the
  // VTE_DEAD expected next must come from the front.
  fake().breakConnection();
  EXPECT_EQ(vtnextrow(proc_), VTFAIL);
  EXPECT_EQ(errorNumbers(), std::vector<int>{VTE_DEAD});
  EXPECT_EQ(vtsqlsend(proc_), VTFAIL);
  EXPECT_EQ(errorNumbers(), (std::vector<int>{VTE_DEAD, VTE_DEAD}));
  EXPECT_EQ(fake().batches.size(), 1u);
}

TEST_F(FakeFrontTest, InjectedFailuresReachTheHandlersInOrder) {
  // A send that fails leaves the connection usable.
  fake().sendFails = true;
  vtcmd(proc_, "q");
  EXPECT_EQ(vtsqlsend(proc_), VTFAIL);
  // The injected failure is spent by this one send, so the next batch goes through on the same
  // connection.
  EXPECT_EQ(errorNumbers(), std::vector<int>{VTE_IO});

  // A statement that fails after its rows: its rows, then its message, then the failure.
  reports().clear();
  FakeStatement failing = query(2);
  failing.ok = false;
  // The fake gives messages with the statement's end, so nothing is reported while the two rows
  // are read. The third vtnextrow brings the message first and then the front's own VTE_STMTFAIL.
  failing.messages = {vtlib::Message{4711, 2, 16, "it broke"}};
  send({failing, query(1)});
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(vtnextrow(proc_), VTFAIL);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_FALSE(reports()[0].isError);
  EXPECT_EQ(reports()[0].number, 4711);
  EXPECT_EQ(reports()[0].state, 2);
  EXPECT_EQ(reports()[0].text, "it broke");
  EXPECT_EQ(reports()[1].number, VTE_STMTFAIL);
  EXPECT_EQ(vtiscount(proc_), 0);
  EXPECT_EQ(vtcount(proc_), 2);  // the rows that came
  // The batch goes on with its next statement.
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtnextrow(proc_), VTREGROW);

  // An open that fails reports through the error handler and gives no connection.
  reports().clear();
  // Set while proc_ is still open: it affects new connections only.
  fake().openError = "no such fake";
  EXPECT_EQ(open("fake"), nullptr);
  EXPECT_EQ(errorNumbers(), std::vector<int>{VTE_CONNECT});
  EXPECT_EQ(reports()[0].text, "no such fake");
}

TEST_F(FakeFrontTest, ColumnsAndCountsArePublishedAsTheBackendGivesThem) {
  const std::string accent = "\xc3\xa9";
  FakeStatement wide;
  // Names are cut to 30 bytes, but not inside a character. 29 letters and the two-byte é make 31,
  // so the whole é goes and 29 remain; 30 letters fit exactly, and 40 are cut to 30.
  wide.columns = {{std::string(29, 'a') + accent, VTVARCHAR, 12},  // 31 bytes: cut before é
                  {std::string(30, 'b'), VTMONEY, 8},
                  {std::string(40, 'c'), VTINTN, 4}};
  wide.rows = {Row{std::string("x"), std::nullopt, qtest::raw<std::int32_t>(-1)}};
  FakeStatement changed;
  changed.count = 7;
  FakeStatement ddl;
  // One statement of each kind: a query with rows, a command with a count, and a command with
  // neither.
  send({wide, changed, ddl});
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  ASSERT_EQ(proc_->vtcolnum, 3);
  const vtcolinfor* const* cols = proc_->vtcolinfo;
  EXPECT_EQ(std::string(cols[0]->colname, cols[0]->colnamelen), std::string(29, 'a'));
  EXPECT_EQ(std::string(cols[1]->colname, cols[1]->colnamelen), std::string(30, 'b'));
  EXPECT_EQ(std::string(cols[2]->colname, cols[2]->colnamelen), std::string(30, 'c'));
  // The terminator sits right after the 30 bytes of a name of full length.
  EXPECT_EQ(cols[2]->colname[30], '\0');
  EXPECT_EQ(cols[0]->collength, 12);
  EXPECT_EQ(cols[1]->coltype, VTMONEY);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  EXPECT_EQ(proc_->vtrowdata[1]->vtdatalen, 0);  // NULL
  EXPECT_EQ(cell(2), -1);
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
  // The query scripted no count, so this is the one row read.
  EXPECT_EQ(vtcount(proc_), 1);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(vtcmdrow(proc_), 0);
  EXPECT_EQ(vtiscount(proc_), 1);
  EXPECT_EQ(vtcount(proc_), 7);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  // No count was given here, and the 7 of the statement before must not linger.
  EXPECT_EQ(vtiscount(proc_), 0);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  // The front hands the backend the statements its scanner split.
  EXPECT_EQ(fake().batches.back(), (std::vector<std::string>{"q"}));
}

// A statement that switches the string rule has the rest of its batch cut again, and the
// re-cut finds a compute clause the first cut took for string text. The step that made
// the re-cut goes on to the next statement's columns at once (the backend's own thread
// sends on while the caller is still in that step; the batch stop sends the next
// statement itself), yet the compute layer sees those columns and gives the compute row.
TEST_F(FakeFrontTest, ComputeClauseFoundByARecutGivesItsRowInTheSameStep) {
  const char* text =
      "set standard_conforming_strings = off; select 'p\\'q' as s, 2 as n compute sum(n)";
  FakeStatement set;
  set.setsBackslashStrings = true;
  FakeStatement select;
  select.columns = {{"s", VTVARCHAR, 3}, kIntColumn};
  select.rows = {Row{std::string("p'q"), qtest::raw<std::int32_t>(2)}};
  struct Case {
    const char* name;
    bool batchStop;
  };
  for (const Case& c : {Case{"whole batch", false}, Case{"batch stop", true}}) {
    SCOPED_TRACE(c.name);
    // Over a connection of its own, whose string rule is still the standard one.
    vtprocess* proc = open("fake");
    ASSERT_NE(proc, nullptr);
    ASSERT_EQ(vtsetopt(proc, VTOPT_BATCHSTOP, c.batchStop ? "1" : "0"), VTSUCCEED);
    fake().batches.clear();
    fake().recuts.clear();
    if (c.batchStop) {  // one statement a sending
      fake().answers.push_back({set});
      fake().answers.push_back({select});
    } else {
      fake().answers.push_back({set, select});
    }
    ASSERT_EQ(vtcmd(proc, text), VTSUCCEED);
    ASSERT_EQ(vtsqlsend(proc), VTSUCCEED);
    ASSERT_EQ(vtresults(proc), VTSUCCEED);  // the set
    EXPECT_EQ(vtcmdrow(proc), 0);
    ASSERT_EQ(vtresults(proc), VTSUCCEED);  // the select
    ASSERT_EQ(proc->vtcolnum, 2);
    ASSERT_EQ(vtnextrow(proc), VTREGROW);
    EXPECT_EQ(vtnextrow(proc), 1) << "the compute row of sum(n)";
    EXPECT_NE(proc->vtcomputes, nullptr);
    EXPECT_EQ(vtnextrow(proc), VTNOMOREROWS);
    EXPECT_EQ(vtresults(proc), VTNOMORERESULTS);
    // The select went out without its compute clause.
    const std::string sent =
        c.batchStop ? fake().batches.back().at(0)
                    : (fake().recuts.empty() ? std::string() : fake().recuts.back().at(1));
    EXPECT_EQ(sent, "select 'p\\'q' as s, 2 as n");
    EXPECT_TRUE(reports().empty());
  }
}

}  // namespace
}  // namespace vttest
