// heading_test.cpp: heading lines and underlines at several line widths, separators and
// hidden columns, and the lead-in and tail that compute lines are laid out with.
#include "prfixture.h"

namespace {

using prtest::blanks;
using prtest::rep;

// Prints heading lines, underlines and the blanks around compute values from small column lists,
// and compares each with the exact text expected. Two tables of cases carry most of it: one runs
// quarnPrhead, the other TabToColumn and TabAfterColumn, each with a fresh table and its own line
// width per case. One wrap rule runs through the expected texts: a column goes to a new line when
// the position so far, its width and one separator add up to more than the line width.
class HeadingTest : public prtest::PrTest {};

struct Col {
  const char* name;
  std::uint8_t type;
  std::int32_t length;
  std::uint8_t status;
};

struct HeadCase {
  const char* what;
  std::vector<Col> cols;
  std::int32_t lineWidth;
  const char* separator;
  std::string expected;  // heading line and underline
};

const Col kId{"id", VTINT, 4, 0};
const Col kName{"name", VTCHAR, 10, 0};

// An empty separator still counts as one position: id takes 12 and name 11, so the pair fits a
// line width of 23 and breaks at 22. At a break the heading writes its separator after the tab,
// the underline before the line end, so the dashes start one position left of the name's
// separator-led text.
TEST_F(HeadingTest, LayoutsByLineWidthSeparatorAndHiddenColumns) {
  const std::string d11 = rep('-', 11);
  const std::string d10 = rep('-', 10);
  // An empty column list prints nothing, while one whose columns are hidden still prints a
  // separator and a line end twice. A binary(255) takes 512 positions, two digits a byte plus 0x.
  // A char(30) is not cut to a line width of 20, and the column after it breaks again.
  const HeadCase cases[] = {
      {"two columns, width 80",
       {kId, kName},
       80,
       " ",
       " id" + blanks(9) + " name" + blanks(6) + " \n" + " " + d11 + " " + d10 + " \n"},
      {"width 20 breaks before name",
       {kId, kName},
       20,
       " ",
       " id" + blanks(9) + "\n\t name" + blanks(6) + " \n" + " " + d11 + " \n\t" + d10 + " \n"},
      {"width 0 breaks before every column",
       {kId, kName},
       0,
       " ",
       "\n\t id" + blanks(9) + "\n\t name" + blanks(6) + " \n" + " \n\t" + d11 + " \n\t" + d10 +
           " \n"},
      {"text column alone",
       {{"note", VTTEXT, 16, 0}},
       80,
       " ",
       "\n\t note" + blanks(252) + " \n" + " \n\t" + rep('-', 256) + " \n"},
      {"no columns", {}, 80, " ", ""},
      {"all hidden", {{"id", VTINT, 4, VTCOLHIDDEN}}, 80, " ", " \n \n"},
      {"hidden column skipped",
       {kId, {"x", VTINT, 4, VTCOLHIDDEN}, kName},
       80,
       "|",
       "|id" + blanks(9) + "|name" + blanks(6) + "|\n" + "|" + d11 + "|" + d10 + "|\n"},
      {"empty separator still counts",
       {kId, kName},
       23,
       "",
       "id" + blanks(9) + "name" + blanks(6) + "\n" + d11 + d10 + "\n"},
      {"empty separator breaks",
       {kId, kName},
       22,
       "",
       "id" + blanks(9) + "\n\tname" + blanks(6) + "\n" + d11 + "\n\t" + d10 + "\n"},
      {"name as long as width", {{"abc", VTBIT, 1, 0}}, 80, " ", " abc \n --- \n"},
      {"binary 255 is 512 wide",
       {{"b", VTBINARY, 255, 0}},
       1000,
       " ",
       " b" + blanks(511) + " \n " + rep('-', 512) + " \n"},
      {"heading wider than 512",
       {{"c", VTCHAR, 600, 0}},
       1000,
       " ",
       " c" + blanks(599) + " \n " + rep('-', 600) + " \n"},
      {"wide column after a break stays alone",
       {kId, {"c", VTCHAR, 30, 0}, kName},
       20,
       " ",
       " id" + blanks(9) + "\n\t c" + blanks(29) + "\n\t name" + blanks(6) + " \n" + " " + d11 +
           " \n\t" + rep('-', 30) + " \n\t" + d10 + " \n"},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    prtest::Table t;
    for (const Col& col : c.cols) t.column(col.name, col.type, col.length, col.status);
    vtColWidth = c.lineWidth;
    std::strcpy(vtSeparator, c.separator);
    int result = -1;
    vtprocess* p = t.proc();
    EXPECT_EQ(prtest::capture([&] { result = quarnPrhead(p); }), c.expected);
    // The result is 1 even for the empty column list, which prints nothing.
    EXPECT_EQ(result, 1);
  }
}

// The line string goes out whole once per position and is not cut to the width, so ab under the 11
// positions of id gives 22 characters.
TEST_F(HeadingTest, UnderlineTakesTheLineCharacter) {
  prtest::Table t;
  t.column("id", VTINT, 4);
  vtprocess* p = t.proc();
  EXPECT_EQ(prtest::capture([&] { quarnPrhdline(p, "="); }), " " + rep('=', 11) + " \n");
  EXPECT_EQ(prtest::capture([&] { quarnPrhdline(p, "ab"); }), " ababababababababababab \n");
}

// position is read only when after is set; returned stays 0 in those cases because nothing is
// stored in it.
struct TabCase {
  const char* what;
  std::vector<Col> cols;
  std::int32_t lineWidth;
  bool after;  // TabAfterColumn instead of TabToColumn
  std::int16_t column;
  std::int32_t position;  // TabAfterColumn's start
  std::string expected;
  std::int32_t returned;  // TabToColumn's result
};

// TabToColumn writes blanks only up to the last break and returns how many are still owed before
// the column. For name and id at line width 20, name makes 11 and id would make 23, so 11 blanks
// and a break go out; counting restarts at 8 for the tab, and id's 12 make 20.
TEST_F(HeadingTest, LeadInAndTail) {
  const Col kFive{"f", VTCHAR, 5, 0};
  const Col kHidden{"h", VTCHAR, 7, VTCOLHIDDEN};
  // TabAfterColumn writes its blanks itself. From position 19 at line width 20 both int columns
  // break, each with 20 blanks. Hidden columns count in both functions, so the hidden char(7) adds
  // 8.
  const TabCase cases[] = {
      {"to column 0", {kId, kName}, 80, false, 0, 0, "", 0},
      {"to column 1", {kName, kId}, 80, false, 1, 0, "", 11},
      {"to column 2", {kName, kId, kFive}, 80, false, 2, 0, "", 23},
      {"to column 2 after a break", {kName, kId, kFive}, 20, false, 2, 0, blanks(11) + "\n\t", 20},
      {"hidden columns count", {kHidden, kId}, 80, false, 1, 0, "", 8},
      {"width 0 breaks each",
       {kName, kId, kFive},
       0,
       false,
       2,
       0,
       "\n\t" + blanks(19) + "\n\t",
       20},
      {"after the last column", {kName, kId}, 80, true, 1, 23, "", 0},
      {"after column 0", {kName, kId}, 80, true, 0, 11, blanks(12), 0},
      {"after column 0, break", {kName, kId}, 20, true, 0, 11, "\n\t" + blanks(20), 0},
      {"after, hidden counted", {kName, kHidden, kFive}, 80, true, 0, 11, blanks(14), 0},
      {"after, two breaks",
       {kName, kId, kId},
       20,
       true,
       0,
       19,
       "\n\t" + blanks(20) + "\n\t" + blanks(20),
       0},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.what);
    prtest::Table t;
    for (const Col& col : c.cols) t.column(col.name, col.type, col.length, col.status);
    vtColWidth = c.lineWidth;
    vtprocess* p = t.proc();
    std::int32_t returned = 0;
    const std::string out = prtest::capture([&] {
      if (c.after) {
        TabAfterColumn(p, c.column, c.position);
      } else {
        returned = TabToColumn(p, c.column);
      }
    });
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(returned, c.returned);
  }
}

}  // namespace
