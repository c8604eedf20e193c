// options_test.cpp: the option scan (attached and next-argument values, '/' like '-',
// value-less letters, -b among them, the end of the scan, unknown letters, values too
// long, the -P wipe), a target given to -S (kept whole, its password blanked from the
// arguments), the -x text and the library version check.
#include "options.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session.h"
#include "settings.h"
#include "usage.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

void resetSettings() {
  userName[0] = server[0] = cmdTerm[0] = inputFileName[0] = outputFileName[0] = '\0';
  serverTarget.clear();
  echo = perfStats = psswd = stopOnFailure = 0;
  vtsetopt(nullptr, VTOPT_BATCHSTOP, "0");
  prompt = 1;
  timeout = 0;
  minErrLevel = 0;
  mOptionSet = 0;
  vtColWidth = 80;
  rowGroupNum = 0;
  std::strcpy(vtSeparator, " ");
}

// Runs the scan on a writable copy of `args` (program name added). Returns its result;
// the arguments as left by the scan are in `after`.
int scan(const std::vector<std::string>& args, std::string* out = nullptr,
         std::vector<std::string>* after = nullptr) {
  resetSettings();
  std::vector<std::string> store{"quarn"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  CaptureStdout();
  int rc = scanOptions(static_cast<int>(store.size()), argv.data(), vtlogin());
  std::fflush(stdout);
  std::string printed = GetCapturedStdout();
  if (out != nullptr) *out = printed;
  if (after != nullptr) {
    after->clear();
    for (std::size_t i = 1; i < store.size(); ++i) after->push_back(store[i].c_str());
  }
  return rc;
}

struct Expect {
  std::string user, server, term, in, out;
  int echo = 0, perf = 0, prompt = 1, psswd = 0, stop = 0;
  int width = 80, groups = 0, level = 0, mset = 0, timeout = 0;
  std::string sep = " ";
};

TEST(ScanOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    Expect e;
  };
  auto with = [](auto f) {
    Expect e;
    f(e);
    return e;
  };
  const Case cases[] = {
      {{"-Usa"}, with([](Expect& e) { e.user = "sa"; })},
      {{"-U", "sa"}, with([](Expect& e) { e.user = "sa"; })},
      {{"-U", "-e"}, with([](Expect& e) { e.echo = 1; })},
      {{"-U"}, Expect{}},
      {{"-n", "abc", "-e"}, with([](Expect& e) {
         e.prompt = 0;
         e.echo = 1;
       })},
      {{"abc", "-e"}, Expect{}},
      {{"-b"}, with([](Expect& e) { e.stop = 1; })},
      {{"-b", "yes", "-e"}, with([](Expect& e) {
         e.stop = 1;
         e.echo = 1;
       })},
      {{"/b", "/w40"}, with([](Expect& e) {
         e.stop = 1;
         e.width = 40;
       })},
      {{"-en"}, with([](Expect& e) { e.echo = 1; })},
      {{"/w132"}, with([](Expect& e) { e.width = 132; })},
      {{"-w", "132"}, with([](Expect& e) { e.width = 132; })},
      {{"-w", "12abc"}, with([](Expect& e) { e.width = 12; })},
      {{"-h", "x"}, Expect{}},
      {{"-h3"}, with([](Expect& e) { e.groups = 3; })},
      {{"-s", ""}, with([](Expect& e) { e.sep = ""; })},
      {{"-s|#"}, with([](Expect& e) { e.sep = "|"; })},
      {{"-m", "65546"}, with([](Expect& e) {
         e.level = 10;
         e.mset = 1;
       })},
      {{"-m-1"}, with([](Expect& e) {
         e.level = -1;
         e.mset = 1;
       })},
      {{"-m"}, with([](Expect& e) { e.mset = 1; })},
      {{"-t", "65537"}, with([](Expect& e) { e.timeout = 1; })},
      {{"-t-1"}, with([](Expect& e) { e.timeout = 65535; })},
      {{"-c", ""}, Expect{}},
      {{"-cend"}, with([](Expect& e) { e.term = "end"; })},
      {{"-S", "srv", "-S", "other"}, with([](Expect& e) { e.server = "other"; })},
      {{"-i", "in.sql", "/o", "out.txt"}, with([](Expect& e) {
         e.in = "in.sql";
         e.out = "out.txt";
       })},
      {{"-i", "/abs/in.sql", "/o", "/abs/out.txt", "/w40"}, with([](Expect& e) {
         e.in = "/abs/in.sql";
         e.out = "/abs/out.txt";
         e.width = 40;
       })},
      {{"-U", "/w40"}, with([](Expect& e) { e.width = 40; })},
      {{"-P"}, with([](Expect& e) { e.psswd = 1; })},
      {{"-P", ""}, with([](Expect& e) { e.psswd = 1; })},
      {{"-P", "-p"}, with([](Expect& e) {
         e.psswd = 1;
         e.perf = 1;
       })},
      {{"", "-e"}, Expect{}},
      {{"-U", "", "-e"}, with([](Expect& e) { e.echo = 1; })},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    std::string printed;
    ASSERT_EQ(scan(c.args, &printed), 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(userName, c.e.user);
    EXPECT_EQ(server, c.e.server);
    EXPECT_EQ(cmdTerm, c.e.term);
    EXPECT_EQ(inputFileName, c.e.in);
    EXPECT_EQ(outputFileName, c.e.out);
    EXPECT_EQ(echo, c.e.echo);
    EXPECT_EQ(perfStats, c.e.perf);
    EXPECT_EQ(prompt, c.e.prompt);
    EXPECT_EQ(psswd, c.e.psswd);
    EXPECT_EQ(stopOnFailure, c.e.stop);
    EXPECT_EQ(vtColWidth, c.e.width);
    EXPECT_EQ(rowGroupNum, c.e.groups);
    EXPECT_EQ(minErrLevel, c.e.level);
    EXPECT_EQ(mOptionSet, c.e.mset);
    EXPECT_EQ(timeout, c.e.timeout);
    EXPECT_EQ(vtSeparator, c.e.sep);
  }
}

using qtest::kUsage;

TEST(ScanOptions, RefusalsPrintOneMessageAndFail) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-z"}, std::string("quarn: unknown option z\n") + kUsage},
      {{"-e", "/zap"}, std::string("quarn: unknown option zap\n") + kUsage},
      {{"-"}, std::string("quarn: unknown option \n") + kUsage},
      {{"/"}, std::string("quarn: unknown option \n") + kUsage},
      {{"-E"}, std::string("quarn: unknown option E\n") + kUsage},
      {{"-m", "-1"}, std::string("quarn: unknown option 1\n") + kUsage},
      {{"-U", std::string(30, 'u')},
       "quarn: the value of -U is too long (at most 29 characters)\n"},
      {{"-S" + std::string(20, 's')},
       "quarn: the value of -S is too long (at most 19 characters)\n"},
      {{"-c", std::string(20, 'c')},
       "quarn: the value of -c is too long (at most 19 characters)\n"},
      {{"-i", std::string(256, 'i')},
       "quarn: the value of -i is too long (at most 255 characters)\n"},
      {{"-o", std::string(256, 'o')},
       "quarn: the value of -o is too long (at most 255 characters)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string printed;
    EXPECT_EQ(scan(c.args, &printed), 0);
    EXPECT_EQ(printed, c.out);
  }
}

