// compute_test.cpp: compute rows: heading, underline and value lines of each compute
// column under its source column, by-list dashes versus equals, widths of narrow
// aggregates under wide columns, NULL and empty aggregates, the clause chain, line
// wrapping, and the work-buffer failure path.
#include "prfixture.h"

namespace {

using prtest::AltInput;
using prtest::blanks;
using prtest::raw;
using prtest::rep;

// Builds small result tables with compute clauses, prints one compute column through vtpralthead
// and PrintAltRowColumnData, and compares the captured text to the byte. Most tests print through
// printColumn: the heading call gives the heading and its underline, the value call gives the
// value line, and both return codes go back to the test. The line width and the interrupt flag are
// globals that the printing reads, so a test sets them before it prints. Compute ids and an
// aggregate's source column count from 1, while the compute column given to the print calls counts
// from 0.
class ComputeTest : public prtest::PrTest {};

// name char(10) then qty int(4): print widths 10 and 11.
void nameQty(prtest::Table& t) {
  t.column("name", VTCHAR, 10);
  t.column("qty", VTINT, 4);
}

// The three lines of compute column `col` of compute id `id`.
std::string printColumn(prtest::Table& t, std::int16_t col, std::int16_t id, int* head,
                        int* value) {
  vtprocess* p = t.proc();
  // Both calls run inside one capture, heading first, so the string holds the lines in print
  // order.
  return prtest::capture([&] {
    *head = vtpralthead(p, col, id);
    *value = PrintAltRowColumnData(p, col, id);
  });
}

// lineWidth goes into vtColWidth, and a nonzero bylist turns the underline from equals signs to
// dashes.
struct ComputeCase {
  const char* what;
  std::int32_t lineWidth;
  std::uint8_t bylist;
  AltInput alt;
  prtest::CellInput cell;
  std::string expected;
};

// The lead-in to qty is 11 positions, name's 10 and a separator. The leading blank follows, so sum
// starts at offset 12 and 42 is right-aligned in the 11 positions from there.
TEST_F(ComputeTest, LinesStandUnderTheSourceColumn) {
  const AltInput sumQty{"", VTINT, 4, VTAOPSUM, 2};
  const std::string i42 = raw<std::int32_t>(42);
  // One separator and qty's 11 positions. The tail keeps this length when count makes its own
  // column 11 wide instead of 10, so those lines end one position later.
  const std::string tail12 = blanks(12);  // what stands for qty after a name aggregate
  // At line width 20 qty does not fit after name, as 11 + 11 + 1 is 23, so the line breaks before
  // it. The heading writes its blank before the lead-in, the value after the break. The text case
  // needs 1000 because 256 positions would wrap at 80.
  const ComputeCase cases[] = {
      {"grand total sum", 80, 0, sumQty, prtest::val(i42),
       blanks(12) + "sum" + blanks(8) + "\n" + blanks(12) + rep('=', 11) + "\n" + blanks(11) + " " +
           blanks(9) + "42\n"},
      {"by-list dashes", 80, 1, sumQty, prtest::val(i42),
       blanks(12) + "sum" + blanks(8) + "\n" + blanks(12) + rep('-', 11) + "\n" + blanks(11) + " " +
           blanks(9) + "42\n"},
      {"count over name: W from the aggregate",
       80,
       0,
       {"", VTINT, 4, VTAOPCNT, 1},
       prtest::val(raw<std::int32_t>(3)),
       " count" + blanks(6) + tail12 + "\n" + " " + rep('=', 11) + tail12 + "\n" + " " +
           blanks(10) + "3" + tail12 + "\n"},
      {"max over name left-aligned",
       80,
       0,
       {"", VTCHAR, 10, VTAOPMAX, 1},
       prtest::val("abc"),
       " max" + blanks(7) + tail12 + "\n" + " " + rep('=', 10) + tail12 + "\n" + " abc" +
           blanks(7) + tail12 + "\n"},
      {"named compute column",
       80,
       0,
       {"total", VTINT, 4, VTAOPSUM, 2},
       prtest::val(i42),
       blanks(12) + "total" + blanks(6) + "\n" + blanks(12) + rep('=', 11) + "\n" + blanks(11) +
           " " + blanks(9) + "42\n"},
      {"NULL integer aggregate", 80, 0, sumQty, prtest::null(),
       blanks(12) + "sum" + blanks(8) + "\n" + blanks(12) + rep('=', 11) + "\n" + blanks(11) + " " +
           blanks(7) + "NULL\n"},
      {"NULL character aggregate",
       80,
       0,
       {"", VTCHAR, 10, VTAOPMIN, 1},
       prtest::null(),
       " min" + blanks(7) + tail12 + "\n" + " " + rep('=', 10) + tail12 + "\n" + " NULL" +
           blanks(6) + tail12 + "\n"},
      {"empty character aggregate: blanks",
       80,
       0,
       {"", VTCHAR, 10, VTAOPMIN, 1},
       prtest::val(""),
       " min" + blanks(7) + tail12 + "\n" + " " + rep('=', 10) + tail12 + "\n" + " " + blanks(10) +
           tail12 + "\n"},
      {"empty binary aggregate: 0x filled",
       80,
       0,
       {"", VTVARBINARY, 4, VTAOPMAX, 1},
       prtest::val(""),
       " max" + blanks(7) + tail12 + "\n" + " " + rep('=', 10) + tail12 + "\n" + " 0x" + blanks(8) +
           tail12 + "\n"},
      {"width 20 wraps each line", 20, 0, sumQty, prtest::val(i42),
       " " + blanks(11) + "\n\tsum" + blanks(8) + "\n" + " " + blanks(11) + "\n\t" + rep('=', 11) +
           "\n" + blanks(11) + "\n\t " + blanks(9) + "42\n"},
      {"unknown operator: empty heading",
       80,
       0,
       {"", VTINT, 4, 99, 2},
       prtest::val(i42),
       blanks(12) + blanks(11) + "\n" + blanks(12) + rep('=', 11) + "\n" + blanks(11) + " " +
           blanks(9) + "42\n"},
      {"text aggregate has no rendering",
       1000,
       0,
       {"", VTTEXT, 16, VTAOPMAX, 2},
       prtest::text("abc"),
       blanks(12) + "max" + blanks(253) + "\n" + blanks(12) + rep('=', 256) + "\n" + blanks(11) +
           " " + blanks(256) + "\n"},
  };
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.what);
    prtest::Table t;
    nameQty(t);
    t.clause(c.bylist, {c.alt});
    t.computeRow(1, {c.cell});
    // Set for each case, because the global keeps the value of the case before.
    vtColWidth = c.lineWidth;
    int head = -1;
    int value = -1;
    EXPECT_EQ(printColumn(t, 0, 1, &head, &value), c.expected);
    EXPECT_EQ(head, 1);
    EXPECT_EQ(value, 1);
  }
}

