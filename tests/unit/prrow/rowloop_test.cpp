// rowloop_test.cpp: the row loop over scripted results: heading groups by rowGroupNum,
// compute rows among regular rows, skipped row codes, failures, results without
// columns, and interrupts during regular and compute rows.
#include "prfixture.h"

namespace {

using prtest::blanks;
using prtest::raw;
using prtest::rep;
using prtest::Step;

// The tests here set the globals rowGroupNum, signalFlag and vtColWidth and do not put them back
// in their own bodies, so any reset between tests belongs in the base fixture.
class RowLoopTest : public prtest::PrTest {};

// id int(4), name char(10); compute clause 1: an unnamed sum over id without by-list.
void idName(prtest::Table& t) {
  t.column("id", VTINT, 4);
  t.column("name", VTCHAR, 10);
  t.clause(0, {{"", VTINT, 4, VTAOPSUM, 1}});
}

// Each column is led by one blank and padded to its print width, 11 for the int (2 + 9) and 10 for
// the name (4 + 6); one more blank ends the line.
const std::string kHead = " id" + blanks(9) + " name" + blanks(6) + " \n" + " " + rep('-', 11) +
                          " " + rep('-', 10) + " \n";

Step row(int i) {
  return {VTREGROW, {prtest::val(raw<std::int32_t>(i)), prtest::val("r" + std::to_string(i))}};
}
// The padding is fixed for one digit: 10 blanks + 1 digit fill the id column and "r" + 1 digit + 8
// blanks the name column, so i must stay within 0 to 9.
std::string rowText(int i) {
  return " " + blanks(10) + std::to_string(i) + " r" + std::to_string(i) + blanks(8) + " \n";
}
// The row code is the compute id: 1 selects the clause that idName stores at index 0.
Step sum(int v) { return {1, {prtest::val(raw<std::int32_t>(v))}}; }
// The sum stands under id, right-aligned in 11; the tail of 11 blanks covers the name column and
// its leading blank. An int has at most 11 characters, so the padding count cannot go below zero.
std::string sumText(int v) {
  const std::string tail = blanks(11);
  const std::string digits = std::to_string(v);
  return " sum" + blanks(8) + tail + "\n" + " " + rep('=', 11) + tail + "\n" + " " +
         blanks(11 - digits.size()) + digits + tail + "\n";
}

struct LoopCase {
  const char* what;
  std::int32_t groups;
  std::vector<Step> steps;
  std::string expected;
  std::int32_t result;
};

TEST_F(RowLoopTest, HeadingGroupsAndComputeRows) {
  // Repeated headings come after an empty line.
  const std::string again = "\n" + kHead;
  // Headings are repeated only once another row arrives: with groups of 2, five rows repeat them
  // before rows 3 and 5, four rows only before row 3. A compute row also forces them before the
  // next regular row and restarts the count, even when its id has no clause and it prints nothing
  // itself; a skipped code such as -7 does not.
  const LoopCase cases[] = {
      {"no rows", 0, {}, kHead, VTNOMOREROWS},
      {"-h 0, five rows",
       0,
       {row(1), row(2), row(3), row(4), row(5)},
       kHead + rowText(1) + rowText(2) + rowText(3) + rowText(4) + rowText(5),
       VTNOMOREROWS},
      {"-h 2, five rows",
       2,
       {row(1), row(2), row(3), row(4), row(5)},
       kHead + rowText(1) + rowText(2) + again + rowText(3) + rowText(4) + again + rowText(5),
       VTNOMOREROWS},
      {"-h 2, four rows: nothing after the last",
       2,
       {row(1), row(2), row(3), row(4)},
       kHead + rowText(1) + rowText(2) + again + rowText(3) + rowText(4),
       VTNOMOREROWS},
      {"-h 1",
       1,
       {row(1), row(2), row(3)},
       kHead + rowText(1) + again + rowText(2) + again + rowText(3),
       VTNOMOREROWS},
      {"negative -h",
       -3,
       {row(1), row(2), row(3)},
       kHead + rowText(1) + rowText(2) + rowText(3),
       VTNOMOREROWS},
      {"compute row between regular rows",
       0,
       {row(1), row(2), sum(3), row(4)},
       kHead + rowText(1) + rowText(2) + sumText(3) + again + rowText(4),
       VTNOMOREROWS},
      {"compute row last: no headings after",
       0,
       {row(1), sum(1)},
       kHead + rowText(1) + sumText(1),
       VTNOMOREROWS},
      {"compute row restarts the group",
       2,
       {row(1), sum(1), row(2), row(3), row(4)},
       kHead + rowText(1) + sumText(1) + again + rowText(2) + rowText(3) + again + rowText(4),
       VTNOMOREROWS},
      {"row codes below -2 skipped",
       0,
       {row(1), {-7, {}}, row(2)},
       kHead + rowText(1) + rowText(2),
       VTNOMOREROWS},
      {"compute id without a clause prints nothing",
       0,
       {row(1), {3, {}}, row(2)},
       kHead + rowText(1) + again + rowText(2),
       VTNOMOREROWS},
      {"failure ends the loop", 0, {row(1), {VTFAIL, {}}, row(2)}, kHead + rowText(1), VTFAIL},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    prtest::Table t;
    idName(t);
    rowGroupNum = c.groups;
    // A start value that no case expects, so a result left unwritten fails the check.
    std::int32_t result = 99;
    EXPECT_EQ(prtest::runRows(t, c.steps, &result), c.expected);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(RowLoopTest, ResultWithoutColumnsPrintsNothing) {
  prtest::Table t;
  signalFlag.store(1);  // not read after rows of a result without columns
  std::int32_t result = 99;
  EXPECT_EQ(prtest::runRows(t, {{VTREGROW, {}}, {VTREGROW, {}}}, &result), "");
  EXPECT_EQ(result, VTNOMOREROWS);
  EXPECT_EQ(prtest::cancelCount(), 0);
}

TEST_F(RowLoopTest, InterruptCompletesTheRowThenCancels) {
  prtest::Table t;
  idName(t);
  std::int32_t result = 99;
  // The flag goes up at step index 1, which is row(2): that row is still printed whole, then a
  // newline follows and row(3) never appears.
  const std::string out = prtest::runRows(t, {row(1), row(2), row(3)}, &result, [](std::size_t i) {
    if (i == 1) signalFlag.store(1);
  });
  EXPECT_EQ(out, kHead + rowText(1) + rowText(2) + "\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(prtest::cancelCount(), 1);
}

TEST_F(RowLoopTest, InterruptDuringComputeHeadingsSkipsUnderlines) {
  prtest::Table t;
  t.column("qty", VTINT, 4);
  t.clause(0, {{"", VTINT, 4, VTAOPSUM, 1}, {"", VTINT, 4, VTAOPCNT, 1}});
  std::int32_t result = 99;
  const std::string out = prtest::runRows(
      t, {{1, {prtest::val(raw<std::int32_t>(42)), prtest::val(raw<std::int32_t>(2))}}}, &result,
      [](std::size_t) { signalFlag.store(1); });
  const std::string head = " qty" + blanks(8) + " \n " + rep('-', 11) + " \n";
  // Each aggregate prints its own block, with an empty line where the '=' underline would be.
  // Values stay right-aligned in 11: 9 blanks + "42", 10 blanks + "2".
  EXPECT_EQ(out, head + " sum" + blanks(8) + "\n\n " + blanks(9) + "42\n" + " count" + blanks(6) +
                     "\n\n " + blanks(10) + "2\n");
  // Unlike an interrupt during regular rows, which gives 1, this one lets the loop run to the end
  // of the rows.
  EXPECT_EQ(result, VTNOMOREROWS);
  EXPECT_EQ(prtest::cancelCount(), 2);
}

TEST_F(RowLoopTest, ProcessSignalFreesCancelsAndEndsTheLine) {
  prtest::Table t;
  vtprocess* p = t.proc();
  signalFlag.store(1);
  int result = 0;
  // The buffer is released here (LeakSanitizer would report it otherwise).
  char* buffer = static_cast<char*>(std::malloc(513));
  EXPECT_EQ(prtest::capture([&] { result = ProcessSignal(p, buffer); }), "\n");
  // A null buffer is accepted, and the newline and the cancel still happen.
  EXPECT_EQ(prtest::capture([&] { result += ProcessSignal(p, nullptr); }), "\n");
  EXPECT_EQ(result, 2);
  EXPECT_EQ(prtest::cancelCount(), 2);
  // ProcessSignal leaves the flag set.
  EXPECT_EQ(signalFlag.load(), 1);
}

void* failingAlloc(std::size_t) { return nullptr; }

TEST_F(RowLoopTest, UnprintableCellEndsTheLoopMidLine) {
  prtest::Table t;
  t.column("id", VTINT, 4);
  t.column("v", VTVARCHAR, 400);
  // Leaves room for the 414 characters of a row (12 for id, 401 for v, 1 at the end), which the
  // expected text shows unbroken.
  vtColWidth = 1000;
  const ScopedPrOps failing(prtest::withAlloc(failingAlloc));
  std::int32_t result = 99;
  const std::string out = prtest::runRows(
      t,
      {{VTREGROW, {prtest::val(raw<std::int32_t>(1)), prtest::val("short")}},
       {VTREGROW, {prtest::val(raw<std::int32_t>(2)), prtest::val(std::string(400, 'x'))}},
       row(3)},
      &result);
  const std::string head =
      " id" + blanks(9) + " v" + blanks(399) + " \n " + rep('-', 11) + " " + rep('-', 400) + " \n";
  // "short" prints although the allocator fails, but the 400-character value does not: output
  // stops right after the second id, without a newline, and row(3) is not reached.
  EXPECT_EQ(out,
            head + " " + blanks(10) + "1 short" + blanks(395) + " \n" + " " + blanks(10) + "2");
  EXPECT_EQ(result, VTFAIL);
}

}  // namespace
