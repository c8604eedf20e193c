// process_test.cpp: process end, pauses, Ctrl+C dispatch, the logged-on user and shell
// commands. Whatever ends the process or changes the signal mask runs in a child.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child.h"
#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Points standard output at a fresh temporary file; returns its descriptor for reading.
int captureStdout() {
  char name[] = "/tmp/quarn-platform-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  dup2(fd, 1);
  return fd;
}

// The whole content of the file open on `fd`.
std::string readBack(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(ExitProcess, FlushesStdoutAndKeepsLowByteFromAnyThread) {
  struct Case {
    int status;
    int expected;
    bool otherThread;
  } cases[] = {{0, 0, false}, {-1, 255, false}, {3, 3, true}, {-1, 255, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << (c.otherThread ? " other thread" : ""));
    char name[] = "/tmp/quarn-exit-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    int status = ptest::inChild([&]() -> int {
      dup2(fd, 1);
      std::printf("unflushed");
      if (c.otherThread) {
        std::thread([&] { platform::exitProcess(c.status); }).join();
      }
      platform::exitProcess(c.status);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.expected);
    EXPECT_EQ(readBack(fd), "unflushed");
    close(fd);
  }
}

TEST(PauseMs, EndsEarlyWhenDescriptorIsReadable) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  auto t = Clock::now();
  platform::pauseMs(20000, fds[0]);
  EXPECT_LT(secondsSince(t), 10.0);
  close(fds[0]);
  close(fds[1]);
}

// Ctrl+C goes to the newest handler first; one that returns 0 passes it on; with none
// that accepts it the process ends by SIGINT. A pause in progress ends at the Ctrl+C.
TEST(CtrlHandlers, NewestFirstThenDefaultAction) {
  int status = ptest::inChild([] {
    static std::atomic<int> order{0};
    static std::atomic<int> firstSaw{0}, secondSaw{0};
    if (!platform::init()) return 10;
    auto accepts = +[](std::uint32_t) -> int {
      firstSaw = ++order;
      return 1;
    };
    auto declines = +[](std::uint32_t) -> int {
      secondSaw = ++order;
      return 0;
    };
    platform::setConsoleCtrlHandler(accepts, true);
    platform::setConsoleCtrlHandler(declines, true);
    platform::setConsoleCtrlHandler(declines, true);  // adding again is harmless
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(getpid(), SIGINT);
    });
    auto t = Clock::now();
    platform::pauseMs(20000, -1);
    sender.join();
    if (secondsSince(t) > 10.0) return 11;
    for (int i = 0; i < 200 && firstSaw == 0; ++i) platform::sleepMs(10);
    if (secondSaw != 1 || firstSaw != 2) return 12;
    // Both removed: the next Ctrl+C ends the process.
    if (!platform::setConsoleCtrlHandler(accepts, false)) return 13;
    if (!platform::setConsoleCtrlHandler(declines, false)) return 14;
    if (platform::setConsoleCtrlHandler(declines, false)) return 15;  // not registered
    kill(getpid(), SIGINT);
    platform::sleepMs(10000);
    return 16;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(LoggedOnUser, EffectiveUsersNameAndFailures) {
  char buf[64];
  std::memset(buf, 'z', sizeof buf);
  const passwd* pw = getpwuid(geteuid());
  if (pw == nullptr) {  // an account without an entry (some containers): a failure
    EXPECT_FALSE(platform::loggedOnUser(buf, sizeof buf));
    EXPECT_EQ(buf[0], '\0');
    return;
  }
  const std::string expected = pw->pw_name;
  ASSERT_TRUE(platform::loggedOnUser(buf, sizeof buf));
  EXPECT_EQ(std::string(buf), expected);

  char small[64];
  std::memset(small, 'z', sizeof small);
  EXPECT_FALSE(platform::loggedOnUser(small, expected.size()));  // no room for the NUL
  EXPECT_EQ(small[0], '\0');
  EXPECT_TRUE(platform::loggedOnUser(small, expected.size() + 1));
}

// A user id that no account has gives an empty name.
TEST(LoggedOnUser, UnknownAccountLeavesNameEmpty) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take on an unknown user id";
  const uid_t unknown = 54321;
  ASSERT_EQ(getpwuid(unknown), nullptr);
  int status = ptest::inChild([&] {
    if (setresuid(unknown, unknown, unknown) != 0) return 30;
    char buf[64] = "zzz";
    return !platform::loggedOnUser(buf, sizeof buf) && buf[0] == '\0' ? 0 : 31;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RunShellCommand, StatusOfTheShell) {
  int status = platform::runShellCommand("exit 7");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  status = platform::runShellCommand("true");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(platform::runShellCommand(nullptr), -1);
}

// The caller blocks and ignores SIGINT (as quarn's threads block it); the command
// must still be ended by a SIGINT, and its output follows ours in order.
TEST(RunShellCommand, ChildGetsEmptyMaskDefaultActionsAndFlushedOutput) {
  int fd = -1;
  int status = ptest::inChild([&] {
    fd = captureStdout();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGINT, SIG_IGN);
    std::printf("before ");
    int st = platform::runShellCommand("echo child; kill -INT $$; echo survived");
    std::printf("after\n");
    std::fflush(stdout);
    std::string out = readBack(fd);
    if (out != "before child\nafter\n") return 20;
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGINT ? 0 : 21;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
