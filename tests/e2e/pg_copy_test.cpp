// pg_copy_test.cpp: COPY through the real quarn binary against the PostgreSQL test
// server: COPY TO STDOUT printed with its count (also into an -o file), COPY FROM STDIN
// fed from the batch's own lines whether they come piped, from -i or from :r, a COPY whose
// data never end, the server's own files and programs, and pg_dumps of small databases
// (one with a function whose body holds an EXIT line) loaded through :r or -i and dumped
// again.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"

namespace {

constexpr const char* kPgDump = "/usr/lib/postgresql/15/bin/pg_dump";

// The test server's URI with another database.
std::string uriOf(const std::string& database) {
  const std::string uri = pgtest::serverUri();
  return uri.substr(0, uri.rfind('/') + 1) + database;
}

class PgCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    servers("");
  }

  // The servers file: "pg" for the test database, then `more` lines.
  void servers(const std::string& more) {
    servers_ = dir_.write("pg-servers", "pg " + pgtest::serverUri() + "\n" + more);
  }

  qtest::ProcResult run(const std::string& input, std::vector<std::string> more = {},
                        const std::string& server = "pg") {
    std::vector<std::string> args{"-S", server, "-U", pgtest::envOr("QUARN_TEST_PG_USER"),
                                  "-P", ""};
    args.insert(args.end(), more.begin(), more.end());
    qtest::ProcOptions o;
    o.input = input;
    o.env = qtest::hermeticEnv(dir_);
    o.env["QUARN_SERVERS"] = servers_;
    o.unsetEnv = {"PGPASSWORD", "PGUSER",    "PGHOST",   "PGPORT",
                  "PGDATABASE", "PGSERVICE", "PGOPTIONS"};
    o.cwd = dir_.path();
    return qtest::runQuarn(args, o);
  }

  qtest::TempDir dir_;
  std::string servers_;
};

