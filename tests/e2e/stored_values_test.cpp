// stored_values_test.cpp: tables of the embedded default through the real binary: string
// columns declared text sized from their values, ntext kept as long text and cut by -x,
// NULL fitting a narrow value-sized column, empty values apart from NULL, values that do
// not convert to their column's type, Julian day numbers in datetime columns, and datetimes
// that their column's form cannot hold exactly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"

namespace {

// Each test feeds a script of SQL batches to a fresh session through runQuiet and compares the
// printed text with a literal, so column widths, alignment and trailing blanks all count. The
// scripts create their own tables, and no state passes from one test to the next. Most tests
// compare the whole output; the one with a thousand rows checks its end and its heading. The two
// helpers spell out long runs of padding and underlines in the expected text.
std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string dashes(std::size_t n) { return std::string(n, '-'); }

// The scene is local, so each call starts its own session; args follow -n on the command line.
qtest::ProcResult runQuiet(const std::string& input, const std::vector<std::string>& args = {}) {
  qtest::SessionScene scene;
  std::vector<std::string> all{"-n"};
  all.insert(all.end(), args.begin(), args.end());
  return scene.run(input, all);
}

// Widths come from the longest value: 11 for 'Bartholomew', 14 for 'Rio de Janeiro'.
TEST(StoredValues, TextColumnsAreSizedFromTheirValues) {
  qtest::ProcResult r = runQuiet(
      "create table people (id integer primary key, name text, city text);\n"
      "insert into people values (1, 'Ann', 'Oslo');\n"
      "insert into people values (2, 'Bartholomew', 'Rio de Janeiro');\n"
      "insert into people values (3, 'Cy', 'Lima')\n"
      "go\n"
      "select * from people\ngo\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "(1 row affected)\n(1 row affected)\n(1 row affected)\n"
            " id          name        city           \n"
            " ----------- ----------- -------------- \n"
            "           1 Ann         Oslo           \n"
            "           2 Bartholomew Rio de Janeiro \n"
            "           3 Cy          Lima           \n"
            "\n(3 rows affected)\n");
}

// Both cases run the same script, so the option alone accounts for the difference.
TEST(StoredValues, NtextStaysLongTextAndMinusXCutsIt) {
  const std::string input =
      "create table n (id int, t ntext); insert into n values (1, 'abcdef')\ngo\n"
      "select id, t from n\ngo\n";
  struct Case {
    std::vector<std::string> args;
    std::string value;
  } cases[] = {{{}, "abcdef"}, {{"-x", "3"}, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    qtest::ProcResult r = runQuiet(input, c.args);
    // The column stays 256 wide in both cases, with one separator after it, hence 257 less the
    // value's length: 251 blanks after 'abcdef', 254 after 'abc'. The tab marks the second
    // column's continuation line.
    EXPECT_EQ(r.out, "(1 row affected)\n id" + blanks(9) + "\n\t t" + blanks(256) + "\n " +
                         dashes(11) + " \n\t" + dashes(256) + " \n" + blanks(11) + "1\n\t " +
                         c.value + blanks(257 - c.value.size()) + "\n\n(1 row affected)\n");
  }
}

// The longest value has one character, yet the column must be 4 wide so that NULL is not cut.
TEST(StoredValues, NullFitsANarrowValueSizedColumn) {
  qtest::ProcResult r = runQuiet(
      "create table t (z varchar, a int);\n"
      "insert into t values ('x', 1);\ninsert into t values (null, 2)\ngo\n"
      "select z, a from t\ngo\n");
  EXPECT_EQ(r.out,
            "(1 row affected)\n(1 row affected)\n"
            " z    a           \n"
            " ---- ----------- \n"
            " x              1 \n"
            " NULL           2 \n"
            "\n(2 rows affected)\n");
}

TEST(StoredValues, EmptyValuesPrintEmptyAndNullStillPrintsNull) {
  qtest::ProcResult r = runQuiet(
      "create table t (c varchar(5), b varbinary(2), e, i image);\n"
      "insert into t values ('', x'', '', x'');\n"
      "insert into t values (null, null, null, null)\ngo\n"
      "select c, b, e from t\ngo\n"
      "select i from t\ngo\n"
      "select '' as s, x'' as x\ngo\n",
      {"-w", "300"});  // the image column fits on its line
  // An empty binary value prints as 0x and an empty string as blanks. varbinary(2) takes 6
  // characters, 0x plus two digits a byte; e, declared without a type, holds only empty values and
  // NULL and gets 4.
  EXPECT_EQ(r.out,
            "(1 row affected)\n(1 row affected)\n"
            " c     b      e    \n"
            " ----- ------ ---- \n"
            "       0x          \n"
            " NULL  NULL   NULL \n"
            "\n(2 rows affected)\n"
            " i" +
                blanks(255) + " \n " + dashes(256) + " \n 0x" + blanks(254) + " \n NULL" +
                blanks(252) + " \n\n(2 rows affected)\n" +
                " s x    \n"
                " - ---- \n"
                "   0x   \n"
                "\n(1 row affected)\n");
}

TEST(StoredValues, ValuesThatDoNotConvertAreShownAsStored) {
  // Within the rows read ahead, the column turns varchar and shows the engine's text.
  qtest::ProcResult r = runQuiet(
      "create table t (n int, d datetime);\n"
      "insert into t values (7, julianday('2020-01-01'));\n"
      "insert into t values ('abc', 0)\ngo\n"
      "select n from t\ngo\n"
      "select d from t\ngo\n");
  // The 7 is left-aligned because one 'abc' turns the whole column to text, 3 wide. In d, the
  // Julian day number gives 2020-01-01, while 0 comes out as the start of 1970.
  EXPECT_EQ(r.out,
            "(1 row affected)\n(1 row affected)\n"
            " n   \n --- \n 7   \n abc \n\n(2 rows affected)\n"
            " d                    \n -------------------- \n"
            "  2020-01-01 00:00:00 \n  1970-01-01 00:00:00 \n\n(2 rows affected)\n");
}

// A thousand good rows come first, so the column is already fixed as int when 'abc' arrives. The 5
// after it shows that later rows still convert.
TEST(StoredValues, ValueAfterTheReadAheadThatDoesNotConvertIsNullAndCounted) {
  qtest::ProcResult r = runQuiet(
      "create table t (id integer primary key, n int);\n"
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000)\n"
      "  insert into t select x, x from c;\n"
      "insert into t values (1001, 'abc'), (1002, 5)\ngo\n"
      "select n from t order by id\ngo\n");
  // Ordering by id puts the bad value next to last, so this tail covers its neighbours, the
  // message and the count, which still includes the NULL row.
  const std::string tail =
      "        1000 \n"
      "        NULL \n"
      "           5 \n"
      "Msg 10100, Level 10, State 1:\n"
      "1 value of column 'n' could not be converted to int and was shown as\nNULL\n"
      "\n(1002 rows affected)\n";
  // Stops the test on short output, where the subtraction below would wrap around.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.find("Msg"), r.out.rfind("Msg"));  // one message, at the end
  // The 11-wide heading and right-aligned 1 show that the column was int from the first row.
  EXPECT_NE(r.out.find(" n           \n ----------- \n           1 \n"), std::string::npos);
}

TEST(StoredValues, DatetimesTheFormCannotHoldShowTheEnginesText) {
  // Within the rows read ahead (on the caller's thread for a query alone, on the worker's
  // after a statement that writes), such a value turns its column varchar.
  const std::string setup =
      "create table t (d datetime, s smalldatetime, n int);\n"
      "insert into t values ('2020-01-01 12:34:56.789', '2020-01-01 12:34:56', 1),\n"
      "  ('2020-01-01 12:34:56', '2020-01-01 12:34', 2)\ngo\n";
  const std::string table =
      " d                       s                   n           \n"
      " ----------------------- ------------------- ----------- \n"
      " 2020-01-01 12:34:56.789 2020-01-01 12:34:56           1 \n"
      " 2020-01-01 12:34:56     2020-01-01 12:34              2 \n"
      "\n(2 rows affected)\n";
  const struct {
    const char* query;
    std::string before;  // what prints ahead of the table
  } cases[] = {
      {"select d, s, n from t", ""},
      {"update t set n = n where 0; select d, s, n from t", "(0 rows affected)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    qtest::ProcResult r = runQuiet(setup + c.query + "\ngo\n");
    EXPECT_EQ(r.out, "(2 rows affected)\n" + c.before + table);
  }
}

TEST(StoredValues, DatetimesAfterTheReadAheadPrintWholeAndPushTheirRow) {
  // After the rows read ahead the columns keep their types: such a value prints as the
  // engine's text, never rounded, and pushes the rest of its row as a long value does.
  qtest::ProcResult r = runQuiet(
      "create table u (id integer primary key, d datetime, s smalldatetime);\n"
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000)\n"
      "  insert into u select x, '2020-01-01', '2020-01-01' from c;\n"
      "insert into u values (1001, '2020-01-01 12:34:56.789', '2020-01-01 12:34:56'),\n"
      "  (1002, '2020-01-01 12:34:56', 90)\ngo\n"
      "select d, s, id from u order by id\ngo\n");
  EXPECT_EQ(r.status, 0);
  const std::string tail =
      "  2020-01-01 00:00:00  2020-01-01 00:00:00        1000 \n"
      " 2020-01-01 12:34:56.789  2020-01-01 12:34:56        1001 \n"
      "  2020-01-01 12:34:56                   90        1002 \n"
      "\n(1002 rows affected)\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_NE(r.out.find(" d                    s                    id          \n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Msg"), std::string::npos);
}

}  // namespace
