// startup_test.cpp: start-up through the real binary: unknown options and the usage,
// values too long for their storage, the -o and -i redirections and their failures, an
// unknown server, a target given to -S in place of a name, output that cannot be
// written, and the exit statuses (-1 is 255 to the shell).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"
#include "usage.h"

namespace {

using qtest::kUsage;

TEST(Startup, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-z"}, "quarn: unknown option z\n" + kUsage},
      {{"-"}, "quarn: unknown option \n" + kUsage},
      {{"-e", "/Q", "x"}, "quarn: unknown option Q\n" + kUsage},
      {{"-U", std::string(30, 'u')},
       "quarn: the value of -U is too long (at most 29 characters)\n"},
      {{"-S", std::string(20, 's')},
       "quarn: the value of -S is too long (at most 19 characters)\n"},
      {{"-c" + std::string(20, 'c')},
       "quarn: the value of -c is too long (at most 19 characters)\n"},
      {{"-i", std::string(256, 'i')},
       "quarn: the value of -i is too long (at most 255 characters)\n"},
  };
  qtest::SessionScene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    qtest::ProcResult r = scene.runRaw("quit\n", c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
  }
}

TEST(Startup, ScanEndsSilentlyAtAWordThatIsNoOption) {
  qtest::SessionScene scene;
  // "-z" after the word is never looked at; the session runs normally.
  qtest::ProcResult r = scene.run("quit\n", {"word", "-z"});
  EXPECT_EQ(r.out, "1> ");
  EXPECT_EQ(r.status, 0);
}

TEST(Startup, OutputFileTakesPromptsAndMessages) {
  qtest::SessionScene scene;
  // Without -P: the embedded database asks no password, so nothing is printed for it.
  qtest::ProcResult r = scene.runRaw("select * from missing_table\ngo\nquit\n", {"-o", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(scene.read("out.txt"),
            "1> 2> Msg 1, Level 16, State 1:\nno such table: missing_table\n1> ");
}

TEST(Startup, OutputFileIsEmptiedFirst) {
  qtest::SessionScene scene;
  scene.file("out.txt", "old content that must go\n");
  qtest::ProcResult r = scene.run("quit\n", {"-oout.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(scene.read("out.txt"), "1> ");
}

TEST(Startup, InputFileIsRead) {
  qtest::SessionScene scene;
  scene.file("script.sql", "create table t (a int);\ninsert into t values (1);\ngo\n");
  qtest::ProcResult r = scene.run("this standard input is not read\n", {"-i", "script.sql"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1> 2> 3> (1 row affected)\n1> ");
}

TEST(Startup, FilesThatCannotBeOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-i", "no-such.sql"}, "Cannot open input file - no-such.sql\nNo such file or directory\n"},
      {{"-o", "no-dir/out.txt"},
       "Cannot open output file - no-dir/out.txt\nNo such file or directory\n"},
  };
  qtest::SessionScene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    qtest::ProcResult r = scene.run("quit\n", c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
  }
}

TEST(Startup, UnknownServerEndsWithTheLibrarysReport) {
  qtest::SessionScene scene;
  qtest::ProcResult r = scene.run("quit\n", {"-S", "nosuch"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.rfind("Vantrel: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("nosuch"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("1> "), std::string::npos);
}

// A -S value that begins with a backend's scheme is the target itself: no servers file
// is read (the one here is malformed) and the name's length limit does not apply; a
// leading ~/ of its path is the home folder.
TEST(Startup, TargetGivenToMinusSOpensWithoutAServersFile) {
  qtest::TempDir dir;
  qtest::ProcOptions o;
  o.env = qtest::hermeticEnv(dir);
  o.env["QUARN_SERVERS"] = dir.write("bad-servers", "this line is no servers-file entry\n");
  o.cwd = dir.path();
  auto run = [&](const std::string& input, const std::vector<std::string>& args) {
    o.input = input;
    return qtest::runQuarn(args, o);
  };
  const std::string longPath = dir.path() + "/a-database-with-a-long-name.db";
  for (const std::string& target :
       {"sqlite:" + longPath, std::string("sqlite:~/the-home-folder.db")}) {
    SCOPED_TRACE(target);
    ASSERT_GT(target.size(), 19u);
    qtest::ProcResult made =
        run("create table t (a int);\ninsert into t values (42);\ngo\n", {"-S", target});
    EXPECT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(made.out, "1> 2> 3> (1 row affected)\n1> ");
    qtest::ProcResult again = run("select a from t\ngo\n", {"-S" + target, "-n"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("          42 \n"), std::string::npos) << again.out;
  }
  EXPECT_EQ(qtest::readFileText(longPath).rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(qtest::readFileText(dir.path() + "/the-home-folder.db").rfind("SQLite format 3", 0),
            0u);
  // A name is still looked up in the servers file, which here is malformed.
  qtest::ProcResult named = run("quit\n", {"-S", "shop"});
  EXPECT_EQ(named.status, 255);
  EXPECT_NE(named.out.find("bad-servers, line 1"), std::string::npos) << named.out;
}

TEST(Startup, OutputThatCannotBeWrittenIsReportedAndFails) {
  qtest::SessionScene scene;
  // Attached: a separate "/dev/full" would be read as the option letter 'd'.
  qtest::ProcResult r = scene.run("select 1\ngo\n", {"-o/dev/full"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "quarn: cannot write to /dev/full: No space left on device\n");
}

}  // namespace
