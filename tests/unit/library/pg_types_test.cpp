// pg_types_test.cpp: the PostgreSQL backend's pure conversions: SQLSTATE numbers and
// severity levels, money texts in several locales' layouts, and bytea text forms.
#include "pg/pg_types.h"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pg/pg_messages.h"
#include "vt.h"

namespace {

// Five decimal digits give 100000 plus their value, so "23505" becomes 123505 and such numbers end
// at 199999. A code with a letter is read in base 36 from 200000 up: "42P01" has the digits 4, 2,
// 25, 0, 1, which make 6844177, hence 7044177. Letter case makes no difference, and a null or a
// code of the wrong length counts as "00000".
TEST(PgMessages, SqlstateNumbersAreStableDistinctAndClearOfReservedNumbers) {
  struct Case {
    const char* state;
    std::int32_t number;
  };
  const Case cases[] = {
      {"00000", 100000},
      {"01000", 101000},
      {"23505", 123505},
      {"22012", 122012},
      {"05701", 105701},
      {"42P01", 200000 + ((((4 * 36) + 2) * 36 + 25) * 36 + 0) * 36 + 1},
      {"42p01", 200000 + ((((4 * 36) + 2) * 36 + 25) * 36 + 0) * 36 + 1},
      {"ZZZZZ", 200000 + 60466175},
      {nullptr, 100000},
      {"123", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "(null)");
    EXPECT_EQ(pgMessageNumber(c.state), c.number);
  }
  // Codes that a base-10 reading would confuse stay apart.
  std::set<std::int32_t> seen;
  // "00010" and "0000A" both have the value 10 in their own base; the two starting points keep
  // them apart as 100010 and 200010.
  for (const char* s : {"10000", "0A000", "00010", "0000A", "57P01", "57P02", "57014", "XX000"}) {
    std::int32_t n = pgMessageNumber(s);
    EXPECT_GT(n, 0) << s;
    EXPECT_NE(n, 5701);
    EXPECT_NE(n, 5703);
    // The insert reports false for a number already in the set, so a collision names the later
    // code.
    EXPECT_TRUE(seen.insert(n).second) << s;
  }
}

TEST(PgMessages, LevelsBySeverity) {
  struct Case {
    const char* sev;
    int level;
  };
  // The fallback 7 is no severity's own level here, so getting it back proves that an unknown or
  // null severity took the caller's default.
  const Case cases[] = {{"ERROR", 16}, {"FATAL", 20}, {"PANIC", 21}, {"WARNING", 10},
                        {"NOTICE", 0}, {"INFO", 0},   {"LOG", 0},    {"DEBUG1", 0},
                        {"DEBUG5", 0}, {"BOGUS", 7},  {nullptr, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sev ? c.sev : "(null)");
    EXPECT_EQ(pgMessageLevel(c.sev, 7), c.level);
  }
}

TEST(PgMessages, PositionsCountCharactersAndBecomeByteOffsets) {
  // Positions count from 1, offsets from 0. The quote ends at byte 7, so é is position 9 at offset
  // 8 and € is position 10 at offset 10; the comma's successor, position 13, is then at 15, or at
  // 12 when bytes are counted. One past the end is still valid (17 gives 19, the text's length);
  // anything further, below 1 or not wholly a number gives -1.
  const std::string text = "select '\xC3\xA9\xE2\x82\xAC', nme";  // é (2 bytes), € (3 bytes)
  struct Case {
    const char* position;
    bool utf8;
    std::int32_t offset;
  } cases[] = {
      {"1", true, 0},   {"9", true, 8},   {"10", true, 10},  {"13", true, 15},  {"16", true, 18},
      {"17", true, 19}, {"18", true, -1}, {"13", false, 12}, {"20", false, 19}, {"21", false, -1},
      {"0", true, -1},  {"-2", true, -1}, {"3x", true, -1},  {"", true, -1},    {nullptr, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.position ? c.position : "(null)") + (c.utf8 ? " utf8" : ""));
    EXPECT_EQ(pgBytePosition(text, c.position, c.utf8), c.offset);
  }
}

