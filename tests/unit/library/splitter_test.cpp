// splitter_test.cpp: the library's statement splitter and leading-verb scan, for both
// dialects: strings, quoted identifiers, comments, trigger bodies and dollar quoting.
#include "splitter.h"

#include <gtest/gtest.h>

namespace {

using vtlib::Dialect;

struct SplitCase {
  const char* name;
  Dialect dialect;
  const char* text;
  std::vector<std::string> statements;
};

const SplitCase kSplitCases[] = {
    {"plain", Dialect::kSqlite, "select 1; select 2;", {"select 1", "select 2"}},
    {"no final semicolon", Dialect::kSqlite, " select 1 \n", {"select 1"}},
    {"empty pieces dropped", Dialect::kSqlite, ";; -- c\n; /* c */ ;", {}},
    {"string", Dialect::kSqlite, "select 'a;b''c;'; select 2", {"select 'a;b''c;'", "select 2"}},
    {"quoted identifiers",
     Dialect::kSqlite,
     "select \"a;\"\"b\", [c;d], `e;f`; select 2",
     {"select \"a;\"\"b\", [c;d], `e;f`", "select 2"}},
    {"line comment",
     Dialect::kSqlite,
     "select 1 -- no; split\n; select 2",
     {"select 1 -- no; split", "select 2"}},
    {"block comment",
     Dialect::kSqlite,
     "select /* ; */ 1; select 2",
     {"select /* ; */ 1", "select 2"}},
    {"trigger body",
     Dialect::kSqlite,
     "create trigger tr after insert on t begin insert into u values (1); "
     "update u set a = case when a > 1 then 2 end; end; select 3",
     {"create trigger tr after insert on t begin insert into u values (1); "
      "update u set a = case when a > 1 then 2 end; end",
      "select 3"}},
    {"temp trigger",
     Dialect::kSqlite,
     "CREATE TEMP TRIGGER x BEFORE DELETE ON t BEGIN SELECT 1; END;select 2",
     {"CREATE TEMP TRIGGER x BEFORE DELETE ON t BEGIN SELECT 1; END", "select 2"}},
    {"transaction is not a trigger",
     Dialect::kSqlite,
     "begin; insert into t values (1); end;",
     {"begin", "insert into t values (1)", "end"}},
    {"unterminated string runs to the end",
     Dialect::kSqlite,
     "select 'abc; select 2",
     {"select 'abc; select 2"}},
    {"dollar quoting",
     Dialect::kPostgres,
     "create function f() returns int as $body$ begin return 1; end $body$ language plpgsql;"
     " select $$a;b$$",
     {"create function f() returns int as $body$ begin return 1; end $body$ language plpgsql",
      "select $$a;b$$"}},
    {"escape string",
     Dialect::kPostgres,
     "select E'a\\';b'; select 2",
     {"select E'a\\';b'", "select 2"}},
    {"nested comment",
     Dialect::kPostgres,
     "select /* a /* b; */ c; */ 1; select 2",
     {"select /* a /* b; */ c; */ 1", "select 2"}},
    {"parameter is no quote", Dialect::kPostgres, "select $1; select 2", {"select $1", "select 2"}},
    {"SQL-standard function body",
     Dialect::kPostgres,
     "create function f(a int) returns int language sql begin atomic select 1; "
     "select case when a > 1 then (select 2; ) else 3 end; end; select f(2)",
     {"create function f(a int) returns int language sql begin atomic select 1; "
      "select case when a > 1 then (select 2; ) else 3 end; end",
      "select f(2)"}},
    {"procedure body, or replace, upper case",
     Dialect::kPostgres,
     "CREATE OR REPLACE PROCEDURE p() BEGIN ATOMIC INSERT INTO t VALUES (1); END;CALL p()",
     {"CREATE OR REPLACE PROCEDURE p() BEGIN ATOMIC INSERT INTO t VALUES (1); END", "CALL p()"}},
    {"expression body with case",
     Dialect::kPostgres,
     "create function g(a int) returns int return case when a > 0 then 1 end; select 2",
     {"create function g(a int) returns int return case when a > 0 then 1 end", "select 2"}},
    {"transaction blocks are no bodies",
     Dialect::kPostgres,
     "begin; create table function_t (a int); end; select case when true then 1 end;",
     {"begin", "create table function_t (a int)", "end", "select case when true then 1 end"}},
    {"sqlite has no dollar quotes",
     Dialect::kSqlite,
     "select $a; select 2",
     {"select $a", "select 2"}},
};

// With standard_conforming_strings off a backslash escapes inside ordinary strings too;
// E'...' escapes either way. The offsets of the rests let the front cut a batch again.
TEST(Splitter, BackslashStringsAndWhereEachRestBegins) {
  const std::string text = "select 'it\\'s; here' ; select E'a\\';b'; select 'c\\'";
  std::vector<std::size_t> restAt;
  EXPECT_EQ(
      vtlib::splitStatements(text, Dialect::kPostgres, true, &restAt),
      (std::vector<std::string>{"select 'it\\'s; here'", "select E'a\\';b'", "select 'c\\'"}));
  ASSERT_EQ(restAt.size(), 3u);
  EXPECT_EQ(text.substr(restAt[0]), " select E'a\\';b'; select 'c\\'");
  EXPECT_EQ(text.substr(restAt[1]), " select 'c\\'");
  EXPECT_EQ(restAt[2], text.size());
  EXPECT_EQ(
      vtlib::splitStatements(text, Dialect::kPostgres, false, &restAt),
      (std::vector<std::string>{"select 'it\\'s", "here' ; select E'a\\';b'", "select 'c\\'"}));
  ASSERT_EQ(restAt.size(), 3u);
  EXPECT_EQ(text.substr(restAt[0]), " here' ; select E'a\\';b'; select 'c\\'");
  // The embedded engine knows no backslash escapes.
  EXPECT_EQ(vtlib::splitStatements("select 'a\\'; select 2", Dialect::kSqlite, true),
            (std::vector<std::string>{"select 'a\\'", "select 2"}));
}

TEST(Splitter, SplitsBatchesIntoStatements) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vtlib::splitStatements(c.text, c.dialect), c.statements);
  }
}

TEST(Splitter, LeadingVerbLooksPastCommonTableExpressions) {
  struct Case {
    const char* text;
    const char* verb;
  };
  const Case cases[] = {
      {"  -- c\n INSERT into t values (1)", "insert"},
      {"with a as (select 1), b(x) as (select 2) delete from t", "delete"},
      {"with recursive c(x) as (select 1 union all select x from c) select * from c", "select"},
      {"create table t (a int)", "create"},
      {"(select 1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vtlib::leadingVerb(c.text, Dialect::kSqlite), c.verb);
  }
}

}  // namespace
