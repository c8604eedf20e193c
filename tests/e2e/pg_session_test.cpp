// pg_session_test.cpp: the real quarn binary against the PostgreSQL test server, through
// a servers file naming it: a batch of DDL, DML and queries with exact output, message
// levels and -m, compute clauses, a wrong password, the -t time-out, the first screen of a
// long result reaching a pipe at once, and the connection killed by the server in the
// middle of a long result.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "backend.h"
#include "pg/pg_messages.h"
#include "proc.h"

namespace {

// A temporary folder with a servers file naming the test server ("pg", the trusted
// role; "pgpw", the role with a password; "pgbad", that role with a wrong password in
// the URI itself), and runs of quarn in it.
class PgSession : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    std::string pw = pgtest::envOr("QUARN_TEST_PG_PW_URI");
    std::string user = pgtest::envOr("QUARN_TEST_PG_PW_USER");
    std::string bad = "postgresql://" + user + ":UriS3cretXyz" + pw.substr(pw.find('@'));
    servers_ = dir_.write("pg-servers",
                          "pg " + pgtest::serverUri() + "\npgpw " + pw + "\npgbad " + bad + "\n");
  }

  qtest::ProcResult run(const std::string& input, const std::vector<std::string>& args,
                        double timeoutSeconds = 60) {
    qtest::ProcOptions o;
    o.input = input;
    o.env = qtest::hermeticEnv(dir_);
    o.env["QUARN_SERVERS"] = servers_;
    o.unsetEnv = {"PGPASSWORD", "PGUSER",    "PGHOST",    "PGPORT",
                  "PGDATABASE", "PGSERVICE", "PGOPTIONS", "PGAPPNAME"};
    o.cwd = dir_.path();
    o.timeoutSeconds = timeoutSeconds;
    return qtest::runQuarn(args, o);
  }

  // Quarn on the trusted role with an empty password and no prompt.
  qtest::ProcResult runPg(const std::string& input, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-S", "pg", "-U", "quarn_test", "-P", ""};
    args.insert(args.end(), more.begin(), more.end());
    return run(input, args);
  }

  qtest::TempDir dir_;
  std::string servers_;
};

TEST_F(PgSession, BatchOfDdlDmlAndQueriesPrintsExactly) {
  qtest::ProcResult r = runPg(
      "create temp table t (id int, name varchar(8), price money, ok bool, n numeric(6,2));\n"
      "insert into t values (1, 'apple', 1.5, true, 12.5), (2, '', -2, false, null);\n"
      "select * from t order by id;\n"
      "update t set name = 'pear' where id = 2;\n"
      "select name, id * 1000000000000 as big, 0.5::float8 as f from t order by id;\n"
      "delete from t\n"
      "go\n"
      "select 1/0\n"
      "go\n"
      "quit\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1> 2> 3> 4> 5> 6> 7> (2 rows affected)\n"
            " id          name     price                    ok  n     \n"
            " ----------- -------- ------------------------ --- ----- \n"
            "           1 apple                        1.50   1 12.50 \n"
            "           2                             -2.00   0  NULL \n"
            "\n"
            "(2 rows affected)\n"
            "(1 row affected)\n"
            " name     big                  f                    \n"
            " -------- -------------------- -------------------- \n"
            " apple           1000000000000             0.500000 \n"
            " pear            2000000000000             0.500000 \n"
            "\n"
            "(2 rows affected)\n"
            "(2 rows affected)\n"
            "1> 2> Msg 122012, Level 16, State 1:\n"
            "division by zero\n"
            "1> ");
}

