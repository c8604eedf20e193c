// help_test.cpp: --help and --version through the real binary: only as the one argument,
// on standard output with status 0; the help names every option of the usage (and not
// -x), every command and the files; the versions are those of this build's engines.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"
#include "usa_strs.h"
#include "vt.h"

namespace {

std::string usageText() {
  std::string usage;
  for (UsaStr line : {US_USAGE_1, US_USAGE_2, US_USAGE_3, US_USAGE_4, US_USAGE_5, US_USAGE_6}) {
    usage += usaStr(line);
  }
  return usage;
}

TEST(HelpAndVersion, HelpShowsUsageOptionsCommandsAndFiles) {
  qtest::SessionScene scene;
  qtest::ProcResult r = scene.runRaw("", {"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.substr(0, usageText().size()), usageText());
  // Each option of the usage has a line of its own, and -x none.
  const std::string usage = usageText();
  const std::regex option("\\[-/([a-zA-Z])");
  int options = 0;
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it, ++options) {
    const std::string letter = (*it)[1];
    EXPECT_NE(r.out.find("\n  -" + letter + " "), std::string::npos) << "no line for -" << letter;
  }
  EXPECT_EQ(options, 15);
  EXPECT_EQ(r.out.find("\n  -x"), std::string::npos);
  EXPECT_NE(r.out.find("\n  -b "), std::string::npos);  // -b has its line, not in the usage
  for (const char* command : {"go [N]", "reset", "ed ", "!! command", ":r file", "quit, exit",
                              "Ctrl+C", "--help", "--version"}) {
    EXPECT_NE(r.out.find(std::string("\n  ") + command), std::string::npos) << command;
  }
  EXPECT_NE(r.out.find("Servers file: " + scene.path() + "/servers\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("History file: " + scene.path() + "/state/quarn/history\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("quarn(1)"), std::string::npos);
}

TEST(HelpAndVersion, VersionNamesQuarnSqliteAndLibpq) {
  qtest::SessionScene scene;
  qtest::ProcResult r = scene.runRaw("", {"--version"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string want = std::string("quarn ") + QUARN_VERSION + "\nSQLite " + vtsqliteversion() + "\n";
  const int pg = vtpgversion();  // the test server's tests need libpq: it is there
  ASSERT_GT(pg, 0) << "libpq cannot be loaded";
  want += "libpq " + std::to_string(pg / 10000) + "." + std::to_string(pg % 10000) + "\n";
  EXPECT_EQ(r.out, want);
}

// Anywhere else, or not alone, they are unknown options as before.
TEST(HelpAndVersion, OnlyAsTheOneArgument) {
  const std::string usage = usageText();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help", "-e"}, "quarn: unknown option -help\n" + usage},
      {{"-e", "--version"}, "quarn: unknown option -version\n" + usage},
      {{"--helpme"}, "quarn: unknown option -helpme\n" + usage},
      {{"--version", "--help"}, "quarn: unknown option -version\n" + usage},
  };
  qtest::SessionScene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    qtest::ProcResult r = scene.runRaw("", c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
