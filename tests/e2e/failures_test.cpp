// failures_test.cpp: failed statements through the real binary, on the embedded database
// and on the PostgreSQL test server alike: the line and caret of a typo, named by the
// script line it came from (piped input, -i, :r); the DETAIL of a unique violation; the
// rows of a query that fails midway, then its error; one rule for the statements after a
// failure, with and without -b; -b ending a script at
// its first failure (also under a repeat count and at a time-out); and the warning about
// a last batch that was never sent.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"

namespace {

// One run of the tests on each backend.
class Failures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (pg()) PG_TEST_REQUIRE_SERVER();
    servers_ = dir_.write("fail-servers",
                          "mem sqlite:" + dir_.path() + "/t.db\npg " + pgtest::serverUri() + "\n");
    // A table of the test's own (the tests share the server and run side by side), named
    // by the initials of the test's name so that messages naming it stay short.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    table_ = "t";
    for (char ch : test.substr(0, test.find('/')))
      if (std::isupper(static_cast<unsigned char>(ch)) != 0)
        table_ += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    run(dropTable());
  }
  void TearDown() override {
    if (!table_.empty()) run(dropTable());
  }

  std::string dropTable() const { return "drop table if exists " + table_ + "\ngo\n"; }
  std::string createTable() const {
    return "create table " + table_ + " (id int, name varchar(10))\ngo\n";
  }
  // Three lines with a misspelt column on the second.
  std::string typo() const { return "select id,\n  nme\nfrom " + table_ + "\n"; }

  bool pg() const { return std::string(GetParam()) == "pg"; }

  // quarn without prompts on this backend, `input` on standard input.
  qtest::ProcResult run(const std::string& input, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-n", "-P", "", "-S", pg() ? "pg" : "mem"};
    if (pg()) args.insert(args.end(), {"-U", "quarn_test"});
    args.insert(args.end(), more.begin(), more.end());
    qtest::ProcOptions o;
    o.input = input;
    o.env = qtest::hermeticEnv(dir_);
    o.env["QUARN_SERVERS"] = servers_;
    o.unsetEnv = {"PGPASSWORD", "PGUSER", "PGHOST", "PGPORT", "PGDATABASE", "PGOPTIONS"};
    o.cwd = dir_.path();
    o.timeoutSeconds = 60;
    return qtest::runQuarn(args, o);
  }

  // The message of the misspelt column "nme", then its context lines (the first given
  // whole), then the PostgreSQL HINT.
  std::string typoMessage(const std::string& lineLine, std::size_t caret) const {
    const std::string context = lineLine + "\n" + std::string(caret, ' ') + "^\n";
    if (!pg()) return "Msg 1, Level 16, State 1:\nno such column: nme\n" + context;
    return "Msg 142703, Level 16, State 1:\ncolumn \"nme\" does not exist\n" + context +
           "HINT: Perhaps you meant to reference the column \"" + table_ + ".name\".\n";
  }
  std::string noSuchTable() const {
    return pg() ? "Msg 7044177, Level 16, State 1:\nrelation \"nosuch\" does not exist\n"
                : "Msg 1, Level 16, State 1:\nno such table: nosuch\n";
  }
  // The output of "select count(*) as n" holding `n`.
  std::string countOutput(int n) const {
    const std::string width = pg() ? "--------------------" : "-----------";
    const std::string value = std::to_string(n);
    return " n" + std::string(width.size() - 1, ' ') + " \n " + width + " \n " +
           std::string(width.size() - value.size(), ' ') + value + " \n\n(1 row affected)\n";
  }

  qtest::TempDir dir_;
  std::string servers_;
  std::string table_;
};

