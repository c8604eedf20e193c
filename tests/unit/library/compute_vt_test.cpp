// compute_vt_test.cpp: compute clauses through the vt operations over the embedded
// database: the rows and compute rows vtnextrow delivers, the records behind them, the row
// count, the messages of failing statements, and the records after vtcancel; and over the
// PostgreSQL test server: its column types and its quoting forms.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "compute_fake.h"
#include "library_ops.h"
#include "pg_test_env.h"
#include "vt_fixture.h"

namespace {

// Runs batches through the vt operations and describes what they deliver.
class ComputeTrace : public vttest::VtTest {
 protected:
  // Flush the callbacks' reports received since the last flush into `out`.
  void flushReports(std::string& out) {
    // seen_ moves forward with each report, so a report is printed once, at the first flush after
    // it came in. Flushing after every vt call is what interleaves messages with rows in the order
    // they arrived.
    for (; seen_ < vttest::reports().size(); ++seen_) {
      const vttest::Report& r = vttest::reports()[seen_];
      out += (r.isError ? "err " : "msg ") + std::to_string(r.number) +
             (r.isError ? "" : " level " + std::to_string(r.level) + ": " + r.text) + "\n";
    }
  }

  // Run `text` as one batch and describe what the vt operations deliver, one line per row:
  // "row v, v", "c<id> op:type/len=value, ...", "end (n)" with vtcount, "failed".
  std::string trace(const std::string& text) { return trace(proc_, text); }
  std::string trace(vtprocess* proc, const std::string& text) {
    // Starts at the end of the shared report list, so whatever earlier statements reported stays
    // out of this description.
    seen_ = vttest::reports().size();
    std::string out;
    vtfreebuf(proc);
    vtcmd(proc, text.c_str());
    // The three calls must come in this order, and the first one that fails ends the trace;
    // reports received up to then are not described.
    if (vtsqlsend(proc) != VTSUCCEED || !waitReady(proc) || vtsqlok(proc) != VTSUCCEED)
      return "not sent";
    // Both loops are bounded, so a library that never signals the end yields a wrong string to
    // compare instead of a hanging test.
    for (int guard = 0; guard < 100; ++guard) {
      const int result = vtresults(proc);
      // Flushed before the result is examined, which puts a failing statement's messages ahead of
      // its "failed" line.
      flushReports(out);
      if (result == VTNOMORERESULTS) break;
      if (result == VTFAIL) {
        out += "failed\n";
        // A failure ends one statement, not the batch: the next vtresults goes on to the statement
        // after it.
        continue;
      }
      // Statements that return no rows, such as create table or insert, add nothing to the output.
      if (vtcmdrow(proc) != 1) continue;
      for (int rows = 0; rows < 1000; ++rows) {
        const int r = vtnextrow(proc);
        flushReports(out);
        // Anything positive after this test is taken as the id of a compute clause, counted from
        // 1.
        if (r == VTREGROW) {
          out += "row " + regularRow(proc) + "\n";
        } else if (r > 0) {
          out += "c" + std::to_string(r) + " " + computeRow(proc, r) + "\n";
        } else {
          // The number is vtcount after the last row. "fail" instead of "end" marks a statement
          // that broke off after its rows had begun.
          out += (r == VTNOMOREROWS ? "end (" : "fail (") + std::to_string(vtcount(proc)) + ")\n";
          break;
        }
      }
    }
    return out;
  }

  std::string regularRow(vtprocess* proc) const {
    std::string out;
    for (int c = 0; c < proc->vtcolnum; ++c) {
      const vtrowinfor* cell = proc->vtrowdata[c];
      out += (c > 0 ? ", " : "") +
             ctest::showValue(proc->vtcolinfo[c]->coltype, cell->vtdataptr, cell->vtdatalen);
    }
    return out;
  }