TEST_F(PgCopy, CopyToStdoutPrintsItsLinesAndCountAlsoIntoTheOutputFile) {
  const std::string input =
      "copy (select g, 'r' || g, null from generate_series(1, 3) g) to stdout\ngo\n";
  const std::string expected = "1> 2> 1\tr1\t\\N\n2\tr2\t\\N\n3\tr3\t\\N\n(3 rows affected)\n1> ";
  qtest::ProcResult r = run(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  r = run(input, {"-o", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(qtest::readFileText(dir_.path() + "/out.txt"), expected);
  // Outside a terminal the data are the server's bytes, control bytes and all.
  r = run("copy (select chr(27) || '[2J', chr(7)) to stdout\ngo\n", {"-n"});
  EXPECT_EQ(r.out, "\x1b[2J\t\x07\n(1 row affected)\n");
}

TEST_F(PgCopy, CopyFromStdinTakesTheLinesUpToBackslashDotFromEveryInput) {
  // Lines that would be commands or open a string anywhere else.
  const std::string batch =
      "create temp table t (a int, b text);\n"
      "copy t from stdin;\n"
      "1\t'\n"
      "2\tgo\n"
      "3\t!! echo shell-ran\n"
      "\\.\n"
      "select a, b from t order by a;\n";
  const std::string expected =
      "(3 rows affected)\n"
      " a           b                 \n"
      " ----------- ----------------- \n"
      "           1 '                 \n"
      "           2 go                \n"
      "           3 !! echo shell-ran \n"
      "\n"
      "(3 rows affected)\n";
  dir_.write("batch.sql", batch);
  struct Mode {
    const char* name;
    std::string input;
    std::vector<std::string> args;
  };
  const Mode modes[] = {
      {"piped", batch + "go\n", {"-n"}},
      {"-i", "", {"-n", "-i", "input.sql"}},
      {":r", ":r batch.sql\ngo\n", {"-n"}},
  };
  dir_.write("input.sql", batch + "go\n");
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    qtest::ProcResult r = run(m.input, m.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
  }
}

// The server reads COPY ... FROM STDOUT as a copy from the client: its data come from the
// batch as for FROM STDIN, and the statement after them runs.
TEST_F(PgCopy, CopyFromStdoutTakesItsDataAsFromStdin) {
  qtest::ProcResult r =
      run("create temp table t (a int);\ncopy t from STDOUT;\n1\n2\n\\.\nselect sum(a) as s from "
          "t\ngo\n",
          {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "(2 rows affected)\n"
            " s                    \n"
            " -------------------- \n"
            "                    3 \n"
            "\n"
            "(1 row affected)\n");
}

TEST_F(PgCopy, CopyWithoutItsDataFailsAndLoadsNothing) {
  // The statement's line does not end it, so no data follow; the statement before runs.
  qtest::ProcResult r =
      run("create temp table t (a int);\n"
          "insert into t values (0);\n"
          "copy t from stdin\n"
          "go\n"
          "select count(*) as n from t\n"
          "go\n",
          {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "(1 row affected)\n"
            "Msg 10110, Level 16, State 1:\n"
            "The batch ends before the line \\. that ends the data of COPY FROM\n"
            "STDIN; the statement was not run.\n"
            " n                    \n"
            " -------------------- \n"
            "                    1 \n"
            "\n"
            "(1 row affected)\n");
  // Text after the ';' on the statement's line: the data could only begin on the next line.
  r = run("create temp table t (a int);\ncopy t from stdin; select 1\ngo\n", {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Msg 10110, Level 16, State 1:\n"
            "The data of COPY FROM STDIN must start on the line after the\n"
            "statement's ';', but text follows the ';' on its line; the statement\n"
            "was not run.\n");
  // Data lines that the input ends before "\.": the terminator is one of them, and the
  // batch is never sent.
  const std::string table = "quarn_copy_unended_" + std::to_string(getpid());
  r = run("create table " + table + " (a int)\ngo\ncopy " + table + " from stdin;\n1\n2\n3\ngo\n",
          {"-n"});
  EXPECT_EQ(r.out, "");
  r = run("select count(*) as n from " + table + "\ngo\ndrop table " + table + "\ngo\n", {"-n"});
  EXPECT_NE(r.out.find("                    0 \n"), std::string::npos) << r.out;
}

TEST_F(PgCopy, ServerFilesAndProgramsPassThrough) {
  const std::string file = "/tmp/quarn_copy_file_" + std::to_string(getpid());
  const std::string program = "/tmp/quarn_copy_program_" + std::to_string(getpid());
  qtest::ProcResult r =
      run("create temp table f (x int);\n"
          "copy (select 41 union all select 42) to '" +
              file +
              "';\n"
              "copy f from '" +
              file +
              "';\n"
              "copy (select 7) to program 'cat > " +
              program +
              "';\n"
              "copy f from program 'cat " +
              program +
              "';\n"
              "select sum(x)::int4 as s from f;\n"
              "go\n",
          {"-n"});
  unlink(file.c_str());
  unlink(program.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "(2 rows affected)\n"
            "(2 rows affected)\n"
            "(1 row affected)\n"
            "(1 row affected)\n"
            " s           \n"
            " ----------- \n"
            "          90 \n"
            "\n"
            "(1 row affected)\n");
}

// Creates two databases for a dump and drops them again.
class PgDump : public PgCopy {
 protected:
  void SetUp() override {
    PgCopy::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(access(kPgDump, X_OK), 0) << kPgDump << " is needed";
    suffix_ = std::to_string(getpid());
    servers("src " + uriOf("quarn_dump_src_" + suffix_) + "\ndst " +
            uriOf("quarn_dump_dst_" + suffix_) + "\n");
    made_ = true;
    qtest::ProcResult r = run(dropAll() + "create database quarn_dump_src_" + suffix_ +
                                  "\ngo\ncreate database quarn_dump_dst_" + suffix_ + "\ngo\n",
                              {"-n", "-m", "10"});
    ASSERT_EQ(r.out, "") << r.out;
  }
  void TearDown() override {
    if (made_) run(dropAll(), {"-n", "-m", "10"});
  }
  std::string dropAll() const {
    return "drop database if exists quarn_dump_src_" + suffix_ +
           "\ngo\ndrop database if exists quarn_dump_dst_" + suffix_ + "\ngo\n";
  }
  // pg_dump of one of the databases, in the default (plain) format.
  std::string dump(const std::string& database) {
    qtest::ProcOptions o;
    o.unsetEnv = {"PGPASSWORD", "PGSERVICE", "PGOPTIONS"};
    qtest::ProcResult r =
        qtest::runProgram(kPgDump, {"--restrict-key=quarnTestKey", uriOf(database)}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string suffix_;
  bool made_ = false;
};

TEST_F(PgDump, DumpLoadsThroughReadAndGoAndDumpsTheSameAgain) {
  qtest::ProcResult r =
      run("create table people (id serial primary key, name text not null, born date,\n"
          "  score numeric(6,2), note text);\n"
          "insert into people (name, born, score, note) values\n"
          "  ('Ann', '1990-01-02', 12.5, E'tab\\there'), ('Bob', null, null, E'back\\\\slash'),\n"
          "  ('go', '2000-02-29', -1, 'quit'), ('!! ls', null, 0, E'two\\nlines'),\n"
          "  ('\\.', null, 1, 'compute sum(x)'), ('''', null, null, ':r x');\n"
          "create table empty_t (x int);\n"
          "create view v as select name from people where score > 0;\n"
          "create function f(i int) returns int language plpgsql as $$ begin return i; end $$;\n"
          "create index people_name on people (name);\n"
          "comment on table people is 'people; with a semicolon';\n"
          "go\n",
          {"-n"}, "src");
  ASSERT_EQ(r.status, 0);
  const std::string first = dump("quarn_dump_src_" + suffix_);
  ASSERT_NE(first.find("COPY public.people (id, name, born, score, note) FROM stdin;\n"),
            std::string::npos)
      << first;
  ASSERT_NE(first.find("\\restrict quarnTestKey\n"), std::string::npos);
  dir_.write("dump.sql", first);

  r = run(":r dump.sql\ngo\n", {"-n"}, "dst");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Msg "), std::string::npos) << r.out;
  EXPECT_EQ(dump("quarn_dump_dst_" + suffix_), first);
}

// A function whose body has an EXIT WHEN line at the start of a line: its dump loads
// through -i (where every line passes the command loop) and through :r, and dumps again
// the same both times.
TEST_F(PgDump, FunctionWithAnExitLineLoadsThroughInputFileAndRead) {
  qtest::ProcResult r =
      run("create table counters (id int primary key, n int);\n"
          "insert into counters values (1, 10), (2, null);\n"
          "create function upto(stop int) returns int language plpgsql as $$\n"
          "declare i int := 0;\n"
          "begin\n"
          "  loop\n"
          "    i := i + 1;\n"
          "EXIT WHEN i > stop;\n"
          "  end loop;\n"
          "  return i;\n"
          "end\n"
          "$$;\n"
          "go\n",
          {"-n"}, "src");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out, "(2 rows affected)\n");
  const std::string first = dump("quarn_dump_src_" + suffix_);
  ASSERT_NE(first.find("\nEXIT WHEN i > stop;\n"), std::string::npos) << first;
  dir_.write("dump.sql", first);
  dir_.write("dump-go.sql", first + "go\n");
  const std::string dst = "quarn_dump_dst_" + suffix_;

  r = run("", {"-n", "-i", "dump-go.sql"}, "dst");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Msg "), std::string::npos) << r.out;
  EXPECT_EQ(dump(dst), first);

  r = run("drop database " + dst + "\ngo\ncreate database " + dst + "\ngo\n", {"-n"}, "src");
  ASSERT_EQ(r.out, "");
  r = run(":r dump.sql\ngo\nselect public.upto(3) as n\ngo\n", {"-n"}, "dst");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Msg "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("           4 \n"), std::string::npos) << r.out;
  EXPECT_EQ(dump(dst), first);
}

}  // namespace