TEST_P(Failures, TypoNamesItsLineAndColumnAndTheScriptLine) {
  dir_.write("typo.sql", typo());
  dir_.write("script.sql", createTable() + typo() + "go\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {"piped input",
       {},
       createTable() + typo() + "go\n",
       typoMessage("LINE 2 (<stdin>:4):   nme", 22)},
      {"-i file", {"-i", "script.sql"}, "", typoMessage("LINE 2 (script.sql:4):   nme", 25)},
      {":r file after a typed line",
       {},
       createTable() + "select 1 as a;\n:r typo.sql\ngo\n",
       " a           \n ----------- \n           1 \n\n(1 row affected)\n" +
           typoMessage("LINE 3 (typo.sql:2):   nme", 23)},
      {"-m above its level hides the context too",
       {"-m", "17"},
       createTable() + typo() + "go\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(dropTable());
    qtest::ProcResult r = run(c.input, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_P(Failures, UniqueViolationSaysWhichKey) {
  qtest::ProcResult r = run("create table " + table_ + " (k int primary key)\ngo\ninsert into " +
                            table_ + " values (1), (1)\ngo\n");
  // The embedded engine names the column in the message itself, and has no more to say.
  EXPECT_EQ(r.out,
            pg() ? "Msg 123505, Level 16, State 1:\n"
                   "duplicate key value violates unique constraint \"" +
                       table_ + "_pkey\"\nDETAIL: Key (k)=(1) already exists.\n"
                 : "Msg 1555, Level 16, State 1:\nUNIQUE constraint failed: " + table_ + ".k\n");
}

TEST_P(Failures, AQueryFailingMidwayLeavesItsRowsThenTheError) {
  // Row `fail` fails: within the rows read ahead of the result and after them.
  for (int fail : {3, 1200}) {
    SCOPED_TRACE(fail);
    const std::string n = std::to_string(fail + 300);
    const std::string k = std::to_string(fail);
    const std::string query =
        pg() ? "select x from generate_series(1, " + n + ") x where 1 / (" + k + " - x) <> 2"
             : "with recursive c(x) as (select 1 union all select x + 1 from c where x < " + n +
                   ")\nselect x from c where abs(case when x = " + k +
                   " then -9223372036854775807 - 1 else x end) > 0";
    std::string expected = " x           \n ----------- \n";
    for (int x = 1; x < fail; ++x) {
      const std::string v = std::to_string(x);
      expected += " " + std::string(11 - v.size(), ' ') + v + " \n";
    }
    expected += pg() ? "Msg 122012, Level 16, State 1:\ndivision by zero\n"
                     : "Msg 1, Level 16, State 1:\ninteger overflow\n";
    EXPECT_EQ(run(query + "\ngo\n").out, expected);
  }
}

TEST_P(Failures, TheStatementsAfterAFailureRunUnlessBatchStop) {
  const std::string batch = "insert into " + table_ + " values (1, 'a');\nselect * from nosuch;\n" +
                            "insert into " + table_ + " values (2, 'b')\ngo\n";
  const std::string count = "select count(*) as n from " + table_ + "\ngo\n";
  qtest::ProcResult r = run(createTable() + batch + count);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(countOutput(2)), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  run(dropTable() + createTable());
  r = run(batch, {"-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarn: 1 statement of the batch was not sent\n");
  EXPECT_EQ(run(count).out, countOutput(1));
}

TEST_P(Failures, BatchStopEndsTheScriptAtItsFirstFailure) {
  const std::string script =
      "select 1 as a\ngo\n"
      "select 2 as b;\nselect * from nosuch;\nselect 3 as c;\nselect 4 as d\ngo\n"
      "select 5 as e\ngo\n";
  dir_.write("three.sql", script);
  // Piped, and as an -i file; a word after -b is taken as its value and ignored.
  struct Case {
    std::string input;
    std::vector<std::string> args;
  } cases[] = {{script, {}}, {script, {"yes"}}, {"", {"-i", "three.sql"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "piped" : c.args.back());
    const qtest::ProcResult all = run(c.input, c.args);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    for (const char* heading : {" a ", " b ", " c ", " d ", " e "})
      EXPECT_NE(all.out.find(heading), std::string::npos) << heading;

    std::vector<std::string> args{"-b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    qtest::ProcResult r = run(c.input, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, all.out.substr(0, all.out.find(" c ")));
    EXPECT_NE(r.out.find(noSuchTable()), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "quarn: 2 statements of the batch were not sent\n");
  }
}

TEST_P(Failures, RepeatCountStopsAtTheFailingSending) {
  const std::string input = "select * from nosuch\ngo 3\nselect 1 as a\ngo\n";
  auto count = [](const std::string& out, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  qtest::ProcResult r = run(input);
  EXPECT_EQ(count(r.out, noSuchTable()), 3u);
  EXPECT_NE(r.out.find(" a "), std::string::npos);
  r = run(input, {"-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count(r.out, noSuchTable()), 1u) << r.out;
  EXPECT_EQ(r.out.find(" a "), std::string::npos);
  EXPECT_EQ(r.err, "");  // nothing was left of the failing sending
}

TEST_P(Failures, TimeOutUnderBatchStopEndsWithStatusOne) {
  const std::string slow =
      pg() ? "select pg_sleep(30)"
           : "with recursive r(i) as (select 1 union all select i + 1 from r where i < "
             "4000000000) select count(*) from r";
  qtest::ProcResult r =
      run("select 1 as a\ngo\n" + slow + ";\nselect 2 as b\ngo\nselect 3 as c\ngo\n",
          {"-b", "-t", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Morvane connection timed out\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" b "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" c "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "quarn: 1 statement of the batch was not sent\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, Failures, ::testing::Values("sqlite", "pg"));

// The warning for a last batch never sent: on standard error only, from a script only.
TEST(EndOfInput, UnsentBatchIsNamedOnStandardErrorOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;  // as it has always been
    std::string err;
    int status = 0;
  } cases[] = {
      {"three lines",
       {},
       "select 1\n, 2\n, 3\n",
       "1> 2> 3> 4> ",
       "quarn: end of input: the last 3 lines were not sent (no \"go\" line)\n"},
      {"one line after a batch",
       {},
       "select 1 as a\ngo\nselect 2\n",
       "1> 2>  a           \n ----------- \n           1 \n\n(1 row affected)\n1> 2> ",
       "quarn: end of input: the last line was not sent (no \"go\" line)\n"},
      {"the terminator named",
       {"-c", "run"},
       "select 1\nselect 2",
       "1> 2> 3> ",
       "quarn: end of input: the last 2 lines were not sent (no \"run\" line)\n"},
      {"-b ends with status 1",
       {"-b"},
       "select 1\n",
       "1> 2> ",
       "quarn: end of input: the last line was not sent (no \"go\" line)\n",
       1},
      {"only blanks and comments",
       {"-b"},
       "select 1 as a\ngo\n\n-- done\n/* really\n done */\n",
       "1> 2>  a           \n ----------- \n           1 \n\n(1 row affected)\n1> 2> 3> 4> 5> ",
       ""},
      {"everything sent",
       {},
       "select 1 as a\ngo\n",
       "1> 2>  a           \n ----------- \n           1 \n\n(1 row affected)\n1> ",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    qtest::ProcOptions o;
    o.input = c.input;
    o.env = qtest::hermeticEnv(dir);
    o.cwd = dir.path();
    std::vector<std::string> args{"-P", ""};
    args.insert(args.end(), c.args.begin(), c.args.end());
    qtest::ProcResult r = qtest::runQuarn(args, o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
