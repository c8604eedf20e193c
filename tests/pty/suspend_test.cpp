// suspend_test.cpp: Ctrl+Z while the line editor reads. quarn must put the terminal back
// into the user's mode (bracketed paste off) before it stops, and set up its editing
// again, with the line redrawn, once it is continued. A stop needs a job-control parent:
// this test binary plays one when started with QUARN_TEST_JOB_HOST set, running quarn in
// a process group of its own as the terminal's foreground, reporting "[stopped]" when
// quarn stops and continuing it on SIGUSR1, as a shell's fg would.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "proc.h"
#include "pty.h"
#include "screen.h"

namespace {

void say(const char* text) {
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text, std::strlen(text));
}

// The job-control parent. Never returns.
[[noreturn]] void jobHost() {
  unsetenv("QUARN_TEST_JOB_HOST");
  signal(SIGTTOU, SIG_IGN);  // a background group may still hand the terminal over
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    signal(SIGTTOU, SIG_DFL);
    char program[] = QUARN_BINARY;
    char p[] = "-P";
    char empty[] = "";
    char* argv[] = {program, p, empty, nullptr};
    execv(program, argv);
    _exit(127);
  }
  setpgid(child, child);
  tcsetpgrp(STDIN_FILENO, child);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WUNTRACED) != child) _exit(126);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    if (!WIFSTOPPED(status)) continue;
    say("[stopped]");
    int sig = 0;
    sigwait(&usr1, &sig);
    tcsetpgrp(STDIN_FILENO, child);
    kill(-child, SIGCONT);
  }
}

// Runs before main in the host's copy of this binary only.
[[maybe_unused]] const bool kHostChecked = [] {
  if (std::getenv("QUARN_TEST_JOB_HOST") != nullptr) jobHost();
  return true;
}();

std::string thisProgram() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

TEST(Suspend, CtrlZRestoresTheTerminalThenEditsOnWhenContinued) {
  if (!QUARN_LINE_EDITOR) GTEST_SKIP() << "built without line editing (libedit)";
  qtest::TempDir dir;
  auto env = qtest::hermeticEnv(dir);
  env["TERM"] = "xterm";
  env["QUARN_TEST_JOB_HOST"] = "1";
  qtest::PtySession pty;
  ASSERT_TRUE(pty.start({}, env, thisProgram()));
  ASSERT_TRUE(pty.expect("1> "));
  pty.pump(0.3);
  pty.send("select upper('be");
  pty.pump(0.3);
  pty.send("\x1a");  // Ctrl+Z
  ASSERT_TRUE(pty.expect("[stopped]"));
  termios stopped{};
  ASSERT_TRUE(pty.terminalMode(stopped));
  EXPECT_NE(stopped.c_lflag & ECHO, 0u) << "echo off while stopped";
  EXPECT_NE(stopped.c_lflag & ICANON, 0u) << "line mode off while stopped";
  const std::string& screen = pty.screen();
  EXPECT_GT(screen.rfind("\x1b[?2004l"), screen.rfind("\x1b[?2004h"));

  kill(pty.pid(), SIGUSR1);  // fg
  ASSERT_TRUE(pty.expect("1> select upper('be"));
  pty.pump(0.3);
  termios resumed{};
  ASSERT_TRUE(pty.terminalMode(resumed));
  EXPECT_EQ(resumed.c_lflag & ECHO, 0u) << "the editing mode is back";
  pty.send("fore') as v\r");
  ASSERT_TRUE(pty.expect("2> "));
  pty.pump(0.3);
  pty.send("go\r");
  ASSERT_TRUE(pty.expect("BEFORE"));
  ASSERT_TRUE(pty.expect("1> "));
  pty.pump(0.3);
  pty.send("quit\r");
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 0) << qtest::PtySession::visible(pty.screen());
}

}  // namespace
