// compute_source_test.cpp: the compute layer over a scripted source: where compute rows
// come between the regular rows, their order and ids, the values and types of every
// aggregate over each kind of column, NULLs, empty results, overflow and the errors that
// fail a statement.
#include <gtest/gtest.h>

#include "compute/compute.h"
#include "compute/compute_messages.h"
#include "compute_fake.h"

namespace {

using namespace ctest;
using vtlib::ColumnDesc;

// What one read of a batch produced: the event line from `transcript`, the messages the sink
// collected, and the statements as they stood after `prepare` had edited them.
struct Trace {
  std::string events;
  std::vector<vtlib::Message> messages;
  std::vector<std::string> sent;
};

// Prepare `statements` over a fake with `script` and read everything.
Trace run(std::vector<std::string> statements, std::vector<FakeStatement> script) {
  // The fake is declared before the layer and lives to the end of the function, because `prepare`
  // only connects the two; rows are pulled from the fake later, while `transcript` steps the
  // layer.
  FakeSource fake(std::move(script));
  vtlib::ComputeSource compute;
  RecordingSink sink;
  // `prepare` edits `statements` in place, which is why `run` takes them by value. False means no
  // statement had a compute clause; the fake is then read directly.
  const bool layered = compute.prepare(fake, statements, vtlib::Dialect::kSqlite);
  Trace r;
  r.events = transcript(layered ? static_cast<vtlib::ResultSource&>(compute) : fake, sink);
  r.messages = sink.messages;
  r.sent = statements;
  return r;
}

// Shared fixture of two columns. The names in `kRows` arrive already grouped, with per-name sums
// 3, 10 and 100 and a total of 113, so each expected number points to one group.
const std::vector<ColumnDesc> kNameQty = {{"name", VTCHAR, 1}, {"qty", VTINT, 4}};
const std::vector<Row> kRows = {
    {chr("a"), i4(1)}, {chr("a"), i4(2)}, {chr("b"), i4(10)}, {chr("c"), i4(100)}};

// A group's end shows only once the next row or the statement's end is read, and the fake
// overwrites the previous row on each step. The expected sums and breaks therefore also require
// that by-values and aggregates be taken from a row before the source moves on. The third case
// matches column names regardless of case and takes `by 1` as a select-list position.
TEST(ComputeSource, PlacesComputeRowsAfterTheirGroups) {
  struct Case {
    const char* clauses;
    const char* events;
  } cases[] = {
      {"compute sum(qty)", "cols | row 'a' | row 'a' | row 'b' | row 'c' | c1[113] | end | done"},
      {"compute sum(qty) by name",
       "cols | row 'a' | row 'a' | c1[3] | row 'b' | c1[10] | row 'c' | c1[100] | end | done"},
      {"COMPUTE SUM(Qty), Count(NAME) by 1",
       "cols | row 'a' | row 'a' | c1[3,2] | row 'b' | c1[10,1] | row 'c' | c1[100,1] | end | "
       "done"},
      // Innermost first; the grand total, written first, still comes last.
      {"compute count(qty) compute sum(qty) by name",
       "cols | row 'a' | row 'a' | c2[3] | row 'b' | c2[10] | row 'c' | c2[100] | c1[4] | end | "
       "done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clauses);
    Trace r = run({std::string("select name, qty from t ") + c.clauses}, {{kNameQty, kRows}});
    EXPECT_EQ(r.events, c.events);
    EXPECT_TRUE(r.messages.empty());
    // The clause is cut off together with the space before it, so the engine gets the plain query.
    EXPECT_EQ(r.sent[0], "select name, qty from t");
  }
}

// Ids follow the written order: c1 is the sum by g, c2 the max by g, h, c3 the overall count, c4
// the min by g. Output order differs from that: the longest by-list closes first, and c1 comes
// before c4 because their lists are equal.
TEST(ComputeSource, NestedByListsEndInnermostFirstAndSameListsInWrittenOrder) {
  const std::vector<ColumnDesc> cols = {{"g", VTCHAR, 1}, {"h", VTCHAR, 1}, {"q", VTINT, 4}};
  const std::vector<Row> rows = {{chr("a"), chr("x"), i4(1)},
                                 {chr("a"), chr("x"), i4(2)},
                                 {chr("a"), chr("y"), i4(4)},
                                 {chr("b"), chr("y"), i4(8)}};
  Trace r = run({"select g, h, q from t compute sum(q) by g compute max(q) by g, h "
                 "compute count(q) compute min(q) by g"},
                {{cols, rows}});
  // After the second row only h changes, so c2[2] comes alone. Between the third and fourth rows h
  // stays 'y', but g changes, and that closes the g, h group as well: c2[4], then c1[7] from
  // 1+2+4, then c4[1].
  EXPECT_EQ(r.events,
            "cols | row 'a' | row 'a' | c2[2] | row 'a' | c2[4] | c1[7] | c4[1] | row 'b' | "
            "c2[8] | c1[8] | c4[8] | c3[4] | end | done");
}

// For grouping, NULL equals NULL, so the first two rows sum to 1+2=3. The last group's 3 is a
// single row's own value.
TEST(ComputeSource, NullByValuesFormOneGroupAndOnlyRegularRowsPassThrough) {
  const std::vector<Row> rows = {{kNull, i4(1)}, {kNull, i4(2)}, {chr("a"), i4(3)}};
  Trace r = run({"select name, qty from t compute sum(qty) by name"}, {{kNameQty, rows}});
  EXPECT_EQ(r.events, "cols | row NULL | row NULL | c1[3] | row 'a' | c1[3] | end | done");
}

TEST(ComputeSource, EmptyValuesAreNotNull) {
  // An empty by-value starts a group apart from NULL, and aggregates count it and take
  // it as the least character value.
  const std::vector<Row> rows = {
      {chr(""), i4(1)}, {chr(""), i4(2)}, {kNull, i4(4)}, {chr("a"), i4(8)}};
  // The sums 1+2=3, 4 and 8 show three groups. If NULL and the empty string were taken as equal,
  // the first group would run on to 7.
  Trace r = run({"select name, qty from t compute sum(qty) by name"}, {{kNameQty, rows}});
  EXPECT_EQ(r.events,
            "cols | row '' | row '' | c1[3] | row NULL | c1[4] | row 'a' | c1[8] | end | done");
  const std::vector<ColumnDesc> cols = {{"s", VTCHAR, 1}};
  r = run({"select s from t compute min(s), max(s), count(s)"},
          {{cols, {{chr("b")}, {chr("")}, {kNull}}}});
  EXPECT_NE(r.events.find("c1['','b',2]"), std::string::npos) << r.events;
  // With one empty string and one NULL, min and max must both print as '' and not as NULL, and the
  // count is 1. This fails if an aggregate tells "no value yet" by a zero length.
  r = run({"select s from t compute min(s), max(s), count(s)"}, {{cols, {{chr("")}, {kNull}}}});
  EXPECT_NE(r.events.find("c1['','',1]"), std::string::npos) << r.events;
}

// Aggregates skip NULLs: -7, NULL, 2 gives count 2 and sum -5. Integer averages truncate toward
// zero, so -5/2 is -2. Sums of smallint and tinyint widen to a 4-byte integer, since 59999 and 455
// do not fit their columns. With nothing but NULLs the count is 0 and the rest are NULL, though
// the declared types stay the same.
TEST(ComputeSource, EveryAggregateOverEachColumnType) {
  struct Case {
    const char* label;
    ColumnDesc column;
    std::vector<Cell> values;
    const char* result;  // count, sum, avg, min, max
    std::uint8_t sumType;
    std::int32_t sumLength;
  } cases[] = {
      {"int", {"v", VTINT, 4}, {i4(-7), kNull, i4(2)}, "c1[2,-5,-2,-7,2]", VTINT, 4},
      {"intn 4", {"v", VTINTN, 4}, {i4(5), i4(6)}, "c1[2,11,5,5,6]", VTINT, 4},
      {"bigint",
       {"v", VTINTN, 8},
       {i8(4000000000), i8(4000000001)},
       "c1[2,8000000001,4000000000,4000000000,4000000001]",
       VTINTN,
       8},
      {"smallint",
       {"v", VTSMALLINT, 2},
       {i2(30000), i2(30000), i2(-1)},
       "c1[3,59999,19999,-1,30000]",
       VTINT,
       4},
      {"tinyint", {"v", VTTINYINT, 1}, {u1(200), u1(255)}, "c1[2,455,227,200,255]", VTINT, 4},
      {"float",
       {"v", VTFLOAT, 8},
       {f8(1.5), kNull, f8(-0.25)},
       "c1[2,1.25,0.625,-0.25,1.5]",
       VTFLOAT,
       8},
      {"money",
       {"v", VTMONEY, 8},
       {i8(12345), i8(-5)},
       "c1[2,m12340,m6170,m-5,m12345]",
       VTMONEY,
       8},
      {"all NULL", {"v", VTINT, 4}, {kNull, kNull}, "c1[0,NULL,NULL,NULL,NULL]", VTINT, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Row> rows;
    for (const Cell& v : c.values) rows.push_back({v});
    std::vector<std::string> st = {
        "select v from t compute count(v), sum(v), avg(v), min(v), "
        "max(v)"};
    // The layer is set up here and not through `run`, because the descriptors have to be read from
    // it afterwards.
    FakeSource fake({{{c.column}, rows}});
    vtlib::ComputeSource compute;
    RecordingSink sink;
    ASSERT_TRUE(compute.prepare(fake, st, vtlib::Dialect::kSqlite));
    std::string events = transcript(compute, sink);
    EXPECT_NE(events.find(c.result), std::string::npos) << events;
    // Read after the batch has ended, so the descriptors must still be valid at that point.
    const vtaltcolinfor* const* alts = compute.computes()->vtalts;
    // Same order as the aggregates in the clause: count is a 4-byte integer whatever the column,
    // sum and avg share one type, and min and max keep the column's type and length.
    const std::uint8_t types[] = {VTINT, c.sumType, c.sumType, c.column.type, c.column.type};
    const std::int32_t lengths[] = {4, c.sumLength, c.sumLength, c.column.length, c.column.length};
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(alts[k]->altcoltype, types[k]) << k;
      EXPECT_EQ(alts[k]->altcollength, lengths[k]) << k;
      EXPECT_EQ(alts[k]->altcolnamelen, 0);
      EXPECT_EQ(alts[k]->sllist, 1);
    }
    EXPECT_TRUE(sink.messages.empty());
  }
}

// Byte order puts 'B' (0x42) before every lowercase letter, so it is the minimum, where an order
// ignoring case would give 'ab'. The NULL is left out of the count of 4.
TEST(ComputeSource, CharacterMinAndMaxCompareBytesAndKeepTheType) {
  const std::vector<ColumnDesc> cols = {{"s", VTCHAR, 5}};
  Trace r = run({"select s from t compute min(s), max(s), count(s)"},
                {{cols, {{chr("b")}, {chr("ab")}, {kNull}, {chr("abc")}, {chr("B")}}}});
  EXPECT_NE(r.events.find("c1['B','b',4]"), std::string::npos) << r.events;
}

TEST(ComputeSource, DatetimesWithStoredTextOrderAfterTheirWholeSeconds) {
  // A cell longer than 8 bytes: the whole seconds, then the value's stored text.
  auto dt = [](std::int64_t seconds, const std::string& text) {
    Cell cell = i8(seconds);
    cell->insert(cell->end(), text.begin(), text.end());
    return cell;
  };
  // Builds the quoted text `showValue` gives for types it has no case for. The string takes its
  // length from the iterators, so zero bytes within the 8-byte seconds are kept and the searches
  // below still match them.
  auto shown = [](const Cell& cell) { return "'" + std::string(cell->begin(), cell->end()) + "'"; };
  const std::vector<ColumnDesc> cols = {{"d", VTDATETIME, 8}};
  const std::vector<Row> rows = {
      {dt(5, ".1")}, {dt(5, ".7")}, {dt(5, ".7")}, {i8(5)}, {dt(4, ".9")}};
  Trace r = run({"select d from t compute count(d) by d compute min(d), max(d)"}, {{cols, rows}});
  // Equal texts form one group, other texts of the same second do not.
  EXPECT_NE(r.events.find("c1[1] | row " + shown(dt(5, ".7")) + " | row " + shown(dt(5, ".7")) +
                          " | c1[2] | row " + shown(i8(5)) + " | c1[1]"),
            std::string::npos)
      << r.events;
  // Seconds are compared before text: 4 with ".9" is the minimum although its text is the
  // greatest. Among the cells at second 5, ".7" beats ".1" and the cell without text.
  EXPECT_NE(r.events.find("c2[" + shown(dt(4, ".9")) + "," + shown(dt(5, ".7")) + "]"),
            std::string::npos)
      << r.events;
}

// Neither the grouped clause nor the overall count gives a row here; the count is not reported as
// 0.
TEST(ComputeSource, ResultWithoutRowsHasNoComputeRow) {
  Trace r = run({"select name, qty from t compute sum(qty) by name compute count(qty)"},
                {{kNameQty, {}}});
  EXPECT_EQ(r.events, "cols | end | done");
}

TEST(ComputeSource, StatementFailingInTheEngineGetsNoComputeRow) {
  // The third member of the scripted statement is `ok`. The failure arrives after the four rows,
  // when the total of 113 would otherwise be due.
  Trace r = run({"select name, qty from t compute sum(qty)"}, {{kNameQty, kRows, false}});
  EXPECT_EQ(r.events, "cols | row 'a' | row 'a' | row 'b' | row 'c' | fail | done");
}

// The check applies to a finished group's sum. In the first case 2147483647+1 is one too large; it
// is reported when the group closes, so row 'b' is never delivered. The second case ends one below
// the 4-byte minimum, at -2147483649, and fails at the end of the rows. The scripted `select 5`
// proves that the next statement still runs.
TEST(ComputeSource, SumOverflowFailsTheStatementAndTheBatchGoesOn) {
  const std::vector<ColumnDesc> big = {{"v", VTINTN, 8}};
  struct Case {
    const char* label;
    std::vector<ColumnDesc> cols;
    std::vector<Row> rows;
    const char* clause;
    const char* events;
    const char* text;
  } cases[] = {
      {"int",
       kNameQty,
       {{chr("a"), i4(2147483647)}, {chr("a"), i4(1)}, {chr("b"), i4(1)}},
       "select name, qty from t compute sum(qty) by name",
       "cols | row 'a' | row 'a' | msg 10126 | fail | cols | row 5 | end | done",
       "Arithmetic overflow: the sum over column 'qty' in a compute clause does not fit in a "
       "4-byte integer."},
      {"int at the end",
       kNameQty,
       {{chr("a"), i4(-2147483647)}, {chr("b"), i4(-2)}},
       "select name, qty from t compute sum(qty)",
       "cols | row 'a' | row 'b' | msg 10126 | fail | cols | row 5 | end | done",
       "Arithmetic overflow: the sum over column 'qty' in a compute clause does not fit in a "
       "4-byte integer."},
      {"bigint",
       big,
       {{i8(INT64_MAX)}, {i8(1)}},
       "select v from t compute sum(v)",
       "cols | row 9223372036854775807 | row 1 | msg 10126 | fail | cols | row 5 | end | done",
       "Arithmetic overflow: the sum over column 'v' in a compute clause does not fit in an "
       "8-byte integer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Trace r = run({c.clause, "select 5"}, {{c.cols, c.rows}, {{{"x", VTINT, 4}}, {{i4(5)}}}});
    EXPECT_EQ(r.events, c.events);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].level, 16);
    EXPECT_EQ(r.messages[0].text, c.text);
  }
  // Intermediate sums beyond the range are fine when the group's sum fits.
  Trace r = run({"select v from t compute sum(v), avg(v)"},
                {{big, {{i8(INT64_MAX)}, {i8(INT64_MAX)}, {i8(-INT64_MAX)}}}});
  // The running sum reaches 18446744073709551614 after two rows, so it needs more than 64 signed
  // bits, then returns to INT64_MAX. The average is that sum divided by 3, truncated.
  EXPECT_NE(r.events.find("c1[9223372036854775807,3074457345618258602]"), std::string::npos)
      << r.events;
}

// The fake still offers columns and rows for the faulty statement, but neither may show up: one
// message, then the failure. By-lists such as (g) and (g, h) can be combined, while (qty) and
// (name) cannot, since neither begins the other.
TEST(ComputeSource, ResolutionErrorsFailTheStatementWithoutItsRows) {
  struct Case {
    const char* statement;
    std::int32_t number;
    const char* text;
  } cases[] = {
      {"select name, qty from t compute sum(price)", vtlib::kMsgComputeColumn,
       "Column 'price' of a compute clause is not in the select list."},
      {"select name, qty from t compute sum(3)", vtlib::kMsgComputeColumn,
       "Column 3 of a compute clause is not in the select list."},
      {"select name, qty from t compute sum(qty) by region", vtlib::kMsgComputeByColumn,
       "By-column 'region' of a compute clause is not in the select list."},
      {"select name, qty from t compute sum(qty) by name compute count(name) by qty",
       vtlib::kMsgComputeByPrefix,
       "The by-list (qty) of a compute clause is not a prefix of the by-list (name); the "
       "by-lists of a query's compute clauses must each begin the longest one."},
      {"select name, qty from t compute sum(name)", vtlib::kMsgComputeType,
       "Aggregate sum of a compute clause does not take column 'name', which holds character "
       "values."},
      {"select name, qty from t compute median(qty)", vtlib::kMsgComputeAggregate,
       "Unknown aggregate 'median' in a compute clause; the aggregates are count, sum, avg, min "
       "and max."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Trace r = run({c.statement, "select 5"}, {{kNameQty, kRows}, {{{"x", VTINT, 4}}, {{i4(5)}}}});
    // The message precedes the failed statement end, and the following statement is read in full.
    EXPECT_EQ(r.events, "msg " + std::to_string(c.number) + " | fail | cols | row 5 | end | done");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].level, 16);
    EXPECT_EQ(r.messages[0].text, c.text);
  }
}