TEST(PgTypes, MoneyTextsInCommonLayouts) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  };
  // Values are in ten-thousandths: "$12.3" gives 123000. In "JPY 1,234" the comma groups digits,
  // while in "1.234,56 EUR" it marks the decimals.
  const Case cases[] = {
      {"$1,234.56", true, 12345600},
      {"-$1,234.56", true, -12345600},
      {"($0.05)", true, -500},
      {"$0.00", true, 0},
      {"1.234,56 EUR", true, 12345600},
      {"JPY 1,234", true, 12340000},
      {"$12.3", true, 123000},
      {"-$0.01", true, -100},
      {"nothing", false, 0},
      // The library's money form ends at 2^63 ten-thousandths; the server's at 2^63 cents.
      {"$922,337,203,685,477.58", true, 9223372036854775800},
      {"-$922,337,203,685,477.58", true, -9223372036854775800},
      {"$922,337,203,685,477.59", false, 0},
      {"$92,233,720,368,547,758.07", false, 0},
      {"-$92,233,720,368,547,758.08", false, 0},
      {"$9,223,372,036,854,775,807.00", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t v = 0;
    EXPECT_EQ(pgParseMoney(c.text, static_cast<int>(std::strlen(c.text)), v), c.ok);
    // The value is compared only after a success; what a refused text leaves in it is not fixed
    // here.
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Money shown as numeric text keeps every value of the server's range exactly.
TEST(PgTypes, MoneyAsNumericTextKeepsTheWholeRange) {
  struct Case {
    const char* text;
    const char* numeric;
  };
  const Case cases[] = {
      {"-$92,233,720,368,547,758.08", "-92233720368547758.08"},
      {"$92,233,720,368,547,758.07", "92233720368547758.07"},
      {"$0.00", "0.00"},
      {"-$0.01", "-0.01"},
      {"($0.05)", "-0.05"},
      {"1.234,56 EUR", "1234.56"},
      {"JPY 1,234", "1234"},
  };
  // One string serves all cases and both calls, so each conversion has to replace the earlier text
  // instead of appending to it.
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(pgMoneyNumericText(c.text, static_cast<int>(std::strlen(c.text)), out));
    EXPECT_EQ(out, c.numeric);
    ASSERT_TRUE(pgCellValue(kPgMoneyAsNumeric, c.text, static_cast<int>(std::strlen(c.text)), out));
    EXPECT_EQ(out, c.numeric);
  }
  // A currency sign without digits is refused, not read as zero.
  EXPECT_FALSE(pgMoneyNumericText("$", 1, out));
}

TEST(PgTypes, ByteaTextForms) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  // After \x come pairs of hex digits, so an odd count or a non-hex digit fails. Otherwise a
  // doubled backslash is one byte and a backslash with three octal digits is another: the fifth
  // text decodes to a, b, backslash, c and 1. Expected bytes holding a zero need their explicit
  // length.
  const Case cases[] = {
      {"\\x", true, ""},
      {"\\x00ff41", true,
       std::string("\0\xff"
                   "A",
                   3)},
      {"\\x0", false, ""},
      {"\\xzz", false, ""},
      {"ab\\\\c\\001", true, std::string("ab\\c\1", 5)},
      {"\\9", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_EQ(pgDecodeBytea(c.text, static_cast<int>(std::strlen(c.text)), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    }
  }
}

TEST(PgTypes, EmptyValuesStayEmpty) {
  // The cell points at `out` even when it is empty, which tells it from a NULL; earlier
  // values in `out` must not leak into an empty one.
  std::string out = "left over";
  ASSERT_TRUE(pgCellValue(VTVARCHAR, "", 0, out));
  EXPECT_EQ(out, "");
  out = "left over";
  ASSERT_TRUE(pgCellValue(VTVARBINARY, "\\x", 2, out));
  EXPECT_EQ(out, "");
  // 99999999999 exceeds the 32-bit maximum of 2147483647, so the cell is refused rather than
  // wrapped or cut.
  EXPECT_FALSE(pgCellValue(VTINT, "99999999999", 11, out));
  EXPECT_FALSE(pgCellValue(VTBIT, "x", 1, out));
}

}  // namespace
