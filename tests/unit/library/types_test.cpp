// types_test.cpp: what the formatting sees of each declared type of the embedded
// database: type code, length and cell bytes, read-ahead sizing, empty values, NULLs,
// conversion failures and the text and image size options.
#include <cstring>

#include "bytes.h"
#include "vt_fixture.h"

namespace vttest {
namespace {

struct TypeCase {
  const char* declared;  // column type in "create table"; "" = select an expression
  const char* value;     // SQL literal
  int code;
  std::int32_t length;
  std::string bytes;  // the cell's bytes (for text and image: the value's)
};

using qtest::raw;  // a value's native-order bytes
std::string raw(const char* s, std::size_t n) { return std::string(s, n); }

const TypeCase kTypeCases[] = {
    {"tinyint", "200", VTTINYINT, 1, "\xc8"},
    {"smallint", "-2", VTSMALLINT, 2, raw<std::int16_t>(-2)},
    {"int", "7", VTINTN, 4, raw<std::int32_t>(7)},
    {"int", "5000000000", VTINTN, 8, raw<std::int64_t>(5000000000)},
    {"integer", "'12'", VTINTN, 4, raw<std::int32_t>(12)},
    {"unsigned big int", "-3", VTINTN, 4, raw<std::int32_t>(-3)},
    {"bigint", "3", VTINTN, 8, raw<std::int32_t>(3)},
    {"real", "1.5", VTFLOAT, 8, raw<double>(1.5)},
    {"float", "2", VTFLOAT, 8, raw<double>(2.0)},
    {"double", "0.25", VTFLOAT, 8, raw<double>(0.25)},
    {"money", "12.34567", VTMONEY, 8, raw<std::int64_t>(123457)},
    {"money", "'-1.00005'", VTMONEY, 8, raw<std::int64_t>(-10001)},
    {"money", "5", VTMONEY, 8, raw<std::int64_t>(50000)},
    {"smallmoney", "2.5", VTSMALLMONEY, 4, raw<std::int32_t>(25000)},
    {"datetime", "'2024-02-29 13:45:30'", VTDATETIME, 8, raw<std::int64_t>(1709214330)},
    {"datetime", "'2024-02-29 13:45:30.000'", VTDATETIME, 8, raw<std::int64_t>(1709214330)},
    // A datetime its form cannot hold exactly is never rounded: the engine's text.
    {"datetime", "'2024-02-29T13:45:29.6'", VTVARCHAR, 21, "2024-02-29T13:45:29.6"},
    {"datetime", "'2024-02-29 13:45:29.0001'", VTVARCHAR, 24, "2024-02-29 13:45:29.0001"},
    {"datetime", "'2024-02-29 14:45:30+01:00'", VTDATETIME, 8, raw<std::int64_t>(1709214330)},
    {"datetime", "'1969-12-31 23:59:59'", VTDATETIME, 8, raw<std::int64_t>(-1)},
    {"datetime", "86400", VTDATETIME, 8, raw<std::int64_t>(86400)},
    {"datetime", "3093527980799", VTDATETIME, 8, raw<std::int64_t>(3093527980799)},  // 99999
    {"datetime", "-377705116800", VTDATETIME, 8, raw<std::int64_t>(-377705116800)},  // -9999
    {"datetime", "3093527980800", VTVARCHAR, 13, "3093527980800"},  // beyond: as stored
    {"datetime", "-377705116801", VTVARCHAR, 13, "-377705116801"},
    {"datetime", "julianday('2020-01-01')", VTDATETIME, 8, raw<std::int64_t>(1577836800)},
    {"datetime", "julianday('1969-12-31 23:59:59')", VTDATETIME, 8, raw<std::int64_t>(-1)},
    {"datetime", "julianday('2020-01-01 00:00:00.5')", VTVARCHAR, 16, "2458849.50000579"},
    {"smalldatetime", "julianday('2000-01-01 12:01')", VTSMALLDATETIME, 4,
     raw<std::int32_t>(15778801)},
    {"smalldatetime", "'2000-01-01 12:00:00.000'", VTSMALLDATETIME, 4, raw<std::int32_t>(15778800)},
    {"smalldatetime", "'2000-01-01T12:00Z'", VTSMALLDATETIME, 4, raw<std::int32_t>(15778800)},
    {"smalldatetime", "120", VTSMALLDATETIME, 4, raw<std::int32_t>(2)},
    {"smalldatetime", "julianday('2000-01-01 12:00:30')", VTVARCHAR, 16, "2451545.00034722"},
    {"smalldatetime", "'2000-01-01 12:00:30'", VTVARCHAR, 19, "2000-01-01 12:00:30"},
    {"smalldatetime", "'2000-01-01 12:00:00.5'", VTVARCHAR, 21, "2000-01-01 12:00:00.5"},
    {"smalldatetime", "90", VTVARCHAR, 2, "90"},
    {"bit", "1", VTBIT, 1, raw("\x01", 1)},
    {"boolean", "0", VTBIT, 1, raw("\x00", 1)},
    {"bit", "'true'", VTBIT, 1, raw("\x01", 1)},
    {"char(10)", "'ab'", VTCHAR, 10, "ab"},
    {"nchar(3)", "'x'", VTCHAR, 3, "x"},
    {"varchar(20)", "'hello'", VTVARCHAR, 20, "hello"},
    {"nvarchar(5)", "42", VTVARCHAR, 5, "42"},
    {"VARCHAR", "'abc'", VTVARCHAR, 3, "abc"},
    {"text", "'long text'", VTVARCHAR, 9, "long text"},
    {"TEXT", "''", VTVARCHAR, 1, ""},
    {"ntext", "'n'", VTTEXT, sizeof(vttextvalue), "n"},
    {"clob", "'c'", VTVARCHAR, 1, "c"},
    {"nvarchar", "'abcd'", VTVARCHAR, 4, "abcd"},
    {"image", "x'0102'", VTIMAGE, sizeof(vttextvalue), "\x01\x02"},
    {"binary(4)", "x'aabb'", VTBINARY, 4, "\xaa\xbb"},
    {"varbinary(8)", "x'01'", VTVARBINARY, 8, "\x01"},
    {"varbinary", "x'0102'", VTVARBINARY, 2, "\x01\x02"},
    {"blob", "x'010203'", VTVARBINARY, 3, "\x01\x02\x03"},
    {"decimal(10,2)", "12.5", VTNUMERIC, 4, "12.5"},
    {"numeric", "123456.75", VTNUMERIC, 9, "123456.75"},
    {"numeric", "1", VTNUMERIC, 4, "1"},
    {"date", "'2024-01-02'", VTVARCHAR, 10, "2024-01-02"},
    {"timestamp", "20240102", VTVARCHAR, 8, "20240102"},
    {"", "1", VTINTN, 4, raw<std::int32_t>(1)},
    {"", "1.5", VTFLOAT, 8, raw<double>(1.5)},
    {"", "'abc'", VTVARCHAR, 3, "abc"},
    {"", "x'00ff'", VTVARBINARY, 2, raw("\x00\xff", 2)},
};

using VtTypesTest = VtTest;  // this file's suite of the shared fixture

TEST_F(VtTypesTest, EveryDeclaredTypeArrivesWithItsCodeLengthAndBytes) {
  for (const TypeCase& tc : kTypeCases) {
    SCOPED_TRACE(std::string(tc.declared) + " " + tc.value);
    std::string sql = *tc.declared == '\0' ? std::string("select ") + tc.value + " as c"
                                           : std::string("create table t (c ") + tc.declared +
                                                 "); insert into t values (" + tc.value +
                                                 "); select c from t; drop table t";
    std::vector<StatementRun> got = run(sql);
    const StatementRun* query = nullptr;
    for (const StatementRun& st : got)
      if (st.cmdRow == 1) query = &st;
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(query->columns.size(), 1u);
    EXPECT_EQ(std::string(query->columns[0].colname, query->columns[0].colnamelen), "c");
    EXPECT_EQ(query->columns[0].coltype, tc.code);
    EXPECT_EQ(query->columns[0].collength, tc.length);
    ASSERT_EQ(query->rows.size(), 1u);
    ASSERT_TRUE(query->rows[0][0].has_value());
    EXPECT_EQ(*query->rows[0][0], tc.bytes);
  }
  EXPECT_TRUE(messageTexts().empty());
}

TEST_F(VtTypesTest, NullsOfEveryTypeHaveDataLengthZero) {
  std::string create = "create table t (";
  std::string values;
  int n = 0;
  for (const TypeCase& tc : kTypeCases) {
    if (*tc.declared == '\0') continue;
    create += (n > 0 ? ", c" : "c") + std::to_string(n) + " " + tc.declared;
    values += n > 0 ? ", null" : "null";
    ++n;
  }
  run(create + "); insert into t values (" + values + ")");
  vtcmd(proc_, "select *, null as e from t");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  ASSERT_EQ(proc_->vtcolnum, n + 1);
  EXPECT_EQ(proc_->vtcolinfo[n]->coltype, VTVARCHAR);  // NULL throughout: varchar of 4
  EXPECT_EQ(proc_->vtcolinfo[n]->collength, 4);
  ASSERT_EQ(vtnextrow(proc_), VTREGROW);
  for (int c = 0; c <= n; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    EXPECT_EQ(proc_->vtrowdata[c]->vtdatalen, 0);
    std::uint8_t type = proc_->vtcolinfo[c]->coltype;
    if (type == VTTEXT || type == VTIMAGE) {  // a descriptor of length 0 even for NULL
      ASSERT_NE(proc_->vtrowdata[c]->vtdataptr, nullptr);
      EXPECT_EQ(reinterpret_cast<vttextvalue*>(proc_->vtrowdata[c]->vtdataptr)->textlen, 0);
    }
  }
  EXPECT_EQ(vtnextrow(proc_), VTNOMOREROWS);
}

TEST_F(VtTypesTest, EmptyValuesAreEmptyAndNotNull) {
  // An empty value has data length 0 and data; a NULL has none (the fixture tells them
  // apart by the data pointer). Both rows' cells must stay what they are.
  std::vector<StatementRun> got =
      run("create table t (a varchar(5), b char(2), c ntext, d blob, e image, f varchar, "
          "g text);"
          "insert into t values ('', '', '', x'', x'', '', '');"
          "insert into t values (null, null, null, null, null, null, null);"
          "select * from t");
  ASSERT_EQ(got.size(), 4u);
  ASSERT_EQ(got[3].rows.size(), 2u);
  for (std::size_t c = 0; c < 7; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    EXPECT_EQ(got[3].rows[0][c], std::string());
    EXPECT_EQ(got[3].rows[1][c], std::nullopt);
  }
  EXPECT_EQ(got[3].columns[5].collength, 4);  // sized from '' and NULL: "NULL" fits
}

TEST_F(VtTypesTest, ValueSizedColumnWithANullIsAtLeastFourLong) {
  std::vector<StatementRun> got =
      run("create table t (z varchar, y text, n numeric, b blob, k varchar(2));"
          "insert into t values ('x', 'ab', 1, x'01', 'a');"
          "insert into t values (null, null, null, null, null);"
          "select * from t; select z from t where z is not null");
  ASSERT_EQ(got.size(), 5u);
  const std::int32_t lengths[] = {4, 4, 4, 4, 2};  // a declared length stays
  for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(got[3].columns[c].collength, lengths[c]) << c;
  EXPECT_EQ(got[4].columns[0].collength, 1);  // no NULL read ahead: the value's length
}

TEST_F(VtTypesTest, ReadAheadSizesColumnsFromTheFirstThousandRows) {
  // 1000 short values read ahead, then a long one and a big integer beyond them.
  std::vector<StatementRun> got =
      run("create table t (i int, s varchar, n numeric);"
          "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000)"
          "  insert into t select x, 'ab', x from c;"
          "insert into t values (9000000000, 'much longer text', 123456789012);"
          "select i, s, n, s || '!' as e from t");
  ASSERT_EQ(got.size(), 4u);
  const StatementRun& q = got[3];
  ASSERT_EQ(q.columns.size(), 4u);
  EXPECT_EQ(q.columns[0].collength, 4);
  EXPECT_EQ(q.columns[1].collength, 2);
  EXPECT_EQ(q.columns[2].collength, 4);
  EXPECT_EQ(q.columns[3].coltype, VTVARCHAR);
  EXPECT_EQ(q.columns[3].collength, 3);
  ASSERT_EQ(q.rows.size(), 1001u);
  EXPECT_EQ(q.rows[1000][0], raw<std::int64_t>(9000000000));  // 8 bytes by its value
  EXPECT_EQ(q.rows[1000][1], "much longer text");             // never cut
  EXPECT_EQ(q.count, 1001);
}

// Character columns sized from their values count the screen columns of valid UTF-8;
// invalid text and binary values count bytes.
TEST_F(VtTypesTest, ReadAheadSizesCharacterColumnsInScreenColumns) {
  std::vector<StatementRun> got =
      run("select 'Caf\xc3\xa9 cr\xc3\xa8me' as a, 'x' || 'emoji \xf0\x9f\x98\x80' as b, "
          "cast(x'436166e9' as text) as c, x'e697a5e69cac' as d "
          "union all select '\xe6\x97\xa5\xe6\x9c\xac', 'e\xcc\x81', 'ab', x'00'");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].columns.size(), 4u);
  EXPECT_EQ(got[0].columns[0].collength, 10);  // 12 bytes
  EXPECT_EQ(got[0].columns[1].collength, 9);   // 11 bytes
  EXPECT_EQ(got[0].columns[2].collength, 4);   // not UTF-8: its 4 bytes
  EXPECT_EQ(got[0].columns[3].coltype, VTVARBINARY);
  EXPECT_EQ(got[0].columns[3].collength, 6);
}