// Heading and underline fill the source column's 30 positions, but the value is right-aligned in
// the int's own 11, so 5 does not reach the column's right edge.
TEST_F(ComputeTest, NarrowAggregateUnderWideColumn) {
  prtest::Table t;
  t.column("c", VTCHAR, 30);
  t.clause(0, {{"", VTINT, 4, VTAOPCNT, 1}});
  t.computeRow(1, {prtest::val(raw<std::int32_t>(5))});
  int head = -1;
  int value = -1;
  EXPECT_EQ(printColumn(t, 0, 1, &head, &value),
            " count" + blanks(25) + "\n" + " " + rep('=', 30) + "\n" + " " + blanks(10) + "5\n");
}

// The word min is not cut to the column's single position, while the underline stays one
// character. The tail of 12 follows each in full, so the heading line is two positions longer than
// the others.
TEST_F(ComputeTest, WordLongerThanItsColumnPrintsWhole) {
  prtest::Table t;
  t.column("c", VTCHAR, 1);
  t.column("qty", VTINT, 4);
  t.clause(0, {{"", VTCHAR, 1, VTAOPMIN, 1}});
  t.computeRow(1, {prtest::val("z")});
  int head = -1;
  int value = -1;
  EXPECT_EQ(printColumn(t, 0, 1, &head, &value),
            " min" + blanks(12) + "\n" + " =" + blanks(12) + "\n" + " z" + blanks(12) + "\n");
}

// Id 2 is the clause with two aggregates over qty. Column 1 must give count with 7 and column 0
// sum with 42, and the dashes come from this clause's by-list flag, not the first one's.
TEST_F(ComputeTest, SecondClauseAndSecondColumn) {
  prtest::Table t;
  nameQty(t);
  t.clause(0, {{"", VTINT, 4, VTAOPSUM, 2}});
  t.clause(1, {{"", VTINT, 4, VTAOPSUM, 2}, {"", VTINT, 4, VTAOPCNT, 2}});
  t.computeRow(1, {prtest::val(raw<std::int32_t>(1))});
  t.computeRow(2, {prtest::val(raw<std::int32_t>(42)), prtest::val(raw<std::int32_t>(7))});
  int head = -1;
  int value = -1;
  EXPECT_EQ(printColumn(t, 1, 2, &head, &value), blanks(12) + "count" + blanks(6) + "\n" +
                                                     blanks(12) + rep('-', 11) + "\n" + blanks(11) +
                                                     " " + blanks(10) + "7\n");
  EXPECT_EQ(printColumn(t, 0, 2, &head, &value), blanks(12) + "sum" + blanks(8) + "\n" +
                                                     blanks(12) + rep('-', 11) + "\n" + blanks(11) +
                                                     " " + blanks(9) + "42\n");
}