// The bad statement is replaced and not removed, so later statements keep their positions.
// `prepare` is given no sink, so the message has to wait until that statement's turn in the
// stepping. The second scripted statement has no columns and gives just "end".
TEST(ComputeSource, MalformedClausesAreNotSentToTheEngine) {
  Trace r = run({"select x from t compute bogus(x)", "select 1"}, {{{{"x", VTINT, 4}}, {}}, {}});
  EXPECT_EQ(r.sent[0], vtlib::kComputeNoopStatement);
  EXPECT_EQ(r.events, "msg 10121 | fail | end | done");
}

// The word compute inside a string literal or a comment starts no clause. `prepare` must then
// return false and leave the text exactly as it was. The script is empty because the fake is never
// stepped.
TEST(ComputeSource, BatchesWithoutComputeClausesAreLeftUntouched) {
  std::vector<std::string> st = {"select 'compute sum(a)'", "select a -- compute sum(a)"};
  const std::vector<std::string> before = st;
  FakeSource fake({});
  vtlib::ComputeSource compute;
  EXPECT_FALSE(compute.prepare(fake, st, vtlib::Dialect::kSqlite));
  EXPECT_EQ(st, before);
}

// One clause anywhere puts the layer over the whole batch, so it must also relay statements that
// have none. The second statement's clause is still c1: ids count within a statement.
TEST(ComputeSource, StatementsWithoutClausesInALayeredBatchPassThrough) {
  Trace r = run({"select name, qty from t", "select name, qty from t compute count(qty)"},
                {{kNameQty, {{chr("a"), i4(1)}}}, {kNameQty, {{chr("z"), i4(1)}}}});
  EXPECT_EQ(r.events, "cols | row 'a' | end | cols | row 'z' | c1[1] | end | done");
}

}  // namespace