TEST_F(VtTypesTest, IntegerColumnIsEightBytesWhenAReadAheadValueNeedsIt) {
  std::vector<StatementRun> got = run("select 1 as a union all select 9000000000");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].columns[0].collength, 8);
  EXPECT_EQ(got[0].rows[0][0], raw<std::int32_t>(1));
}

TEST_F(VtTypesTest, ReadAheadValueThatDoesNotConvertMakesTheColumnVarchar) {
  // The engine stores any value in any column: one that does not convert to the declared
  // type turns the column into varchar, and every value shows as the engine's text.
  std::vector<StatementRun> got =
      run("create table t (id int, n int, m money, d datetime, b boolean, k tinyint, e);"
          "insert into t values (1, 'abc', 1, '2020-01-01', 1, 1, 1);"
          "insert into t values (2, 7, 'abc', 'now', 'yes', 300, 'x');"
          "insert into t values (3, 4.5, null, '2020-13-01', 0, -1, 2.5);"
          "select * from t order by id");
  ASSERT_EQ(got.size(), 5u);
  const StatementRun& q = got[4];
  ASSERT_EQ(q.columns.size(), 7u);
  EXPECT_EQ(q.columns[0].coltype, VTINTN);  // every value converts: the declared type
  for (std::size_t c = 1; c < 7; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    EXPECT_EQ(q.columns[c].coltype, VTVARCHAR);
  }
  const std::int32_t lengths[] = {4, 3, 4, 10, 3, 3, 3};  // the longest text; NULL: 4
  for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(q.columns[c].collength, lengths[c]) << c;
  ASSERT_EQ(q.rows.size(), 3u);
  using Row = std::vector<std::optional<std::string>>;
  EXPECT_EQ(q.rows[0], (Row{raw<std::int32_t>(1), "abc", "1", "2020-01-01", "1", "1", "1"}));
  EXPECT_EQ(q.rows[1], (Row{raw<std::int32_t>(2), "7", "abc", "now", "yes", "300", "x"}));
  EXPECT_EQ(q.rows[2],
            (Row{raw<std::int32_t>(3), "4.5", std::nullopt, "2020-13-01", "0", "-1", "2.5"}));
  EXPECT_TRUE(messageTexts().empty());
}

