// robust_secrets_test.cpp: a password given with -P, attached or as the next argument,
// or inside a URI given to -S, is gone from the process's command line
// (/proc/PID/cmdline, as process listings show it) once start-up has read it, and
// appears neither on standard output nor in the -o file. The command line is read by a
// shell escape, whose parent is quarn itself. A servers file holding a password that
// others can read draws one warning.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"

namespace {

TEST(RobustSecrets, PasswordLeavesNoTraceInCommandLineOrOutput) {
  const std::string secret = "Pw9SecretQz";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool toFile;
  } cases[] = {
      {"separate value", {"-P", secret}, false},
      {"attached value", {"-P" + secret}, false},
      {"with an output file", {"-P", secret, "-o", "out.txt", "-e"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    qtest::ProcOptions options;
    options.input = "!!tr '\\0' ' ' < /proc/$PPID/cmdline > cmdline.txt\nselect 1 as n\ngo\n";
    options.env = qtest::hermeticEnv(dir);
    options.cwd = dir.path();
    options.timeoutSeconds = 30;
    qtest::ProcResult r = qtest::runQuarn(c.args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string cmdline = qtest::readFileText(dir.path() + "/cmdline.txt");
    EXPECT_NE(cmdline.find("-P"), std::string::npos) << cmdline;  // the shell did read it
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    if (c.toFile) {
      const std::string out = qtest::readFileText(dir.path() + "/out.txt");
      EXPECT_NE(out.find("(1 row affected)"), std::string::npos) << out;
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
  }
}

// The warning comes once, on standard error, with the file's real mode, and the file is
// still used; a file only its owner can read, or one without a password, draws none.
TEST(RobustSecrets, ServersFileWithAPasswordOthersCanReadIsWarnedAbout) {
  struct Case {
    const char* name;
    std::string pgTarget;
    mode_t mode;
    bool warned;
  } cases[] = {
      {"password, mode 0644", "postgresql://u:Pw9SecretQz@127.0.0.1:1/db", 0644, true},
      {"password parameter, mode 0640", "postgresql://127.0.0.1:1/db?password=Pw9SecretQz", 0640,
       true},
      {"password, mode 0600", "postgresql://u:Pw9SecretQz@127.0.0.1:1/db", 0600, false},
      {"no password, mode 0644", "postgresql://u@127.0.0.1:1/db", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    qtest::ProcOptions options;
    options.env = qtest::hermeticEnv(dir);
    const std::string servers = dir.write("servers", ". sqlite::memory:\npg " + c.pgTarget + "\n");
    ASSERT_EQ(chmod(servers.c_str(), c.mode), 0);
    options.input = "select 1 as n\ngo\n";
    options.cwd = dir.path();
    qtest::ProcResult r = qtest::runQuarn({"-P", "", "-n"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("(1 row affected)"), std::string::npos) << r.out;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(r.err, c.warned ? "servers file " + servers +
                                    " holds a password and can be read by others (mode " + mode +
                                    "); chmod 600 it\n"
                              : "");
  }
}

// The trusted role logs in whatever password it is given, so the URIs below connect and
// the shell escape can read the command line.
TEST(RobustSecrets, PasswordInATargetLeavesNoTraceInCommandLine) {
  PG_TEST_REQUIRE_SERVER();
  const std::string secret = "Uri9SecretQz";
  const std::string uri = pgtest::serverUri();  // postgresql://USER@HOST:PORT/DB
  const std::size_t at = uri.find('@');
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"user:password@", {"-S", uri.substr(0, at) + ":" + secret + uri.substr(at)}},
      {"attached", {"-S" + uri.substr(0, at) + ":" + secret + uri.substr(at)}},
      {"password= parameter", {"-S", uri + "?application_name=x&password=" + secret}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    qtest::ProcOptions options;
    options.input = "!!tr '\\0' ' ' < /proc/$PPID/cmdline > cmdline.txt\nselect 1 as n\ngo\n";
    options.env = qtest::hermeticEnv(dir);
    options.cwd = dir.path();
    options.timeoutSeconds = 30;
    qtest::ProcResult r = qtest::runQuarn(c.args, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(1 row affected)"), std::string::npos) << r.out;
    const std::string cmdline = qtest::readFileText(dir.path() + "/cmdline.txt");
    EXPECT_NE(cmdline.find("127.0.0.1"), std::string::npos) << cmdline;  // the rest stays
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  }
}

}  // namespace
