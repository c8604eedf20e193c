// piped_bytes_test.cpp: line editing belongs to a terminal on standard input and output
// together. Output to a pipe is the same to the byte whether standard error, or standard
// input, is a terminal or not: the golden session's input gives its golden output in
// each arrangement.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

struct Arrangement {
  const char* name;
  bool inputTerminal;  // standard input is a terminal (typed lines, then Ctrl+D)
  bool errorTerminal;  // standard error is that terminal
};

// Runs quarn with standard output on a pipe and the other two streams as `how` says.
// Returns what standard output got; `status` gets the exit status (-1 on a failure here).
std::string runArranged(const Arrangement& how, const std::string& input,
                        const std::map<std::string, std::string>& env, int& status) {
  status = -1;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return "";
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "";
  qtest::ExecArgs exec(QUARN_BINARY, {"-P", ""}, env);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(name, O_RDWR);  // the first terminal opened becomes the controlling one
    if (slave < 0) _exit(127);
    dup2(how.inputTerminal ? slave : in[0], 0);
    dup2(out[1], 1);
    dup2(how.errorTerminal ? slave : out[1], 2);
    signal(SIGPIPE, SIG_DFL);
    execve(QUARN_BINARY, exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // Canonical input: the lines, then Ctrl+D at the start of a line for the end.
  const std::string typed = how.inputTerminal ? input + "\x04" : input;
  const int inFd = how.inputTerminal ? master : in[1];
  std::size_t sent = 0;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool outOpen = true;
  while (outOpen && std::chrono::steady_clock::now() < deadline) {
    pollfd p[3] = {
        {out[0], POLLIN, 0}, {master, POLLIN, 0}, {sent < typed.size() ? inFd : -1, POLLOUT, 0}};
    if (poll(p, 3, 100) <= 0) continue;
    char buf[4096];
    if (p[0].revents != 0) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      outOpen = n > 0;
    }
    if ((p[1].revents & POLLIN) != 0 && read(master, buf, sizeof buf) < 0) p[1].fd = -1;
    if ((p[2].revents & POLLOUT) != 0) {
      // A line at a time, so that the terminal's input queue never overflows.
      std::size_t end = typed.find('\n', sent);
      end = end == std::string::npos ? typed.size() : end + 1;
      ssize_t n = write(inFd, typed.data() + sent, end - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (sent == typed.size() && !how.inputTerminal) close(in[1]);
    }
  }
  int ws = 0;
  if (outOpen) kill(pid, SIGKILL);
  waitpid(pid, &ws, 0);
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  if (how.inputTerminal) close(in[1]);
  close(out[0]);
  close(master);
  return got;
}

TEST(PipedOutput, SameBytesWhateverElseIsATerminal) {
  const std::string base = std::string(QUARN_TEST_DIR) + "/golden/session_basics";
  const std::string input = qtest::readFileText(base + ".in");
  const std::string expected = qtest::readFileText(base + ".out");
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());
  const Arrangement arrangements[] = {
      {"all pipes", false, false},
      {"standard error a terminal", false, true},
      {"standard input a terminal", true, false},
      {"standard input and error a terminal", true, true},
  };
  for (const Arrangement& how : arrangements) {
    SCOPED_TRACE(how.name);
    qtest::TempDir dir;
    auto env = qtest::hermeticEnv(dir);
    env["TERM"] = "xterm";  // a terminal the line editor could drive
    int status = -1;
    const std::string out = runArranged(how, input, env, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(qtest::readFileText(dir.path() + "/state/quarn/history"), "") << "no history";
  }
}

}  // namespace
