// controls_test.cpp: control characters in values, column names, compute names and
// compute values print in their visible form when escaping is on (standard output a
// terminal): every byte below 0x20 and DEL as \n, \r, \t or \xHH, a C1 control in UTF-8
// as \u00HH, a byte of no UTF-8 character as \xHH, a backslash as itself; the visible
// form counts for the fill and a value that grows past its width pushes the line. With
// escaping off the bytes go out as they are.
#include "prfixture.h"

namespace {

using prtest::blanks;
using prtest::raw;
using prtest::rep;

class ControlsTest : public prtest::PrTest {};

const std::string kScreenClear = "a\x1b[2J\r\b\a\nb";  // ESC [2J, CR, BS, BEL, newline

std::string row(prtest::Table& t, const std::vector<prtest::CellInput>& cells) {
  t.row(cells);
  vtprocess* p = t.proc();
  return prtest::capture([&] {
    std::int32_t position = 0;
    for (std::int16_t c = 0; c < p->vtcolnum; ++c) PrintRowColumnData(p, c, &position);
  });
}

TEST_F(ControlsTest, ValuesPrintVisiblyAndTheirVisibleFormIsFilled) {
  const struct {
    const char* name;
    std::string value;
    std::string shown;
    std::size_t columns;  // of the visible form
  } cases[] = {
      {"screen clear", kScreenClear, "a\\x1b[2J\\r\\x08\\x07\\nb", 21},
      {"tab and DEL", "x\ty\x7f", "x\\ty\\x7f", 8},
      {"C1 control in UTF-8", "x\xc2\x9b[31m", "x\\u009b[31m", 11},
      {"C0 bounds", "\x01\x1f", "\\x01\\x1f", 8},
      {"backslash stays", "a\\nb", "a\\nb", 4},
      {"UTF-8 beside a control", "Caf\xc3\xa9\x1b", "Caf\xc3\xa9\\x1b", 8},
      {"8-bit CSI and a byte of no character", "x\x9b[31m\xe9", "x\\x9b[31m\\xe9", 13},
  };
  escapeControls = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prtest::Table t;
    t.column("v", VTVARCHAR, 30);
    t.column("n", VTINT, 4);
    EXPECT_EQ(row(t, {prtest::val(c.value), prtest::val(raw<std::int32_t>(5))}),
              " " + c.shown + blanks(30 - c.columns) + " " + blanks(10) + "5");
  }
}

TEST_F(ControlsTest, AValueGrowingPastItsWidthPushesTheLine) {
  escapeControls = true;
  prtest::Table t;
  t.column("v", VTVARCHAR, 4);
  t.column("n", VTINT, 4);
  EXPECT_EQ(row(t, {prtest::val("\x01\x02"), prtest::val(raw<std::int32_t>(5))}),
            " \\x01\\x02 " + blanks(10) + "5");
}

TEST_F(ControlsTest, ADatetimesStoredTextPrintsVisibly) {
  escapeControls = true;
  prtest::Table t;
  t.column("d", VTDATETIME, 8);
  t.column("n", VTINT, 4);
  EXPECT_EQ(row(t, {prtest::val(raw<std::int64_t>(0) + "1970-01-01 00:00:00.5\n"),
                    prtest::val(raw<std::int32_t>(5))}),
            " 1970-01-01 00:00:00.5\\n " + blanks(10) + "5");
}

TEST_F(ControlsTest, NamesAndComputeTextPrintVisibly) {
  escapeControls = true;
  prtest::Table t;
  t.column("a\tb\x1b", VTVARCHAR, 10);
  t.clause(0, {{"m\r", VTVARCHAR, 10, VTAOPMAX, 1}});
  std::int32_t result = 0;
  const std::string out = prtest::runRows(
      t, {{VTREGROW, {prtest::val("x")}}, {1, {prtest::val("\x1b]2;t\a")}}}, &result);
  EXPECT_EQ(out, " a\\tb\\x1b" + blanks(3) + "\n " + rep('-', 10) + " \n x" + blanks(9) + " \n" +
                     " m\\r" + blanks(7) + "\n " + rep('=', 10) + "\n" + " \\x1b]2;t\\x07\n");
}

TEST_F(ControlsTest, WithoutATerminalTheBytesGoOutAsTheyAre) {
  prtest::Table t;
  t.column("a\tb", VTVARCHAR, 12);
  t.clause(0, {{"", VTVARCHAR, 12, VTAOPMAX, 1}});
  std::int32_t result = 0;
  const std::string out = prtest::runRows(
      t, {{VTREGROW, {prtest::val(kScreenClear)}}, {1, {prtest::val("\x1b]2;t\a")}}}, &result);
  EXPECT_EQ(out, " a\tb" + blanks(9) + " \n " + rep('-', 12) + " \n " + kScreenClear + blanks(2) +
                     " \n" + " max" + blanks(9) + "\n " + rep('=', 12) + "\n" + " \x1b]2;t\a" +
                     blanks(6) + "\n");
}

}  // namespace