  // The compute row of compute id `id` as the formatting finds it: the id-th descriptor of
  // the chain, entry id-1 of vtaltdata.
  std::string computeRow(vtprocess* proc, int id) const {
    const vtacomputes* desc = proc->vtcomputes;
    // Takes id-1 steps, so id 1 stays on the head of the chain; a chain shorter than id ends in
    // null and is reported as text.
    for (int k = 1; k < id && desc != nullptr; ++k) desc = desc->nextcompute;
    if (desc == nullptr) return "no descriptor";
    const vtaltdata* row = proc->vtaltdata[id - 1];
    // The loop below indexes the descriptor's columns and the row's cells with one counter, so the
    // two counts have to agree first.
    if (row->numaltcols != desc->vtnumaltcols) return "column counts differ";
    std::string out = desc->vtbylist == 0 ? "" : "by" + std::to_string(desc->vtbylist) + " ";
    // Indexed by the operator's distance from VTAOPCNT: sum is 2 above count, avg 4, min 6 and max
    // 7. The "?" entries are gaps that show up in the output if such a code ever appears; the
    // distance must stay within 0 to 7.
    static const char* const kWords[] = {"count", "?", "sum", "?", "avg", "?", "min", "max"};
    for (int k = 0; k < row->numaltcols; ++k) {
      const vtaltcolinfor* col = desc->vtalts[k];
      const vtarowinfor* cell = row->altdata[k];
      // One cell reads op#column:type/length=value. "sum#2:56/4=3" is the sum over select-list
      // column 2, delivered as type 56 in 4 bytes, with value 3.
      out += (k > 0 ? ", " : "") + std::string(kWords[col->altoptype - VTAOPCNT]) + "#" +
             std::to_string(col->sllist) + ":" + std::to_string(col->altcoltype) + "/" +
             std::to_string(col->altcollength) + "=" +
             ctest::showValue(col->altcoltype, cell->vtadataptr, cell->vtadatalen);
    }
    return out;
  }