TEST_F(VtTypesTest, ValuesAfterTheReadAheadThatDoNotConvertAreNullAndCountedAtTheEnd) {
  run("create table t (id integer primary key, n int, d datetime, s varchar);"
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000)"
      "  insert into t select x, x, x, 's' from c;"
      "insert into t values (1001, 'abc', 'now', 'a');"
      "insert into t values (1002, 8, 'later', 'b');"
      "insert into t values (1003, 'xyz', 5, 'c');"
      "insert into t values (1004, 4.5, 6, 'd')");
  reports().clear();
  vtcmd(proc_, "select n, d, s from t order by id; select 1");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  ASSERT_EQ(vtresults(proc_), VTSUCCEED);
  EXPECT_EQ(proc_->vtcolinfo[0]->coltype, VTINTN);
  EXPECT_EQ(proc_->vtcolinfo[1]->coltype, VTDATETIME);
  std::vector<std::int32_t> lengthsAfter;
  int rows = 0;
  while (vtnextrow(proc_) == VTREGROW) {
    if (++rows > 1000) {
      lengthsAfter.push_back(proc_->vtrowdata[0]->vtdatalen);
      lengthsAfter.push_back(proc_->vtrowdata[1]->vtdatalen);
      EXPECT_NE(proc_->vtrowdata[2]->vtdataptr, nullptr);
    }
    EXPECT_TRUE(reports().empty()) << "row " << rows;  // nothing at the failing rows
  }
  EXPECT_EQ(rows, 1004);
  EXPECT_EQ(lengthsAfter, (std::vector<std::int32_t>{0, 0, 4, 0, 0, 8, 0, 8}));
  // The statement's end reports each column's count once, in column order.
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[0].text,
            "3 values of column 'n' could not be converted to int and were shown as NULL");
  EXPECT_EQ(reports()[1].text,
            "2 values of column 'd' could not be converted to datetime and were shown as NULL");
  for (const Report& r : reports()) {
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.number, 10100);
    EXPECT_EQ(r.level, 10);
    EXPECT_EQ(r.state, 1);
  }
  // The next statement starts counting afresh.
  EXPECT_EQ(vtresults(proc_), VTSUCCEED);
  while (vtnextrow(proc_) == VTREGROW) {
  }
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
}

