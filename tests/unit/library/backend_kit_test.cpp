// backend_kit_test.cpp: the policy the backends share: where the read-ahead stops, how
// column lengths follow from the read-ahead values (NULLs among them), the conversion
// messages and the once-per-column rule, and the statement kind by the scanner.
#include "backend_kit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vtlib::ColumnDesc;
using vtlib::Dialect;
using vtlib::LengthRule;

// The 10-byte rows keep the byte total near 10,000, far below the byte cap, so only the row count
// can fill the limit here: 999 rows leave it open and the 1000th closes it.
TEST(BackendKitReadAhead, StopsAtTheRowLimit) {
  vtlib::ReadAheadLimit limit;
  for (int r = 0; r < vtlib::kReadAheadRows - 1; ++r) limit.addRow(10);
  EXPECT_FALSE(limit.full());
  limit.addRow(10);
  EXPECT_TRUE(limit.full());
  EXPECT_EQ(limit.rows(), 1000);
}

// One row of 67,108,863 bytes leaves the limit open; a single byte more brings the total to
// exactly 64 MiB, and that already counts as full. The count of only 2 rows shows that the row
// limit plays no part.
TEST(BackendKitReadAhead, StopsEarlyAtTheByteCap) {
  vtlib::ReadAheadLimit limit;
  limit.addRow(vtlib::kReadAheadBytes - 1);
  EXPECT_FALSE(limit.full());
  limit.addRow(1);
  EXPECT_TRUE(limit.full());
  EXPECT_EQ(limit.rows(), 2);
  EXPECT_EQ(vtlib::kReadAheadBytes, std::size_t{64} * 1024 * 1024);
}