TEST(ScanOptions, LongestValuesThatFitAreKept) {
  ASSERT_EQ(
      scan({"-U", std::string(29, 'u'), "-S", std::string(19, 's'), "-o", std::string(255, 'o')}),
      1);
  EXPECT_EQ(std::strlen(userName), 29u);
  EXPECT_EQ(std::strlen(server), 19u);
  EXPECT_EQ(std::strlen(outputFileName), 255u);
}

TEST(ScanOptions, PasswordIsWipedFromTheArguments) {
  std::vector<std::string> after;
  ASSERT_EQ(scan({"-P", "secret", "-Psecond", "-U", "sa"}, nullptr, &after), 1);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0], "-P");
  EXPECT_EQ(after[1], "");
  EXPECT_EQ(after[2], "-P");
  EXPECT_EQ(after[4], "sa");
  EXPECT_EQ(psswd, 1);
}

// A -S value with a backend's scheme is a target: kept whole in serverTarget, however
// long, with its password's bytes (and only those) set to NUL in the argument itself.
TEST(ScanOptions, TargetForMinusSIsKeptAndItsPasswordBlanked) {
  struct Case {
    std::string value;
    std::string target;  // the argument as the scan leaves it ('#' for each NUL)
  } cases[] = {
      {"sqlite:/a/folder/with/a/long/name/shop.db", "sqlite:/a/folder/with/a/long/name/shop.db"},
      {"postgresql://alice:s3cret@db.example/shop", "postgresql://alice:######@db.example/shop"},
      {"postgres://db/shop?sslmode=disable&password=pw",
       "postgres://db/shop?sslmode=disable&password=##"},
      {"postgresql://alice@db/shop", "postgresql://alice@db/shop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    resetSettings();
    std::string arg = c.value;
    char program[] = "quarn";
    char option[] = "-S";
    char* argv[] = {program, option, arg.data(), nullptr};
    ASSERT_EQ(scanOptions(3, argv, vtlogin()), 1);
    EXPECT_EQ(serverTarget, c.value);
    EXPECT_STREQ(server, "");
    std::string left = arg;
    for (char& ch : left)
      if (ch == '\0') ch = '#';
    EXPECT_EQ(left, c.target);
  }
  // A later name replaces an earlier target, and the other way round.
  ASSERT_EQ(scan({"-S", "sqlite:/x.db", "-S", "srv"}), 1);
  EXPECT_EQ(serverTarget, "");
  EXPECT_STREQ(server, "srv");
  ASSERT_EQ(scan({"-S", "srv", "-S", "sqlite:/x.db"}), 1);
  EXPECT_EQ(serverTarget, "sqlite:/x.db");
  EXPECT_STREQ(server, "");
}

TEST(SizeOptionText, CapsAt65534AndPassesEverythingElse) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"65535", "65534"}, {"99999999999", "65534"}, {"65534", "65534"},
      {"4096", "4096"},   {"abc", "abc"},           {"-5", "-5"},
      {"", ""},           {"70000kb", "65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(sizeOptionText(c.value), c.text);
  }
}

TEST(CheckVTVersion, OnlyTheDigitBeforeTheFirstDotCounts) {
  struct Case {
    const char* version;
    int ok;
  } cases[] = {
      {"4.2", 1}, {"4.0", 1}, {"4.1", 1}, {"3.9", 0},  {"9.0.1", 1}, {"10.0", 0},
      {"4", 0},   {"", 0},    {".4", 0},  {"v4.2", 1}, {"x.2", 0},   {"Vantrel 5.1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(CheckVTVersion(c.version), c.ok);
  }
}

}  // namespace
