// display_width_test.cpp: the fill counts screen columns. Texts of accented, CJK, emoji
// and combining characters, as a value, a column name and a compute value (and compute
// heading), line up as an ASCII text of the same width does, at every position and on
// every line, wrapped or not; invalid UTF-8 keeps the byte rules and printable ASCII is
// unchanged. Widths are measured with the tests' own count (textcols.h).
#include <vector>

#include "prfixture.h"
#include "textcols.h"

namespace {

using prtest::raw;
using qtest::screenColumns;

class DisplayWidthTest : public prtest::PrTest {};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// Screen columns of each '|' of a line, and the line's own width.
std::vector<std::size_t> layoutOf(const std::string& line) {
  std::vector<std::size_t> out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '|') out.push_back(column);
    column = screenColumns(line.substr(0, i + 1));
  }
  out.push_back(screenColumns(line));
  return out;
}

// A result of the text as the name of a varchar(24) column, its value and the value and
// name of a max over it, then an int column; the whole row loop's output.
std::string print(const std::string& text) {
  prtest::Table t;
  t.column(text, VTVARCHAR, 24);
  t.column("n", VTINT, 4);
  t.clause(0, {{text, VTVARCHAR, 24, VTAOPMAX, 1}});
  std::int32_t result = 0;
  const std::string out =
      prtest::runRows(t,
                      {{VTREGROW, {prtest::val(text), prtest::val(raw<std::int32_t>(7))}},
                       {1, {prtest::val(text)}}},
                      &result);
  EXPECT_EQ(result, VTNOMOREROWS);
  return out;
}

TEST_F(DisplayWidthTest, TextsLineUpAsAnAsciiTextOfTheirWidth) {
  const struct {
    const char* name;
    std::string text;
    std::size_t columns;  // as a terminal shows it
  } cases[] = {
      {"ascii", "plain text", 10},
      {"accents", "Caf\xc3\xa9 cr\xc3\xa8me", 10},
      {"cjk",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88", 14},
      {"emoji", "emoji \xf0\x9f\x98\x80\xf0\x9f\x8e\x89", 10},
      {"combining accent", "Cafe\xcc\x81 noir", 9},
      {"invalid utf-8: bytes", "Caf\xe9 cr\xe8me \xc3", 12},
  };
  for (const std::int32_t lineWidth : {80, 30}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", line width " + std::to_string(lineWidth));
      ASSERT_EQ(screenColumns(c.text), c.columns);
      vtColWidth = lineWidth;
      std::strcpy(vtSeparator, "|");
      const std::string out = print(c.text);
      const std::string ascii = print(std::string(c.columns, 'x'));
      EXPECT_NE(out.find("|" + c.text), std::string::npos) << out;
      const std::vector<std::string> got = lines(out), want = lines(ascii);
      ASSERT_EQ(got.size(), want.size()) << out;
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(layoutOf(got[i]), layoutOf(want[i])) << "line " << i << ":\n" << out << ascii;
    }
  }
}

// Printable ASCII keeps its output to the byte.
TEST_F(DisplayWidthTest, AsciiIsUnchanged) {
  std::strcpy(vtSeparator, "|");
  const std::string n7 = std::string(10, ' ') + "7";
  const std::string expected = "|plain text" + prtest::blanks(14) + "|n" + prtest::blanks(10) +
                               "|\n" + "|" + prtest::rep('-', 24) + "|" + prtest::rep('-', 11) +
                               "|\n" + "|plain text" + prtest::blanks(14) + "|" + n7 + "|\n" +
                               " plain text" + prtest::blanks(14) + prtest::blanks(12) + "\n" +
                               " " + prtest::rep('=', 24) + prtest::blanks(12) + "\n" +
                               "|plain text" + prtest::blanks(14) + prtest::blanks(12) + "\n";
  EXPECT_EQ(print("plain text"), expected);
}

}  // namespace