// Under kLongest the result is the greatest of the described length, the longest value and, once a
// NULL was added, 4: described 1 with a value of 9 and a NULL gives 9, but with a value of 1 and a
// NULL it gives 4. Under kIntFits the values 4 and 8 give 8, while zeros leave the described 4.
// kFixed keeps what was described.
TEST(BackendKitColumnSizer, EachRuleSettlesTheLength) {
  struct Case {
    const char* name;
    LengthRule rule;
    std::int32_t described;
    std::vector<std::int32_t> values;
    std::int32_t expected;
    bool sawNull = false;  // one more read-ahead value, a NULL
  };
  const Case cases[] = {
      {"fixed ignores values", LengthRule::kFixed, 8, {30}, 8},
      {"int fits in 4", LengthRule::kIntFits, 4, {4, 0, 4}, 4},
      {"int needs 8", LengthRule::kIntFits, 4, {4, 8}, 8},
      {"int all NULL", LengthRule::kIntFits, 4, {0, 0}, 4},
      {"longest value", LengthRule::kLongest, 1, {3, 17, 5}, 17},
      {"minimum kept", LengthRule::kLongest, 4, {1, 2}, 4},
      {"no rows", LengthRule::kLongest, 1, {}, 1},
      {"empty values only", LengthRule::kLongest, 1, {0, 0}, 1},
      {"NULL raises a short column to 4", LengthRule::kLongest, 1, {1}, 4, true},
      {"NULL alone", LengthRule::kLongest, 1, {}, 4, true},
      {"NULL under a longer value", LengthRule::kLongest, 1, {9}, 9, true},
      {"NULL leaves a fixed column", LengthRule::kFixed, 2, {}, 2, true},
      {"NULL leaves an int column", LengthRule::kIntFits, 4, {}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed neighbour shows that each column is settled on its own.
    vtlib::ColumnSizer sizer({LengthRule::kFixed, c.rule});
    EXPECT_FALSE(sizer.needsValues(0));
    EXPECT_EQ(sizer.needsValues(1), c.rule != LengthRule::kFixed);
    for (std::int32_t v : c.values) {
      // 99 is far above the neighbour's described 4, so a value that reached a fixed column, or
      // the wrong column, would show in the length checks below.
      sizer.addValue(0, 99);
      sizer.addValue(1, v);
    }
    if (c.sawNull) sizer.addNull(1);
    // The second column is a VTVARCHAR in every case, under kIntFits too, so the expected length
    // rests on the rule given to the sizer and not on the column's type.
    std::vector<ColumnDesc> columns{{"a", VTINTN, 4}, {"b", VTVARCHAR, c.described}};
    sizer.apply(columns);
    EXPECT_EQ(columns[0].length, 4);
    EXPECT_EQ(columns[1].length, c.expected);
  }
}

// Character values are sized by the screen columns they take when they are valid
// UTF-8; invalid text and every other type count bytes.
TEST(BackendKitColumnSizer, CharacterValuesCountScreenColumns) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::vector<std::string> values;
    std::int32_t expected;
  };
  // The byte counts differ from the columns where it matters: the accented text has 12 bytes but
  // 10 columns, and the three CJK characters have 9 bytes but 6 columns. The emoji takes 2, the o
  // 1 and the combining accent 0, which makes 3. The binary case holds two CJK characters that
  // would take 4 columns as text, yet its 6 bytes count.
  const Case cases[] = {
      {"ascii", VTVARCHAR, {"abc", "plain text"}, 10},
      {"accents", VTVARCHAR, {"Caf\xc3\xa9 cr\xc3\xa8me"}, 10},
      {"cjk: two columns each", VTCHAR, {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"}, 6},
      {"emoji and a combining accent", VTVARCHAR, {"\xf0\x9f\x98\x80o\xcc\x81", "ab"}, 3},
      {"invalid UTF-8: bytes", VTVARCHAR, {"Caf\xe9 \xc3"}, 6},
      {"binary: bytes", VTVARBINARY, {"\xe6\x97\xa5\xe6\x9c\xac"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtlib::ColumnSizer sizer({LengthRule::kLongest});
    for (const std::string& v : c.values) {
      sizer.addValue(0, c.type, reinterpret_cast<const unsigned char*>(v.data()),
                     static_cast<std::int32_t>(v.size()));
    }
    // Unlike addNull, this call does not raise the column to 4: the emoji case still expects 3
    // after it.
    sizer.addValue(0, c.type, nullptr, 0);  // a NULL counts for nothing
    std::vector<ColumnDesc> columns{{"a", c.type, 1}};
    sizer.apply(columns);
    EXPECT_EQ(columns[0].length, c.expected);
  }
}

TEST(BackendKitConversion, MessageNamesTheColumnAndItsType) {
  const vtlib::Message m = vtlib::conversionFailedMessage(ColumnDesc{"price", VTMONEY, 8});
  EXPECT_EQ(m.number, 10100);
  EXPECT_EQ(m.level, 10);
  EXPECT_EQ(m.state, 1);
  EXPECT_EQ(m.text, "A value of column 'price' cannot be converted to money; it is shown as NULL.");
  // For VTCHAR the message falls back to "its type" where VTMONEY gave a type name, so both
  // wordings are pinned here.
  EXPECT_EQ(vtlib::conversionFailedMessage(ColumnDesc{"t", VTCHAR, 3}).text,
            "A value of column 't' cannot be converted to its type; it is shown as NULL.");
}

// Here the caller passes the type's name as text instead of a column description. The count picks
// the grammar: 3 gives "values" and "were", 1 gives "value" and "was".
TEST(BackendKitConversion, CountMessageNamesColumnTypeAndCount) {
  const vtlib::Message m = vtlib::conversionCountMessage("n", "int", 3);
  EXPECT_EQ(m.number, 10100);
  EXPECT_EQ(m.level, 10);
  EXPECT_EQ(m.state, 1);
  EXPECT_EQ(m.text, "3 values of column 'n' could not be converted to int and were shown as NULL");
  EXPECT_EQ(vtlib::conversionCountMessage("price", "money", 1).text,
            "1 value of column 'price' could not be converted to money and was shown as NULL");
}

TEST(BackendKitConversion, ReportsEachColumnOncePerStatement) {
  vtlib::ConversionReports reports;
  // The argument is the number of columns, so 0 and 1 are the valid indexes here. Column 1 is
  // asked first and twice, which shows that its report does not use up the one of column 0.
  reports.reset(2);
  EXPECT_TRUE(reports.first(1));
  EXPECT_FALSE(reports.first(1));
  EXPECT_TRUE(reports.first(0));
  reports.reset(2);  // the next statement reports again
  EXPECT_TRUE(reports.first(1));
}

TEST(BackendKitStatementKind, ByLeadingVerbAndReturning) {
  struct Case {
    const char* text;
    Dialect dialect;
    bool changes;
    bool returns;
  };
  // The two flags are independent: a plain insert only changes rows, a select only returns them,
  // an update with returning does both, and create, begin or an empty text does neither. Leading
  // comments and parentheses are passed over to find the verb, and after a with clause the main
  // statement decides. The word returning inside a quoted or dollar-quoted string must not count,
  // which a plain text search would get wrong.
  const Case cases[] = {
      {"select 1", Dialect::kSqlite, false, true},
      {"  -- note\n/* c */ SELECT 1", Dialect::kPostgres, false, true},
      {"((select 1)) union select 2", Dialect::kPostgres, false, true},
      {"values (1)", Dialect::kPostgres, false, true},
      {"table t", Dialect::kPostgres, false, true},
      {"show work_mem", Dialect::kPostgres, false, true},
      {"fetch all from c", Dialect::kPostgres, false, true},
      {"explain select 1", Dialect::kPostgres, false, true},
      {"with x as (select 1) select * from x", Dialect::kPostgres, false, true},
      {"with x as (select 1) delete from t", Dialect::kPostgres, true, false},
      {"insert into t values (1)", Dialect::kSqlite, true, false},
      {"update t set a = 1 returning a", Dialect::kPostgres, true, true},
      {"DELETE FROM t RETURNING *", Dialect::kSqlite, true, true},
      {"replace into t values (1)", Dialect::kSqlite, true, false},
      {"insert into t values ('returning')", Dialect::kPostgres, true, false},
      {"insert into t values ($$ returning $$)", Dialect::kPostgres, true, false},
      {"create table t (a int)", Dialect::kSqlite, false, false},
      {"begin", Dialect::kPostgres, false, false},
      {"/* select */ commit", Dialect::kPostgres, false, false},
      {"", Dialect::kSqlite, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const vtlib::StatementKind kind = vtlib::statementKind(c.text, c.dialect);
    EXPECT_EQ(kind.changesRows, c.changes);
    EXPECT_EQ(kind.returnsRows, c.returns);
  }
}

}  // namespace