  std::size_t seen_ = 0;
};

// A table of five rows over the embedded database.
class ComputeVt : public ComputeTrace {
 protected:
  void SetUp() override {
    ComputeTrace::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the statements below would run on a fixture that was never set up.
    if (HasFatalFailure()) return;
    // Holds duplicate names for grouping, a row that is null in every column but name, and one
    // more null in f, so counts differ between columns. The trace is discarded, so a failure here
    // only shows in the tests' own comparisons.
    trace(
        "create table t (name char(4), qty int, sm smallint, f float, m money, big bigint);"
        "insert into t values ('b', 10, 3, 0.5, 1.25, 5000000000);"
        "insert into t values ('a', 1, -3, 1.5, 0.0001, 1);"
        "insert into t values ('a', 2, 30000, null, -2.5, 2);"
        "insert into t values ('c', null, null, null, null, null);"
        "insert into t values ('b', 7, 30000, -4, 3, 3)");
    vttest::reports().clear();
  }
};

// A change of name closes a group: 1+2=3 for 'a', 7+10=17 for 'b', and NULL for 'c', whose only
// qty is null. The clause without a by-list comes once at the end, with 20 over all rows. "end
// (5)" leaves out the four compute rows.
TEST_F(ComputeVt, GroupsWithTotalsAndCountsRegularRowsOnly) {
  EXPECT_EQ(trace("select name, qty from t order by name, qty "
                  "compute sum(qty) by name compute sum(qty), count(name)"),
            "row 'a', 1\nrow 'a', 2\n"
            "c1 by1 sum#2:56/4=3\n"
            "row 'b', 7\nrow 'b', 10\n"
            "c1 by1 sum#2:56/4=17\n"
            "row 'c', NULL\n"
            "c1 by1 sum#2:56/4=NULL\n"
            "c2 sum#2:56/4=20, count#1:56/4=5\n"
            "end (5)\n");
}

// Nulls are skipped, so averages divide by the non-null count: f gives (0.5+1.5-4)/3. The sum of
// sm, 60000, would not fit a smallint and comes as a 4-byte int, while min and max keep the
// column's type. Money shows in ten-thousandths, 1.7501 as m17501. Integer and money averages drop
// the fraction: 17501/4 becomes 4375.
TEST_F(ComputeVt, EveryAggregateOverIntSmallintFloatMoneyAndChar) {
  struct Case {
    const char* column;
    const char* row;
  } cases[] = {
      {"qty", "c1 count#1:56/4=4, sum#1:56/4=20, avg#1:56/4=5, min#1:38/4=1, max#1:38/4=10"},
      {"sm",
       "c1 count#1:56/4=4, sum#1:56/4=60000, avg#1:56/4=15000, min#1:52/2=-3, "
       "max#1:52/2=30000"},
      {"f",
       "c1 count#1:56/4=3, sum#1:62/8=-2, avg#1:62/8=-0.666667, min#1:62/8=-4, "
       "max#1:62/8=1.5"},
      {"m",
       "c1 count#1:56/4=4, sum#1:60/8=m17501, avg#1:60/8=m4375, min#1:60/8=m-25000, "
       "max#1:60/8=m30000"},
      {"big",
       "c1 count#1:56/4=4, sum#1:38/8=5000000006, avg#1:38/8=1250000001, min#1:38/8=1, "
       "max#1:38/8=5000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string col = c.column;
    const std::string out = trace("select " + col + " from t compute count(" + col + "), sum(" +
                                  col + "), avg(" + col + "), min(" + col + "), max(" + col + ")");
    // The select has no order by, so only the compute row and the end line after it are compared,
    // not the regular rows.
    EXPECT_NE(out.find(std::string(c.row) + "\nend (5)\n"), std::string::npos) << out;
  }
  const std::string chars = trace("select name from t compute count(name), min(name), max(name)");
  EXPECT_NE(chars.find("c1 count#1:56/4=5, min#1:47/4='a', max#1:47/4='c'\nend (5)\n"),
            std::string::npos)
      << chars;
}

// With no regular rows, neither the grand total nor the grouped clause delivers a row, not even a
// count of 0.
TEST_F(ComputeVt, NoRowsNoComputeRow) {
  EXPECT_EQ(trace("select name, qty from t where qty > 100 compute sum(qty) compute count(qty) "
                  "by name"),
            "end (0)\n");
}

// 2147483647+1 is one past the 4-byte maximum. The sum is known only after the rows, so both are
// delivered before the failure, and the next statement still runs.
TEST_F(ComputeVt, SumOverflowFailsTheStatement) {
  trace("create table o (v int); insert into o values (2147483647); insert into o values (1)");
  EXPECT_EQ(trace("select v from o compute sum(v); select 1"),
            "row 2147483647\nrow 1\n"
            "msg 10126 level 16: Arithmetic overflow: the sum over column 'v' in a compute "
            "clause does not fit in a 4-byte integer.\n"
            "err 10007\nfail (2)\n"
            "row 1\nend (1)\n");
}

// These clauses are rejected before any row, hence "failed" rather than "fail (n)". In the third
// case (qty) does not begin the longest by-list (name, qty); a by-list of (name) would.
TEST_F(ComputeVt, ErrorsFailTheStatementAndTheBatchGoesOn) {
  struct Case {
    const char* clause;
    const char* message;
  } cases[] = {
      {"compute avg(price)",
       "msg 10122 level 16: Column 'price' of a compute clause is not in the select list."},
      {"compute sum(qty) by region",
       "msg 10123 level 16: By-column 'region' of a compute clause is not in the select list."},
      {"compute sum(qty) by name, qty compute count(qty) by qty",
       "msg 10124 level 16: The by-list (qty) of a compute clause is not a prefix of the "
       "by-list (name, qty); the by-lists of a query's compute clauses must each begin the "
       "longest one."},
      {"compute total(qty)",
       "msg 10121 level 16: Unknown aggregate 'total' in a compute clause; the aggregates are "
       "count, sum, avg, min and max."},
      {"compute sum(qty) by",
       "msg 10120 level 16: Incorrect syntax in a compute clause at the end of the statement."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    EXPECT_EQ(
        trace(std::string("select name, qty from t order by name ") + c.clause + "; select 1"),
        std::string(c.message) + "\nerr 10007\nfailed\nrow 1\nend (1)\n");
  }
}

// The keyword stands in a string, a block comment and a line comment. Were one of them taken for a
// clause, the string would lose text or a compute row would follow.
TEST_F(ComputeVt, ComputeInStringsAndCommentsIsLeftAlone) {
  EXPECT_EQ(trace("select 'x compute sum(qty)' as s /* compute count(s) */ -- compute max(s)"),
            "row 'x compute sum(qty)'\nend (1)\n");
}

TEST_F(ComputeVt, RecordsStayReadableAfterCancel) {
  vtfreebuf(proc_);
  vtcmd(proc_, "select name, qty from t order by name compute max(name), count(qty) by name");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  ASSERT_EQ(vtsqlok(proc_), VTSUCCEED);
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  // The two 'a' rows come first, then the change of name makes the third call return compute id 1.
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  ASSERT_EQ(vtnextrow(proc_), 1);
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  // Read only after vtcancel: the descriptor chain and the compute row's values must outlive the
  // cancelled statement.
  EXPECT_EQ(computeRow(proc_, 1), "by1 max#1:47/4='a', count#2:56/4=2");
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
}

// The same layer over the PostgreSQL backend (skips without a test server).
class ComputePg : public ComputeTrace {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    ComputeTrace::SetUp();
    if (HasFatalFailure()) return;
    const std::string servers = dir_.write("pgservers", "pg " + pgtest::serverUri() + "\n");
    // Has to be set before open("pg"), because the name "pg" is defined only in the list just
    // written.
    setenv("QUARN_SERVERS", servers.c_str(), 1);
    pg_ = open("pg");
    ASSERT_NE(pg_, nullptr);
    // A temp table belongs to its session, so the tests that read p must go through pg_, not proc_
    // or a new connection.
    trace(pg_,
          "create temp table p (g varchar(3), n int4, big int8, d numeric(10,2), r real);"
          "insert into p values ('x', 1, 5000000000, 1.25, 0.5), ('x', 2, 1, null, 1.5),"
          " ('y', 7, 2, 2.5, null)");
    vttest::reports().clear();
  }
  vtprocess* pg_ = nullptr;
};

// For numeric column d, max keeps the decimal text with its scale ('2.50', 4 bytes), while avg
// comes as an 8-byte float. The null d in group 'x' is skipped, so its average is 1.25/1.
TEST_F(ComputePg, ColumnTypesOfTheServer) {
  EXPECT_EQ(trace(pg_,
                  "select g, n, big, d, r from p order by g, n "
                  "compute sum(big), avg(d), max(d) by g compute sum(n), avg(r)"),
            "row 'x', 1, 5000000000, '1.25', 0.5\n"
            "row 'x', 2, 1, NULL, 1.5\n"
            "c1 by1 sum#3:38/8=5000000001, avg#4:62/8=1.25, max#4:108/4='1.25'\n"
            "row 'y', 7, 2, '2.50', NULL\n"
            "c1 by1 sum#3:38/8=2, avg#4:62/8=2.5, max#4:108/4='2.50'\n"
            "c2 sum#2:56/4=10, avg#5:62/8=1\n"
            "end (3)\n");
}

// The dollar quotes hide the first "compute", and the escaped quote in the E string keeps the
// second inside it. Only the last clause is real; its max is the 16-byte text that starts with a
// quote.
TEST_F(ComputePg, DollarQuotesAndEscapeStringsAreLeftAlone) {
  EXPECT_EQ(trace(pg_,
                  "select $q$compute sum(n)$q$ as s, E'\\' compute max(s)' as t "
                  "compute count(s), max(t)"),
            "row 'compute sum(n)', '' compute max(s)'\n"
            "c1 count#1:56/4=1, max#2:39/16='' compute max(s)'\n"
            "end (1)\n");
}

// Each statement of a batch gets its own clauses; a malformed one runs nothing.
TEST_F(ComputePg, ClausesStayWithTheirStatements) {
  EXPECT_EQ(trace(pg_,
                  "select n from p where n = 1;"
                  "select n from p compute nothing(n);"
                  "select n from p where n > 1 order by n compute sum(n);"
                  "select count(*) as c from p"),
            "row 1\nend (1)\n"
            "msg 10121 level 16: Unknown aggregate 'nothing' in a compute clause; the "
            "aggregates are count, sum, avg, min and max.\n"
            "err 10007\nfailed\n"
            "row 2\nrow 7\nc1 sum#1:56/4=9\nend (2)\n"
            "row 3\nend (1)\n");
}

// A statement that switches standard_conforming_strings off has the rest of its batch
// cut again, and the re-cut finds a compute clause that the first cut took for string
// text. The caller is held right after it wakes the other side (the reader, once the
// re-cut is done; the batch stop, once it sent the select), so the select's columns are
// queued before the caller looks again: the compute row still comes.
TEST_F(ComputePg, ClauseFoundByARecutKeepsItsRowWhenTheServerAnswersFirst) {
  // Under standard strings the backslash is plain text, so 'p\' is a whole string and the quote
  // after q opens another that swallows the clause. With the setting off, \' is an escaped quote,
  // the string is p'q, and the clause comes into view.
  const std::string batch =
      "set standard_conforming_strings = off; select 'p\\'q' as s, 2 as n compute sum(n)";
  vtprocess* whole = open("pg");  // fresh connections: standard strings
  vtprocess* stepwise = open("pg");
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(stepwise, nullptr);
  ASSERT_EQ(vtsetopt(stepwise, VTOPT_BATCHSTOP, "1"), VTSUCCEED);
  // Static because the hook below captures nothing and can still count in it.
  static int pauses = 0;
  vtlib::LibraryOps ops = vtlib::defaultLibraryOps();
  ops.handedOver = [] {
    ++pauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  vtlib::ScopedLibraryOps held(ops);
  for (vtprocess* proc : {whole, stepwise}) {
    SCOPED_TRACE(proc == whole ? "whole batch" : "batch stop");
    // Reset for each connection, so the check after the trace speaks for this run alone.
    pauses = 0;
    EXPECT_EQ(trace(proc, batch),
              "msg 3684950 level 10: nonstandard use of \\' in a string literal\n"
              "msg 0 level 10: LINE 1: set standard_conforming_strings = off; select "
              "'p\\'q' as s, ...\n"
              "msg 0 level 10: " +
                  std::string(54, ' ') +
                  "^\n"
                  "msg 0 level 10: HINT: Use '' to write quotes in strings, or use the escape "
                  "string syntax (E'...').\n"
                  "row 'p'q', 2\nc1 sum#2:56/4=2\nend (1)\n");
    // Without a pause the expected rows could appear although the held order was never exercised.
    EXPECT_GE(pauses, 1);
  }
}

}  // namespace
