// error_context_test.cpp: the context lines after a message that names a position: the
// line trimmed around the caret to fit 70 bytes, the caret's screen column over tabs,
// UTF-8 (wide characters too) and bytes that are not text, the "LINE n (file:m): "
// prefix with a long name shortened, the line that holds an offset, and the origins of
// batch lines.
#include "error_context.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using vtlib::caretLines;
using vtlib::kContextWidth;

// The caret's column in the second line.
std::size_t caretColumn(const std::string& caret) { return caret.find('^'); }

TEST(ErrorContext, CaretLinesFitTheWidthAndPointAtThePosition) {
  const std::string longLine =
      "select alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa, lambda, mu "
      "from greek where nme = 1";  // 108 bytes
  struct Case {
    const char* name;
    std::string line;
    std::size_t column;
    std::string first;  // after the prefix "LINE 2: "
    std::size_t caret;  // column of '^' in the second line
  } cases[] = {
      {"short line", "  nme", 2, "  nme", 10},
      {"caret after the end", "select 1 +", 10, "select 1 +", 18},
      {"tab shows as one blank", "\tselect\tnme", 8, " select nme", 16},
      {"other control characters too",
       "a\rb\x01"
       "c",
       4, "a b c", 12},
      {"UTF-8 counts one column a character", "select '\xC3\xA9\xC3\xA9', nme", 15,
       "select '\xC3\xA9\xC3\xA9', nme", 21},
      {"invalid bytes show as ?", "x\xFF\xC3 nme", 4, "x?? nme", 12},
      {"a wide character takes two columns", "select '\xE6\xBC\xA2\xE5\xAD\x97', nme", 17,
       "select '\xE6\xBC\xA2\xE5\xAD\x97', nme", 23},
      {"long line, caret near the start", longLine, 7, longLine.substr(0, 70 - 8 - 3) + "...", 15},
      {"long line, caret at the end", longLine, longLine.size(),
       "..." + longLine.substr(longLine.size() - (70 - 8 - 3 - 1)), 70 - 1},
      {"long line, caret near the end", longLine, longLine.find("nme"),
       "..." + longLine.substr(longLine.size() - (70 - 8 - 3)),
       8 + 3 + (longLine.find("nme") - (longLine.size() - (70 - 8 - 3)))},
      {"long line, caret in the middle", longLine + longLine, longLine.size() + 7,
       "..." + (longLine + longLine).substr(longLine.size() + 7 - 28, 56) + "...", 8 + 3 + 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [first, second] = caretLines("LINE 2: ", c.line, c.column);
    EXPECT_EQ(first, "LINE 2: " + c.first);
    EXPECT_EQ(caretColumn(second), c.caret);
    EXPECT_EQ(second, std::string(c.caret, ' ') + "^");
    EXPECT_LE(first.size(), kContextWidth);
    EXPECT_LE(second.size(), kContextWidth);
  }
}

TEST(ErrorContext, EveryPositionOfALongLineFitsAndShowsItsCharacter) {
  std::string line;
  for (int i = 0; line.size() < 300; ++i) line += "w" + std::to_string(i) + " ";
  for (const std::string prefix : {"LINE 1: ", "LINE 12 (some/file.sql:345): ", "QUERY: "}) {
    for (std::size_t column = 0; column <= line.size(); ++column) {
      SCOPED_TRACE(prefix + std::to_string(column));
      auto [first, second] = caretLines(prefix, line, column);
      ASSERT_LE(first.size(), kContextWidth);
      ASSERT_LE(second.size(), kContextWidth);
      const std::size_t at = caretColumn(second);
      if (column < line.size()) {
        ASSERT_LT(at, first.size());
        EXPECT_EQ(first[at], line[column]);
      } else {
        EXPECT_EQ(at, first.size());
      }
    }
  }
}

TEST(ErrorContext, LinePrefixNamesTheScriptAndShortensALongName) {
  const std::string shortName = "file.sql";
  EXPECT_EQ(vtlib::linePrefix(3, nullptr, 0, 10), "LINE 3: ");
  EXPECT_EQ(vtlib::linePrefix(3, &shortName, 57, 10), "LINE 3 (file.sql:57): ");
  const std::string longName =
      "/home/someone/projects/with/a/deep/tree/of/folders/and/scripts/file.sql";
  // A short line leaves the name more room than a long one, and the end of the name stays.
  const std::string forShort = vtlib::linePrefix(3, &longName, 57, 6);
  const std::string forLong = vtlib::linePrefix(3, &longName, 57, 200);
  EXPECT_EQ(forShort.size(), kContextWidth - 6);
  EXPECT_EQ(forLong.size(), kContextWidth - 30);
  for (const std::string& p : {forShort, forLong}) {
    EXPECT_EQ(p.substr(0, 11), "LINE 3 (...");
    EXPECT_EQ(p.substr(p.size() - 15), "/file.sql:57): ");
  }
  // A name that fits is left whole.
  const std::string fits = "/home/someone/file.sql";
  EXPECT_EQ(vtlib::linePrefix(3, &fits, 1, 200), "LINE 3 (/home/someone/file.sql:1): ");
}

TEST(ErrorContext, LineOfAnOffset) {
  const std::string text = "select 1;\nselect\n  nme\n";
  struct Case {
    std::size_t offset, index, begin, end;
  } cases[] = {{0, 0, 0, 9}, {9, 0, 0, 9}, {10, 1, 10, 16}, {19, 2, 17, 22}, {23, 3, 23, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const vtlib::TextLine line = vtlib::lineOf(text, c.offset);
    EXPECT_EQ(line.index, c.index);
    EXPECT_EQ(line.begin, c.begin);
    EXPECT_EQ(line.end, c.end);
  }
}

TEST(ErrorContext, OriginsAreRunsOfScriptLines) {
  vtlib::LineOrigins origins;
  // Batch lines 0 and 1 typed; 2-4 from a.sql lines 7-9; 5 from b.sql line 1; 6-7 from
  // a.sql again, lines 1-2.
  for (std::size_t l = 2; l <= 4; ++l) origins.add(l, "a.sql", static_cast<std::int32_t>(l + 5));
  origins.add(5, "b.sql", 1);
  origins.add(6, "a.sql", 1);
  origins.add(7, "a.sql", 2);
  struct Case {
    std::size_t line;
    const char* name;  // null: none
    std::int32_t scriptLine;
  } cases[] = {{0, nullptr, 0}, {1, nullptr, 0}, {2, "a.sql", 7}, {4, "a.sql", 9},
               {5, "b.sql", 1}, {6, "a.sql", 1}, {7, "a.sql", 2}, {8, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string name;
    std::int32_t scriptLine = 0;
    ASSERT_EQ(origins.find(c.line, name, scriptLine), c.name != nullptr);
    if (c.name == nullptr) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(scriptLine, c.scriptLine);
  }
  origins.clear();
  std::string name;
  std::int32_t scriptLine = 0;
  EXPECT_FALSE(origins.find(2, name, scriptLine));
}

}  // namespace
