// robust_output_test.cpp: output that cannot be written never ends as success. With
// standard output or the -o file on a full device, quarn ends with status 255 and one
// line on standard error naming the output and the reason, whether the failure shows
// after a batch or only at the end; a closed pipe ends it by SIGPIPE as usual.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

// Runs quarn -P '' ARGS through the shell with standard output redirected as
// `redirect` says (e.g. ">/dev/full"), in a hermetic directory.
qtest::ProcResult runRedirected(const std::string& redirect, const std::vector<std::string>& args,
                                const std::string& input) {
  qtest::TempDir dir;
  qtest::ProcOptions options;
  options.input = input;
  options.env = qtest::hermeticEnv(dir);
  options.cwd = dir.path();
  options.timeoutSeconds = 30;
  std::vector<std::string> all{"-c", "exec \"$0\" -P '' \"$@\" " + redirect, QUARN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return qtest::runProgram("/bin/sh", all, options);
}

TEST(RobustOutput, FullDeviceEndsWithStatus255AndOneLine) {
  const std::string stdoutLine =
      "quarn: cannot write to standard output: No space left on device\n";
  const std::string fileLine = "quarn: cannot write to /dev/full: No space left on device\n";
  const std::string unsentLine =
      "quarn: end of input: the last line was not sent (no \"go\" line)\n";
  struct Case {
    const char* name;
    std::string redirect;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {"standard output, after a batch",
       ">/dev/full",
       {},
       "select 1 as n\ngo\nselect 2\ngo\n",
       stdoutLine},
      {"standard output, only prompts, at the end",
       ">/dev/full",
       {},
       "select 1\n",
       unsentLine + stdoutLine},
      {"standard output, quit", ">/dev/full", {}, "quit\n", stdoutLine},
      {"-o file, at the end", "", {"-o/dev/full"}, "select 1\n", unsentLine + fileLine},
      {"-o file, a large result",
       "",
       {"-o/dev/full"},
       "with recursive r(i) as (select 1 union all select i + 1 from r where i < 20000) "
       "select i, 'some text to fill the buffer' as t from r\ngo\nselect 2\ngo\n",
       fileLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::ProcResult r = runRedirected(c.redirect, c.args, c.input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RobustOutput, ClosedPipeEndsBySigpipe) {
  qtest::TempDir dir;
  qtest::ProcOptions options;
  options.input =
      "with recursive r(i) as (select 1 union all select i + 1 from r where i < 200000) "
      "select i from r\ngo\n";
  options.env = qtest::hermeticEnv(dir);
  options.cwd = dir.path();
  // The reader goes away after the first bytes; the shell reports quarn's own status.
  qtest::ProcResult r = qtest::runProgram("/bin/bash",
                                          {"-c",
                                           "trap '' PIPE; (trap - PIPE; exec \"$0\" -P '') | head "
                                           "-c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"",
                                           QUARN_BINARY},
                                          options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_EQ(r.err, "");
}

// Started with SIGPIPE ignored (as some launchers do), quarn sees its writes fail once the
// reader has gone: it ends the endless result instead of reading it on, and ends with 255.
TEST(RobustOutput, ClosedPipeWithSigpipeIgnoredEndsTheResult) {
  qtest::TempDir dir;
  qtest::ProcOptions options;
  options.input =
      "with recursive r(i) as (select 1 union all select i + 1 from r) select i from r\ngo\n";
  options.env = qtest::hermeticEnv(dir);
  options.cwd = dir.path();
  options.timeoutSeconds = 60;
  qtest::ProcResult r = qtest::runProgram(
      "/bin/bash",
      {"-c",
       // timeout(1) bounds quarn itself: one that read on would outlive the shell.
       "trap '' PIPE; timeout 30 \"$0\" -P '' 2>/dev/null | head -c 10 >/dev/null; "
       "echo \"${PIPESTATUS[0]}\"",
       QUARN_BINARY},
      options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "255\n");
}

}  // namespace
