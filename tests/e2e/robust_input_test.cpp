// robust_input_test.cpp: quarn under input that is large or odd, through the real binary
// on an in-memory database: a 64 MiB line (kept whole, and read and stored within three
// times its size plus 32 MiB, measured as the child's peak resident size from wait4), a
// million short lines, a 20 MB script as one batch, and bytes that are not valid UTF-8
// or lack a final line end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "session_e2e.h"

namespace {

struct Measured {
  std::string out;
  std::string err;   // standard error
  int status = -1;   // exit status, or 128 + signal
  long peakKiB = 0;  // the child's peak resident set size
  bool timedOut = false;
};

// Runs quarn -P '' -n in `dir` with standard input read from `inputFile`, and reports its
// output, its standard error and its peak memory. Input and output go through files, so that no
// pipe of the test's own holds a copy of them.
Measured runMeasured(const qtest::TempDir& dir, const std::string& inputFile) {
  Measured m;
  const std::string outFile = dir.path() + "/out.txt";
  const std::string errFile = dir.path() + "/err.txt";
  std::vector<std::string> env;
  for (const auto& [k, v] : qtest::hermeticEnv(dir)) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = QUARN_BINARY;
  std::vector<std::string> args{bin, "-P", "", "-n"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inputFile.c_str(), O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0)
      _exit(127);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      m.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peakKiB = usage.ru_maxrss;
  m.out = qtest::readFileText(outFile);
  m.err = qtest::readFileText(errFile);
  return m;
}

constexpr std::size_t kBigLine = 64u << 20;

// The line is read, stored in the batch and handed to the library within three times its
// size plus 32 MiB; sent, the server gets all of it.
TEST(RobustInput, SixtyFourMiBLineIsKeptWholeWithinItsMemory) {
  qtest::TempDir dir;
  const std::string line = "select length('" + std::string(kBigLine - 32, 'x') + "') as n";
  const std::string stored = dir.write("stored.sql", line + "\n");
  Measured m = runMeasured(dir, stored);
  ASSERT_FALSE(m.timedOut);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.out, "");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' shadow memory and quarantine would be counted too.
  EXPECT_LE(m.peakKiB * 1024, static_cast<long>(3 * line.size() + (32u << 20)))
      << "peak " << m.peakKiB << " KiB";
#endif

  const std::string sent = dir.write("sent.sql", line + "\ngo\n");
  m = runMeasured(dir, sent);
  ASSERT_FALSE(m.timedOut);
  EXPECT_EQ(m.status, 0);
  EXPECT_NE(m.out.find(" " + std::to_string(kBigLine - 32) + " \n"), std::string::npos)
      << m.out.substr(0, 200);
}

// A million lines: a thousand batches of 999 comment lines and a query each, then a line
// with a NUL byte that is refused by its number, and its batch with it at the end of input.
TEST(RobustInput, MillionShortLines) {
  qtest::SessionScene scene;
  const std::string one = scene.run("select 7 as n\ngo\n", {"-n"}).out;
  ASSERT_NE(one.find('7'), std::string::npos) << one;

  qtest::TempDir dir;
  std::string input;
  std::string batch;
  for (int i = 0; i < 998; ++i) batch += "-- c\n";
  batch += "select 7 as n\ngo\n";
  for (int b = 0; b < 1000; ++b) input += batch;
  input += std::string("x\0y\n", 4);  // line 1,000,001
  const std::string file = dir.write("million.sql", input);
  Measured m = runMeasured(dir, file);
  ASSERT_FALSE(m.timedOut);
  EXPECT_EQ(m.status, 0);
  std::string expected;
  for (int b = 0; b < 1000; ++b) expected += one;
  EXPECT_TRUE(m.out == expected) << m.out.substr(m.out.size() > 300 ? m.out.size() - 300 : 0);
  EXPECT_EQ(m.err,
            "quarn: <stdin>:1000001: the line holds a NUL byte; its batch will not be sent\n"
            "quarn: end of input: the batch was discarded, not sent: a line of it held a NUL "
            "byte\n");
}

// A 20 MB script of short lines, typed (piped) or read with :r, is one batch far past
// the command buffer's first twenty chunks: it runs whole. Two million lines make one
// text value, and two thousand one-line inserts follow; the counts show every line and
// every line end arrived.
TEST(RobustInput, TwentyMegabyteScriptRunsWhole) {
  constexpr int kTextLines = 2000000;
  constexpr int kInserts = 2000;
  std::string script = "create table t (n int, s text);\ninsert into t values (0, '\n";
  script.reserve(21u << 20);
  for (int i = 0; i < kTextLines; ++i) script += "abcdefghi\n";
  script += "');\n";
  for (int i = 1; i <= kInserts; ++i)
    script += "insert into t values (" + std::to_string(i) + ", 'x');\n";
  script +=
      "select count(*) as n, sum(length(s)) as len,\n"
      "  sum(length(s) - length(replace(s, char(10), ''))) as lf from t\n";
  ASSERT_GT(script.size(), 20000000u);

  qtest::TempDir dir;
  dir.write("script.sql", script);
  const struct {
    const char* name;
    std::string input;
  } cases[] = {{"piped", script + "go\n"}, {":r", ":r script.sql\ngo\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Measured m = runMeasured(dir, dir.write("input.sql", c.input));
    ASSERT_FALSE(m.timedOut);
    EXPECT_EQ(m.status, 0);
    std::size_t counts = 0;
    for (std::size_t at = 0; (at = m.out.find("(1 row affected)\n", at)) != std::string::npos; ++at)
      ++counts;
    EXPECT_EQ(counts, kInserts + 2u) << m.out.substr(0, 200);
    const std::string row = " " + std::to_string(kInserts + 1) + " +" +
                            std::to_string(1 + 10L * kTextLines + kInserts) + " +" +
                            std::to_string(kTextLines + 1) + " \n";
    EXPECT_TRUE(std::regex_search(m.out, std::regex(row))) << m.out.substr(m.out.size() - 300);
  }
}

// Bytes that are not valid UTF-8 come back unchanged; a last line without a line end is
// still a line.
TEST(RobustInput, BytesPassThroughUnchanged) {
  qtest::SessionScene scene;
  const std::string odd = "\xff\xfe\xc3(\xe2\x82 \xf0\x9f\x98";  // invalid and cut sequences
  struct Case {
    const char* name;
    std::string input;
    std::string mustHold;
  } cases[] = {
      {"invalid UTF-8 in a value", "select '" + odd + "' as v\ngo\n", odd},
      {"invalid UTF-8 in a column name", "select 1 as \"" + odd + "\"\ngo\n", odd},
      {"no final line end", "select 'end' as v\ngo", "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::ProcResult r = scene.run(c.input, {"-n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.mustHold), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(1 row affected)"), std::string::npos) << r.out;
  }
}

}  // namespace
