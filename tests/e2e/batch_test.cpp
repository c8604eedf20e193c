// batch_test.cpp: batch execution through the real binary: row counts in their three
// forms, a query's rows with the empty line before its count, a failing statement
// between good ones, the repeat count and "N xacts:", the -e echo, -p statistics, the
// -t time-out, a long script of small batches, and the prompts reaching the output while
// a batch makes the session wait.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "session_e2e.h"

namespace {

// Two rows in t. Prompts are off (-n) unless a case is about them.
const std::string kTable =
    "create table t (a int);\ninsert into t values (1);\ninsert into t values (2);\ngo\n";
const std::string kTableOut = "(1 row affected)\n(1 row affected)\n";
const std::string kRows = " a           \n ----------- \n           1 \n           2 \n";

qtest::ProcResult runQuiet(const std::string& input, const std::vector<std::string>& args = {}) {
  qtest::SessionScene scene;
  std::vector<std::string> all{"-n"};
  all.insert(all.end(), args.begin(), args.end());
  return scene.run(input, all);
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // after the table is made
  std::string out;    // after the table's counts
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::ProcResult r = runQuiet(kTable + c.input, c.args);
    EXPECT_EQ(r.out, kTableOut + c.out);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Batch, CountsAndResults) {
  runCases({
      {"one row updated: no empty line",
       {},
       "update t set a = 5 where a = 1\ngo\n",
       "(1 row affected)\n"},
      {"two rows updated", {}, "update t set a = a + 1\ngo\n", "(2 rows affected)\n"},
      {"no row deleted", {}, "delete from t where a = 99\ngo\n", "(0 rows affected)\n"},
      {"query: rows, empty line, count",
       {},
       "select a from t order by a\ngo\n",
       kRows + "\n(2 rows affected)\n"},
      {"infinities print as words, right-aligned",
       {},
       "select 1e999 as p, -1e999 as n\ngo\n",
       " p                    n                    \n"
       " -------------------- -------------------- \n"
       "             Infinity            -Infinity \n\n(1 row affected)\n"},
      {"empty query result",
       {},
       "select a from t where a > 9\ngo\n",
       " a           \n ----------- \n\n(0 rows affected)\n"},
      {"failure between good ones",
       {},
       "update t set a = 7 where a = 1;\nselect * from nowhere;\n"
       "update t set a = 8 where a = 2\ngo\n",
       "(1 row affected)\nMsg 1, Level 16, State 1:\nno such table: nowhere\n"
       "(1 row affected)\n"},
  });
}

TEST(Batch, RepeatCount) {
  runCases({
      {"go 3: rows of the last sending, then 3 xacts:",
       {},
       "select a from t order by a\ngo 3\n",
       kRows + "\n(2 rows affected)\n3 xacts:\n"},
      {"each sending runs",
       {},
       "insert into t values (3)\ngo 3\nselect count(*) from t\ngo\n",
       "(1 row affected)\n3 xacts:\n count(*)    \n ----------- \n           5 \n\n"
       "(1 row affected)\n"},
      {"count joined to go", {}, "update t set a = a\ngo2\n", "(2 rows affected)\n2 xacts:\n"},
      {"negative count: once", {}, "update t set a = a\ngo -2\n", "(2 rows affected)\n"},
      {"zero: once", {}, "update t set a = a\ngo 0\n", "(2 rows affected)\n"},
      {"not a number: once", {}, "update t set a = a\ngo many\n", "(2 rows affected)\n"},
      {"low 16 bits: 65538 is 2",
       {},
       "update t set a = a\ngo 65538\n",
       "(2 rows affected)\n2 xacts:\n"},
      {"low 16 bits negative: once", {}, "update t set a = a\ngo 65535\n", "(2 rows affected)\n"},
  });
}

TEST(Batch, EchoPrintsTheLinesOnceBeforeTheResults) {
  qtest::ProcResult r =
      runQuiet("create table e (a int)\ngo\ninsert into e\nvalues (1)\ngo 2\n", {"-e"});
  EXPECT_EQ(r.out,
            "create table e (a int)\ninsert into e\nvalues (1)\n(1 row affected)\n2 xacts:\n");
}

TEST(Batch, PromptReturnsToOneAfterEveryBatch) {
  qtest::SessionScene scene;
  qtest::ProcResult r = scene.run("update nowhere set a = 1\ngo\n\n\ngo 2\n");
  EXPECT_EQ(r.out, "1> 2> Msg 1, Level 16, State 1:\nno such table: nowhere\n1> 2> 3> 1> ");
  EXPECT_EQ(r.status, 0);
}

// Reads a clock line's three numbers and checks that the line has exactly the shape that
// printing those numbers gives.
::testing::AssertionResult clockLine(const std::string& line, long* total, long* avg) {
  double rate = 0;
  if (std::sscanf(line.c_str(), "Clock Time (ms.): total = %ld avg = %ld (%lf", total, avg,
                  &rate) != 3) {
    return ::testing::AssertionFailure() << "not a clock line: " << line;
  }
  char again[200];
  std::snprintf(again, sizeof again,
                "Clock Time (ms.): total = %7ld  avg = %7ld (%3.2f xacts per sec.)\n", *total, *avg,
                rate);
  if (line != again) return ::testing::AssertionFailure() << line << " is not " << again;
  return ::testing::AssertionSuccess();
}

TEST(Batch, PerfStatsReplaceTheXactsLine) {
  const std::string result = " 1           \n ----------- \n           1 \n\n(1 row affected)\n";
  long total = -1, avg = -1;
  qtest::ProcResult one = runQuiet("select 1\ngo\n", {"-p"});
  const std::string head = result + "1 xact:\n";
  ASSERT_EQ(one.out.substr(0, head.size()), head);
  ASSERT_TRUE(clockLine(one.out.substr(head.size()), &total, &avg));
  EXPECT_EQ(total % 1000, 0);  // whole clock seconds
  EXPECT_EQ(avg, total);

  qtest::ProcResult four = runQuiet("select 1\ngo 4\n", {"-p"});
  const std::string head4 = result + "4 xacts:\n";
  ASSERT_EQ(four.out.substr(0, head4.size()), head4);
  ASSERT_TRUE(clockLine(four.out.substr(head4.size()), &total, &avg));
  EXPECT_EQ(avg, total / 4);
}

TEST(Batch, StatementPastTheTimeoutIsCancelled) {
  qtest::SessionScene scene;
  qtest::ProcResult r = scene.run(
      "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c\n"
      "go\nselect 5\ngo\n",
      {"-t", "1"});
  EXPECT_EQ(r.out,
            "1> 2> Morvane connection timed out\n\n(0 rows affected)\n"
            "1> 2>  5           \n ----------- \n           5 \n\n(1 row affected)\n1> ");
  EXPECT_EQ(r.status, 0);
}

TEST(Batch, ThousandSmallBatchesAllRun) {
  std::string script = "create table k (a int)\ngo\n";
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    script += "insert into k values (" + std::to_string(i) + ")\ngo\n";
    expected += "(1 row affected)\n";
  }
  script += "select count(*), sum(a) from k\ngo\n";
  expected +=
      " count(*)    sum(a)      \n ----------- ----------- \n        1000      499500 \n\n"
      "(1 row affected)\n";
  qtest::SessionScene scene;
  scene.file("many.sql", script);
  qtest::ProcResult r = scene.run("", {"-n", "-i", "many.sql"}, 60);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// Runs quarn with `args` in `scene`, its standard output on a pipe, and reads that until
// `marker` has come; returns what had come by then (everything, when the marker never
// came). Waits for the end of the program. A 60-second guard ends a hung run.
std::string outputUpTo(const qtest::TempDir& dir, const std::vector<std::string>& args,
                       const std::string& marker) {
  int out[2];
  if (pipe(out) != 0) return "";
  std::vector<std::string> all{"-P", ""};
  all.insert(all.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = qtest::hermeticEnv(dir);
  qtest::ExecArgs exec(QUARN_BINARY, all, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string seen;
  char buf[4096];
  for (int waited = 0; spawned == 0 && seen.find(marker) == std::string::npos && waited < 600;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 0) {
      ++waited;
      continue;
    }
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  if (spawned == 0) waitpid(pid, nullptr, 0);
  return seen;
}

// A script's lines are read ahead, so their prompts are not flushed line by line; but
// before the session waits for a batch's reply, what it has printed goes out.
TEST(Batch, PromptsShowWhileTheBatchWaits) {
  qtest::TempDir dir;
  dir.write("wait.sql",
            "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*)"
            " from c\ngo\n");
  const std::string seen = outputUpTo(dir, {"-t", "2", "-i", "wait.sql"}, "1> 2> ");
  EXPECT_EQ(seen.substr(0, 6), "1> 2> ");
  EXPECT_EQ(seen.find("timed out"), std::string::npos) << seen;
}

}  // namespace