TEST_F(PgSession, EveryKindOfColumnPrints) {
  qtest::ProcResult r = runPg(
      "select 7::int2 as i2, -8::int4 as i4, 9000000000::int8 as i8, 4000000000::oid as o, "
      "1.5::float4 as f4, 'ab'::char(4) as c, 'nm'::name as nm, 'tx'::text as t, "
      "'\\x00ff'::bytea as by, ''::bytea as eb, ''::text as et, date '2024-01-02' as d, "
      "timestamp '2024-01-02 03:04:05' as ts, '{1,2}'::int[] as arr, '{\"a\": 1}'::json as j\n"
      "go\n",
      {"-w", "250"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "1> 2>  i2     i4          i8                   o                    f4                  "
      " c    nm t  by     eb     et d          ts                  arr   j        \n"
      " ------ ----------- -------------------- -------------------- -------------------- "
      "---- -- -- ------ ------ -- ---------- ------------------- ----- -------- \n"
      "      7          -8           9000000000           4000000000             1.500000 "
      "ab   nm tx 0x00ff 0x        2024-01-02 2024-01-02 03:04:05 {1,2} {\"a\": 1} \n"
      "\n"
      "(1 row affected)\n"
      "1> ");
}

// Text columns sized from their values take the screen columns of UTF-8 values, and
// the fill counts screen columns, so accented, CJK and emoji text lines up.
TEST_F(PgSession, Utf8TextLinesUpByScreenColumns) {
  qtest::ProcResult r = runPg(
      "select 'Caf\xc3\xa9 cr\xc3\xa8me'::text as \"\xe6\x97\xa5\xe6\x9c\xac\", "
      "'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e'::varchar as b, 7 as n "
      "union all select 'x', 'emoji \xf0\x9f\x98\x80', 8\n"
      "go\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1> 2>  \xe6\x97\xa5\xe6\x9c\xac       b        n           \n"
            " ---------- -------- ----------- \n"
            " Caf\xc3\xa9 cr\xc3\xa8me \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e             7 \n"
            " x          emoji \xf0\x9f\x98\x80           8 \n"
            "\n"
            "(2 rows affected)\n"
            "1> ");
}

// The money type's whole range prints exactly (as numeric text when a value is beyond
// the library's money form), and NaN and the infinities print as the server writes them.
TEST_F(PgSession, MoneyRangeAndSpecialFloatsPrintExactly) {
  qtest::ProcResult r = runPg(
      "select m, f from (values (1, '-92233720368547758.08'::money, 'NaN'::float8), "
      "(2, '92233720368547758.07', 'Infinity'), (3, '0', '-Infinity'), (4, '-0.01', -1.5)) "
      "v(k, m, f) order by k\n"
      "go\n"
      "select '0'::money as a, '-0.01'::money as b, 'NaN'::float4 as c, '-Infinity'::float4 as d\n"
      "go\n",
      {"-w", "250"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1> 2>  m                     f                    \n"
            " --------------------- -------------------- \n"
            " -92233720368547758.08                  NaN \n"
            "  92233720368547758.07             Infinity \n"
            "                  0.00            -Infinity \n"
            "                 -0.01            -1.500000 \n"
            "\n"
            "(4 rows affected)\n"
            "1> 2>  a                        b                        c                    "
            "d                    \n"
            " ------------------------ ------------------------ -------------------- "
            "-------------------- \n"
            "                     0.00                    -0.01                  NaN "
            "           -Infinity \n"
            "\n"
            "(1 row affected)\n"
            "1> ");
}

// Statements end where the server ends them: each statement of a batch is cut with the
// standard_conforming_strings in force after the one before it ran (the compute layer
// taking the clauses off a statement cut again), and an SQL-standard function body holds
// its own statements.
TEST_F(PgSession, StatementsEndAsTheServerSeesThem) {
  qtest::ProcResult r = runPg(
      "set escape_string_warning = off; set standard_conforming_strings = off; "
      "select 'it\\'s; here' as v; set standard_conforming_strings = on; select 'a\\' as w\n"
      "go\n"
      "set standard_conforming_strings = on\n"
      "go\n"
      "set standard_conforming_strings = off; select 'p\\'q' as s, 2 as n compute sum(n)\n"
      "go\n"
      "select 'x\\'y;z' as y\n"
      "go\n"
      "create function pg_temp.f(a int) returns int language sql\n"
      "begin atomic\n"
      "  select case when a > 0 then a + 1 else 0 end;\n"
      "end;\n"
      "select pg_temp.f(41) as r\n"
      "go\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1> 2>  v          \n"
            " ---------- \n"
            " it's; here \n"
            "\n"
            "(1 row affected)\n"
            " w  \n"
            " -- \n"
            " a\\ \n"
            "\n"
            "(1 row affected)\n"
            "1> 2> 1> 2>  s   n           \n"
            " --- ----------- \n"
            " p'q           2 \n"
            "     sum        \n"
            "     ===========\n"
            "               2\n"
            "\n"
            "(1 row affected)\n"
            "1> 2>  y     \n"
            " ----- \n"
            " x'y;z \n"
            "\n"
            "(1 row affected)\n"
            "1> 2> 3> 4> 5> 6>  r           \n"
            " ----------- \n"
            "          42 \n"
            "\n"
            "(1 row affected)\n"
            "1> ");
}

TEST_F(PgSession, ComputeClausesOverAServerTable) {
  qtest::ProcResult r = runPg(
      "create temp table s (region varchar(5), qty int, price money);\n"
      "insert into s values ('east', 3, 1.25), ('east', 4, 2), ('west', 5, 10);\n"
      "select region, qty, price from s order by region\n"
      "  compute sum(qty), sum(price) by region compute count(qty)\n"
      "go\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1> 2> 3> 4> 5> (3 rows affected)\n"
            " region qty         price                    \n"
            " ------ ----------- ------------------------ \n"
            " east             3                     1.25 \n"
            " east             4                     2.00 \n"
            "        sum                                 \n"
            "        -----------                         \n"
            "                  7                         \n"
            "                    sum                     \n"
            "                    ------------------------\n"
            "                                        3.25\n"
            "\n"
            " region qty         price                    \n"
            " ------ ----------- ------------------------ \n"
            " west             5                    10.00 \n"
            "        sum                                 \n"
            "        -----------                         \n"
            "                  5                         \n"
            "                    sum                     \n"
            "                    ------------------------\n"
            "                                       10.00\n"
            "        count                               \n"
            "        ===========                         \n"
            "                  3                         \n"
            "\n"
            "(3 rows affected)\n"
            "1> ");
}

TEST_F(PgSession, MessageLevelsAndTheMinimumLevel) {
  const std::string input =
      "do $$ begin raise notice 'quiet note'; raise warning 'loud warning'; end $$\n"
      "go\n"
      "select * from no_such_table\n"
      "go\n";
  struct Case {
    std::vector<std::string> m;
    std::string messages;
  };
  const std::string note = "quiet note\n";
  const std::string warn = "Msg 101000, Level 10, State 1:\nloud warning\n";
  // The context lines of the failure pass -m exactly as its message does.
  const std::string err = "Msg " + std::to_string(pgMessageNumber("42P01")) +
                          ", Level 16, State 1:\nrelation \"no_such_table\" does not exist\n"
                          "LINE 1 (<stdin>:3): select * from no_such_table\n" +
                          std::string(34, ' ') + "^\n";
  const Case cases[] = {
      {{}, note + warn + "1> 2> " + err},
      {{"-m", "0"}, "Msg 100000, Level 0, State 1:\n" + note + warn + "1> 2> " + err},
      {{"-m", "10"}, warn + "1> 2> " + err},
      {{"-m", "17"}, "1> 2> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m.empty() ? "no -m" : "-m " + c.m[1]);
    qtest::ProcResult r = runPg(input, c.m);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1> 2> " + c.messages + "1> ");
  }
}

TEST_F(PgSession, WrongPasswordEndsWithAClearErrorAndNoPassword) {
  struct Case {
    std::vector<std::string> args;
    std::string secret;
  };
  const std::string user = pgtest::envOr("QUARN_TEST_PG_PW_USER");
  const Case cases[] = {
      {{"-S", "pgpw", "-U", user, "-P", "Wr0ngSecretAbc"}, "Wr0ngSecretAbc"},
      {{"-S", "pgbad", "-U", user}, "UriS3cretXyz"},  // no terminal: an empty password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    qtest::ProcResult r = run("select 1\ngo\n", c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Vantrel: login failed: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("password authentication failed for user \"" + user + "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(c.secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(c.secret), std::string::npos) << r.err;
  }
  // The right password from -P logs in.
  qtest::ProcResult ok =
      run("select current_user::varchar(8) as u\ngo\n",
          {"-S", "pgpw", "-U", user, "-P", pgtest::envOr("QUARN_TEST_PG_PASSWORD")});
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find(" " + user + " \n"), std::string::npos) << ok.out;
}

// A URI given to -S is the target itself: no servers file entry is needed, a password in
// it logs in, and a wrong one is reported without being shown.
TEST_F(PgSession, UriGivenToMinusSConnectsWithoutAServersFile) {
  const std::string uri = pgtest::envOr("QUARN_TEST_PG_PW_URI");
  const std::string user = pgtest::envOr("QUARN_TEST_PG_PW_USER");
  const std::string rest = uri.substr(uri.find('@'));
  const std::string good = "postgresql://" + user + ":" + pgtest::envOr("QUARN_TEST_PG_PASSWORD");
  servers_ = dir_.path() + "/no-servers-file";
  qtest::ProcResult ok =
      run("select current_user::varchar(10) as u\ngo\n", {"-S", good + rest, "-U", user});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find(" " + user + " "), std::string::npos) << ok.out;
  qtest::ProcResult trusted =
      run("select 1 as one\ngo\n", {"-S" + pgtest::serverUri(), "-U", "quarn_test"});
  EXPECT_EQ(trusted.status, 0) << trusted.out;
  EXPECT_NE(trusted.out.find("(1 row affected)"), std::string::npos) << trusted.out;

  const std::string wrong = "Wr0ng-In-The-Uri";
  const std::string forms[] = {"postgresql://" + user + ":" + wrong + rest,
                               uri + "?password=" + wrong,
                               "postgres://" + user + ":" + wrong + rest};
  for (const std::string& target : forms) {
    SCOPED_TRACE(target);
    qtest::ProcResult r = run("select 1\ngo\n", {"-S", target, "-U", user});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("login failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(wrong), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
  }
}

// Without -U the servers file's URI names the user; an explicit -U still wins over it.
TEST_F(PgSession, UserNamedByTheUriUnlessMinusUGivesOne) {
  qtest::ProcResult uri =
      run("select current_user::varchar(12) as u\ngo\n", {"-S", "pg", "-P", ""});
  EXPECT_EQ(uri.status, 0) << uri.out;
  EXPECT_NE(uri.out.find(" " + pgtest::envOr("QUARN_TEST_PG_USER") + " "), std::string::npos)
      << uri.out;
  qtest::ProcResult other = run("select 1\ngo\n", {"-S", "pg", "-U", "no_such_role_q", "-P", ""});
  EXPECT_EQ(other.status, 255);
  EXPECT_NE(other.out.find("no_such_role_q"), std::string::npos) << other.out;
}

TEST_F(PgSession, TimeOutCancelsTheSleepAndTheSessionGoesOn) {
  qtest::ProcResult r = runPg("select pg_sleep(5)\ngo\nselect 7 as a\ngo\n", {"-t", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1> 2> Morvane connection timed out\n"
            "\n"
            "(0 rows affected)\n"  // the cancelled statement was a query
            "1> 2>  a           \n"
            " ----------- \n"
            "           7 \n"
            "\n"
            "(1 row affected)\n"
            "1> ");
}

// Terminates, from a connection of its own, the backend whose application name is
// `app` once it has run a statement for more than a second.
void killWhenBusy(const std::string& app, std::atomic<bool>& killed, std::atomic<bool>& stop) {
  struct NullSink final : vtlib::Sink {
    void message(const vtlib::Message&) override {}
    void error(int, int, int, const char*, const char*) override {}
  } sink;
  vtlib::OpenParams p;
  p.target = pgtest::serverUri();
  p.loginTimeout = 10;
  std::unique_ptr<vtlib::Connection> c = vtlib::kPgBackend.open(p, sink);
  if (!c) return;
  const std::string sql =
      "select pg_terminate_backend(pid) from pg_stat_activity where application_name = '" + app +
      "' and state = 'active' and now() - query_start > interval '1 second'";
  while (!stop && !killed) {
    if (!c->send(vtlib::Batch{{sql}}, sink)) return;
    for (vtlib::Step st; (st = c->step(sink)) != vtlib::Step::kBatchEnd;) {
      if (st == vtlib::Step::kRow && c->cells()[0].vtdatalen == 1 && c->cells()[0].vtdataptr[0])
        killed = true;
      if (st == vtlib::Step::kPending) {
        pollfd pfd{c->readyFd(), POLLIN, 0};
        poll(&pfd, 1, 1000);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A pipe gets the first screen of a long result at once: its first rows are written out
// while the server still works on the rest, not once the output buffer fills or the
// statement ends. The server stalls after enough rows for the read-ahead and far fewer
// than the output buffer holds; quarn is stopped during the stall.
TEST_F(PgSession, FirstScreenReachesAPipeWhileTheServerStillWorks) {
  qtest::ProcResult r =
      run("select g, repeat('x', 100) as r,\n"
          "  pg_sleep(case when g = 1500 then 20 else 0 end)::text as z\n"
          "from generate_series(1, 1600) g\ngo\n",
          {"-S", "pg", "-U", "quarn_test", "-P", "", "-w", "200"}, 5);
  EXPECT_TRUE(r.timedOut);
  const std::string rowText = " " + std::string(100, 'x') + " ";
  EXPECT_EQ(r.out.rfind("1> 2> 3> 4>  g           r ", 0), 0u) << r.out.substr(0, 200);
  for (const char* row : {"\n           1", "\n          25"})
    EXPECT_NE(r.out.find(row + rowText), std::string::npos) << row << "\n" << r.out.substr(0, 400);
}

TEST_F(PgSession, ConnectionKilledInTheMiddleOfAResult) {
  std::atomic<bool> killed{false}, stop{false};
  std::thread killer(killWhenBusy, "quarn-kill-e2e", std::ref(killed), std::ref(stop));
  qtest::ProcResult r = runPg(
      "select g, pg_sleep(0.002)::text as z from generate_series(1, 200000) g\ngo\n"
      "select 'never'\ngo\n",
      {"-H", "quarn-kill-e2e"});
  stop = true;
  killer.join();
  ASSERT_TRUE(killed);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("never"), std::string::npos);
  // Every row printed before the loss is whole and in order; the loss follows them.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size();) {
    std::size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_GT(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "1> 2>  g           z ");
  EXPECT_EQ(lines[1], " ----------- - ");
  std::size_t i = 2;
  for (; i < lines.size() && lines[i].rfind("Msg ", 0) != 0 && lines[i].rfind("Vantrel", 0) != 0;
       ++i) {
    std::string want = std::to_string(i - 1);
    ASSERT_EQ(lines[i], std::string(12 - want.size(), ' ') + want + "   ");
  }
  EXPECT_GT(i, 2u);  // rows were printed before the loss
  // The server's goodbye (absent when it was blocked writing rows), then the loss.
  ASSERT_LT(i, lines.size()) << r.out;
  if (lines[i].rfind("Msg ", 0) == 0) {
    EXPECT_EQ(lines[i], "Msg " + std::to_string(pgMessageNumber("57P01")) + ", Level 20, State 1:");
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], "terminating connection due to administrator command");
    i += 2;
  }
  ASSERT_LT(i, lines.size()) << r.out.substr(r.out.size() - 300);
  EXPECT_EQ(lines[i].rfind("Vantrel: the connection to the server was lost", 0), 0u) << lines[i];
  // The client library's further messages on the loss, each on a line of its own.
  for (++i; i < lines.size(); ++i) EXPECT_EQ(lines[i], "invalid socket");
}

}  // namespace

namespace {

// A RESET statement is SQL for the server, not the command that empties the batch: the
// setting made by the batch before is undone, so the query sees the default again.
TEST_F(PgSession, ResetStatementReachesTheServer) {
  qtest::ProcResult r = runPg(
      "set search_path to pg_catalog\n"
      "go\n"
      "RESET search_path;\n"
      "select current_setting('search_path') as p\n"
      "go\n",
      {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"$user\", public"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pg_catalog"), std::string::npos) << r.out;
}

// Lines inside a function body or a string are SQL whatever they begin with, as psql takes
// them: a DO block's EXIT; ends its loop, a function's EXIT WHEN line is part of the
// function, and a string holding command lines is stored whole. Outside them, "exit(" is
// SQL too (a function of that name), and "quit;" ends quarn.
TEST_F(PgSession, LinesInsideBodiesAndStringsAreSql) {
  const std::string schema = "quarn_exit_" + std::to_string(getpid());
  qtest::ProcResult r = runPg(
      "do $$\n"
      "declare i int := 0;\n"
      "begin\n"
      "  loop\n"
      "    i := i + 1;\n"
      "    if i >= 3 then\n"
      "EXIT;\n"
      "    end if;\n"
      "  end loop;\n"
      "  raise notice 'looped % times', i;\n"
      "end\n"
      "$$;\n"
      "create function pg_temp.upto() returns int language plpgsql as $body$\n"
      "declare i int := 0;\n"
      "begin\n"
      "  loop\n"
      "    i := i + 1;\n"
      "EXIT WHEN i > 3;\n"
      "  end loop;\n"
      "  return i;\n"
      "end\n"
      "$body$;\n"
      "select pg_temp.upto() as upto\n"
      "go\n"
      "create temp table notes (n text);\n"
      "insert into notes values ('Fire drill:\n"
      "exit by the stairs,\n"
      "go\n"
      "reset\n"
      "quit the lift'), (E'it\\'s\n"
      "go\n"
      "'), (\"left\"('\n"
      "ed', 3)), ($q$\n"
      "!!echo shell-ran\n"
      "$q$) /* the rows\n"
      "/* nested */\n"
      "go\n"
      "*/;\n"
      "select replace(n, E'\\n', '|') as n from notes\n"
      "go\n"
      "begin;\n"
      "create schema " +
          schema +
          ";\n"
          "create function " +
          schema +
          ".exit(i int) returns int language sql as 'select i * 2';\n"
          "set local search_path = " +
          schema +
          ";\n"
          "select\n"
          "exit(21) as twice;\n"
          "rollback\n"
          "go\n"
          "quit;\n"
          "select 'not run'\n"
          "go\n",
      {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "looped 3 times\n"
            " upto        \n"
            " ----------- \n"
            "           4 \n"
            "\n"
            "(1 row affected)\n"
            "(4 rows affected)\n"
            " n                                                      \n"
            " ------------------------------------------------------ \n"
            " Fire drill:|exit by the stairs,|go|reset|quit the lift \n"
            " it's|go|                                               \n"
            " |ed                                                    \n"
            " |!!echo shell-ran|                                     \n"
            "\n"
            "(4 rows affected)\n"
            " twice       \n"
            " ----------- \n"
            "          42 \n"
            "\n"
            "(1 row affected)\n");
}

}  // namespace