TEST_F(VtTypesTest, DatetimesAfterTheReadAheadThatTheFormCannotHoldKeepTheirText) {
  // After the read-ahead the column keeps its type: such a value arrives as its whole
  // seconds followed by the engine's text, neither rounded nor NULL nor counted.
  std::vector<StatementRun> got =
      run("create table t (id integer primary key, d datetime, s smalldatetime);"
          "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000)"
          "  insert into t select x, 0, 0 from c;"
          "insert into t values (1001, '2020-01-01 12:34:56.789', '2020-01-01 12:34:56');"
          "insert into t values (1002, '2020-01-01 12:34:56', '2020-01-01 12:34');"
          "insert into t values (1003, julianday('1969-12-31 23:59:59.5'), 90);"
          "select d, s from t order by id");
  ASSERT_EQ(got.size(), 6u);
  const StatementRun& q = got[5];
  ASSERT_EQ(q.columns.size(), 2u);
  EXPECT_EQ(q.columns[0].coltype, VTDATETIME);
  EXPECT_EQ(q.columns[1].coltype, VTSMALLDATETIME);
  ASSERT_EQ(q.rows.size(), 1003u);
  const std::string second = raw<std::int64_t>(1577882096);  // 2020-01-01 12:34:56
  using Row = std::vector<std::optional<std::string>>;
  EXPECT_EQ(q.rows[1000],
            (Row{second + "2020-01-01 12:34:56.789", second + "2020-01-01 12:34:56"}));
  EXPECT_EQ(q.rows[1001], (Row{second, raw<std::int32_t>(26298034)}));      // held exactly
  EXPECT_EQ(q.rows[1002], (Row{raw<std::int64_t>(-1) + "2440587.49999421",  // -0.5 s
                               raw<std::int64_t>(90) + "90"}));
  EXPECT_TRUE(messageTexts().empty());
}

