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
    {"sqlite has no dollar quotes",
     Dialect::kSqlite,
     "select $a; select 2",
     {"select $a", "select 2"}},
};

TEST(Splitter, SplitsBatchesIntoStatements) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vtlib::splitStatements(c.text, c.dialect), c.statements);
  }
}

TEST(Splitter, EachStatementBeginsWhereItStandsInTheText) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> begins{99};
    const std::vector<std::string> statements = vtlib::splitStatements(c.text, c.dialect, &begins);
    ASSERT_EQ(begins.size(), statements.size());
    const std::string_view text = c.text;
    for (std::size_t i = 0; i < statements.size(); ++i)
      EXPECT_EQ(text.substr(begins[i], statements[i].size()), statements[i]);
  }
  // The same text twice: each has a place of its own.
  std::vector<std::size_t> begins;
  vtlib::splitStatements("select 2;\n  select 2", Dialect::kSqlite, &begins);
  EXPECT_EQ(begins, (std::vector<std::size_t>{0, 12}));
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