TEST_F(ComputeTest, ContinuationLineLeadIn) {
  // qty starts a continuation line at offset 12 after the tab; its compute heading
  // stands 7 positions further right, its value 8.
  prtest::Table t;
  // At line width 30, a takes 21 positions with its separator and b would bring that to 32, so the
  // lead-in writes 21 blanks and breaks. Counting restarts at 8 for the tab, and b's 11 make the
  // 19 blanks before q.
  t.column("a", VTCHAR, 20);
  t.column("b", VTCHAR, 10);
  t.column("q", VTTINYINT, 1);
  t.clause(0, {{"", VTTINYINT, 1, VTAOPSUM, 3}});
  t.computeRow(1, {prtest::val("\x09")});
  vtColWidth = 30;
  int head = -1;
  int value = -1;
  EXPECT_EQ(printColumn(t, 0, 1, &head, &value),
            " " + blanks(21) + "\n\t" + blanks(19) + "sum\n" + " " + blanks(21) + "\n\t" +
                blanks(19) + "===\n" + blanks(21) + "\n\t" + blanks(19) + "   9\n");
}

void* failingAlloc(std::size_t) { return nullptr; }

// The 200 bytes print as 0x and 400 digits, which takes an allocated work buffer. When the
// allocation fails the call returns 0 and writes nothing, not even a line end.
TEST_F(ComputeTest, LongValueWithoutBufferPrintsNothing) {
  prtest::Table t;
  t.column("b", VTVARBINARY, 200);
  t.clause(0, {{"", VTVARBINARY, 200, VTAOPMAX, 1}});
  t.computeRow(1, {prtest::val(std::string(200, '\x11'))});
  vtColWidth = 1000;
  vtprocess* p = t.proc();
  int value = -1;
  {
    // The failing allocator is in force only inside this block. The same value must print whole
    // afterwards, so a failed call may not spoil a later one.
    const ScopedPrOps failing(prtest::withAlloc(failingAlloc));
    EXPECT_EQ(prtest::capture([&] { value = PrintAltRowColumnData(p, 0, 1); }), "");
    EXPECT_EQ(value, 0);
  }
  std::string hex;
  for (int i = 0; i < 200; ++i) hex += "11";
  EXPECT_EQ(prtest::capture([&] { value = PrintAltRowColumnData(p, 0, 1); }), " 0x" + hex + "\n");
  EXPECT_EQ(value, 1);
}

// With the flag set the underline's characters are left out but its line end stays, hence two
// newlines in a row.
TEST_F(ComputeTest, InterruptSkipsTheUnderline) {
  prtest::Table t;
  nameQty(t);
  t.clause(0, {{"", VTINT, 4, VTAOPSUM, 2}});
  t.computeRow(1, {prtest::val(raw<std::int32_t>(42))});
  signalFlag.store(1);
  int head = -1;
  int value = -1;
  EXPECT_EQ(printColumn(t, 0, 1, &head, &value),
            blanks(12) + "sum" + blanks(8) + "\n\n" + blanks(11) + " " + blanks(9) + "42\n");
  EXPECT_EQ(head, 1);
  // Two print calls ran with the flag set, yet just one cancel is counted, and the printing does
  // not clear the flag.
  EXPECT_EQ(prtest::cancelCount(), 1);
  EXPECT_EQ(signalFlag.load(), 1);
}

// For an operator without a word, such as 0 or 80, GetAltColHeader leaves the buffer as it was, so
// the buffer must hold a valid string before the call.
TEST(AltColHeader, OperatorWords) {
  const std::pair<int, const char*> cases[] = {
      {VTAOPCNT, "count"}, {VTAOPSUM, "sum"}, {VTAOPAVG, "avg"}, {VTAOPMIN, "min"},
      {VTAOPMAX, "max"},   {0, "keep"},       {80, "keep"}};
  for (const auto& [op, word] : cases) {
    SCOPED_TRACE(word);
    char buf[8] = "keep";
    GetAltColHeader(static_cast<std::int16_t>(op), buf);
    EXPECT_STREQ(buf, word);
  }
}

}  // namespace