TEST_F(VtTypesTest, SizeOptionsCutTextAndImageOnly) {
  ASSERT_EQ(vtsetopt(proc_, VTOPT_TEXTSIZE, "3"), VTSUCCEED);
  ASSERT_EQ(vtsetopt(proc_, VTOPT_IMAGESIZE, "2"), VTSUCCEED);
  std::vector<StatementRun> got =
      run("create table t (a ntext, b image, c varchar(10), d blob, e text);"
          "insert into t values ('abcdef', x'01020304', 'abcdef', x'01020304', 'abcdef');"
          "select * from t");
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got[2].rows.size(), 1u);
  EXPECT_EQ(got[2].rows[0][0], "abc");
  EXPECT_EQ(got[2].rows[0][1], "\x01\x02");
  EXPECT_EQ(got[2].rows[0][2], "abcdef");
  EXPECT_EQ(got[2].rows[0][3], "\x01\x02\x03\x04");
  EXPECT_EQ(got[2].rows[0][4], "abcdef");  // text is varchar, never cut

  // Set without a connection, the options apply to connections opened afterwards.
  ASSERT_EQ(vtsetopt(nullptr, VTOPT_TEXTSIZE, "1"), VTSUCCEED);
  vtprocess* later = open("mem");
  ASSERT_NE(later, nullptr);
  got = run(later, "select cast('xyz' as text) as t");
  EXPECT_EQ(got[0].columns[0].coltype, VTVARCHAR);  // a cast is an expression
  got = run(later, "create table u (t ntext); insert into u values ('xyz'); select t from u");
  EXPECT_EQ(got[2].rows[0][0], "x");
  // Cut to nothing, a value is empty, not NULL.
  ASSERT_EQ(vtsetopt(later, VTOPT_TEXTSIZE, "0"), VTSUCCEED);
  got = run(later, "select t from u");
  EXPECT_EQ(got[0].rows[0][0], std::string());
}

}  // namespace
}  // namespace vttest
