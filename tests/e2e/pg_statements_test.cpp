// pg_statements_test.cpp: the real quarn binary against the PostgreSQL test server, on
// what the server gets and says back: each statement sent with its own ';' (the server's
// syntax errors name it, as they do for psql, with and without the batch stop, after a
// compute clause and in a batch cut again), a warning's position shown as an error's,
// results of no columns, float4 values as the server writes them, and the application
// name a URI gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"

namespace {

class PgStatements : public ::testing::Test {
 protected:
  void SetUp() override { PG_TEST_REQUIRE_SERVER(); }

  // quarn -n on the trusted role, at `target` (the test server's URI by default).
  qtest::ProcResult run(const std::string& input, std::vector<std::string> more = {},
                        const std::string& target = pgtest::serverUri()) {
    std::vector<std::string> args{"-n", "-S", target, "-U", "quarn_test", "-P", ""};
    args.insert(args.end(), more.begin(), more.end());
    qtest::ProcOptions o;
    o.input = input;
    o.env = qtest::hermeticEnv(dir_);
    o.unsetEnv = {"PGPASSWORD", "PGUSER",    "PGHOST",    "PGPORT",
                  "PGDATABASE", "PGSERVICE", "PGOPTIONS", "PGAPPNAME"};
    o.cwd = dir_.path();
    return qtest::runQuarn(args, o);
  }

  qtest::TempDir dir_;
};

// The server gets each statement up to its ';': its syntax error names the ';' and the
// caret stands under it, on the line that holds it, as psql shows it. A compute clause
// before the ';' still gives its row, a batch cut again after a change of the string rule
// keeps its ';' and its positions, and the server shows the statement with its ';'.
TEST_F(PgStatements, SyntaxErrorsNameTheSemicolonAsForPsql) {
  qtest::ProcResult r =
      run("select 1 +;\n"
          "go\n"
          "select 1 as a compute sum(a);\n"
          "select 2 +\n"
          "  ;\n"
          "go\n"
          "select query::varchar(70) as q from pg_stat_activity where pid = pg_backend_pid() ;\n"
          "go\n"
          "select right(query, 12) as q from pg_stat_activity where pid = pg_backend_pid()\n"
          "  ;\n"
          "go\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Msg 142601, Level 16, State 1:\n"
            "syntax error at or near \";\"\n"
            "LINE 1 (<stdin>:1): select 1 +;\n"
            "                              ^\n"
            " a           \n"
            " ----------- \n"
            "           1 \n"
            " sum        \n"
            " ===========\n"
            "           1\n"
            "\n"
            "(1 row affected)\n"
            "Msg 142601, Level 16, State 1:\n"
            "syntax error at or near \";\"\n"
            "LINE 3 (<stdin>:5):   ;\n"
            "                      ^\n"
            " q                                                                      \n"
            " ---------------------------------------------------------------------- \n"
            " select query::varchar(70) as q from pg_stat_activity where pid = pg_ba \n"
            "\n"
            "(1 row affected)\n"
            " q            \n"
            " ------------ \n"
            " nd_pid()\n"
            "  ; \n"
            "\n"
            "(1 row affected)\n");
  // The rest of a batch cut again (the string rule changed) keeps its ';' and its
  // positions, through the compute layer, with and without the batch stop.
  for (const char* stop : {"", "-b"}) {
    SCOPED_TRACE(*stop != '\0' ? "batch stop" : "every statement");
    r =
        run("set escape_string_warning = off; set standard_conforming_strings = off; "
            "select 'x\\';' as v compute count(v) ; select 3 +;\n"
            "go\n",
            *stop != '\0' ? std::vector<std::string>{stop} : std::vector<std::string>{});
    EXPECT_EQ(r.status, *stop != '\0' ? 1 : 0);
    EXPECT_EQ(r.out,
              " v   \n"
              " --- \n"
              " x'; \n"
              " count      \n"
              " ===========\n"
              "           1\n"
              "\n"
              "(1 row affected)\n"
              "Msg 142601, Level 16, State 1:\n"
              "syntax error at or near \";\"\n"
              "LINE 1 (<stdin>:1): ...lect 'x\\';' as v compute count(v) ; select 3 +;\n"
              "                                                                     ^\n");
  }
}

// A warning that names a position in the statement shows the line and a caret under it,
// as an error does, before its hint.
TEST_F(PgStatements, WarningShowsTheLineAndCaretOfItsPosition) {
  qtest::ProcResult r =
      run("set standard_conforming_strings = off\n"
          "go\n"
          "select 'a\\'b' as v\n"
          "go\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Msg 3684950, Level 10, State 1:\n"
            "nonstandard use of \\' in a string literal\n"
            "LINE 1 (<stdin>:3): select 'a\\'b' as v\n"
            "                           ^\n"
            "HINT: Use '' to write quotes in strings, or use the escape string\n"
            "syntax (E'...').\n"
            " v   \n"
            " --- \n"
            " a'b \n"
            "\n"
            "(1 row affected)\n");
}

// A result of no columns has rows without values: they print as nothing but the count.
TEST_F(PgStatements, ResultsOfNoColumnsPrintTheirCount) {
  qtest::ProcResult r =
      run("select;\n"
          "create temp table z (a int);\n"
          "insert into z values (1), (2);\n"
          "select from z\n"
          "go\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\n"
            "(1 row affected)\n"
            "(2 rows affected)\n"
            "\n"
            "(2 rows affected)\n");
}

// float4 values are read as 8-byte floats from the server's text, so their six decimals
// show what the server writes, not the binary error of a 4-byte float.
TEST_F(PgStatements, Float4ShowsTheValueTheServerWrites) {
  qtest::ProcResult r = run(
      "select 324.78::float4 as f, -0.1::float4 as g, 16777217::float4 as h, null::float4 as n\n"
      "go\n",
      {"-w", "200"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      " f                    g                    h                    n                    \n"
      " -------------------- -------------------- -------------------- -------------------- \n"
      "           324.780000            -0.100000      16777216.000000                 NULL \n"
      "\n"
      "(1 row affected)\n");
}

// The URI's application_name stays unless -H gives a host name; without either the
// default host name is the application name.
TEST_F(PgStatements, UriApplicationNameStaysUnlessMinusHGivesOne) {
  const std::string query = "select current_setting('application_name')::varchar(12) as a\ngo\n";
  const std::string named = pgtest::serverUri() + "?application_name=from_uri";
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> more;
    const char* shown;
  } cases[] = {
      {"the URI's", named, {}, " from_uri "},
      {"-H over the URI's", named, {"-H", "given_h"}, " given_h "},
      {"the default", pgtest::serverUri(), {}, " PC Client "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::ProcResult r = run(query, c.more, c.target);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
}

}  // namespace
