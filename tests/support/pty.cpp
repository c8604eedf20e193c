// pty.cpp: the pseudo-terminal driver for the tests (see pty.h).
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "proc.h"

namespace qtest {
namespace {

// A new pseudo-terminal pair with the given window size (the work of openpty, done by
// hand because this folder's pty.h hides the system header of that name).
bool openTerminal(int& master, int& slave, const winsize& ws) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal, and
  // O_CLOEXEC keeps the master end out of the program under test.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  // Both calls must come before the slave is opened. On a failure from here on, the master stays
  // in the caller's variable, and the session's destructor closes it.
  if (grantpt(master) != 0 || unlockpt(master) != 0) return false;
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return false;
  slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return false;
  ioctl(slave, TIOCSWINSZ, &ws);
  return true;
}

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

int msUntil(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  // Clamped to 0 because poll takes a negative timeout as waiting without limit.
  return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

PtySession::~PtySession() {
  // A child already reaped must not be signalled, since its process number may belong to another
  // process by then.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool PtySession::start(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& program) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  if (!openTerminal(master_, slave_, ws)) return false;
  // The mode is set before the fork, so it already holds for the child's first byte of output.
  termios mode{};
  tcgetattr(slave_, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  mode.c_lflag |= NOFLSH;  // Ctrl+C must not discard output the test has not read yet
  tcsetattr(slave_, TCSANOW, &mode);

  // ExecArgs lays this map over the inherited environment, so the TERM of the terminal running the
  // tests does not reach the child unless env passes it.
  std::map<std::string, std::string> all{{"TERM", "dumb"}};
  for (const auto& [k, v] : env) all[k] = v;
  ExecArgs exec(program, args, all);

  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // A session of its own with the terminal as its controlling terminal, on 0, 1, 2.
    if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(127);
    if (dup2(slave_, 0) < 0 || dup2(slave_, 1) < 0 || dup2(slave_, 2) < 0) _exit(127);
    // The slave was opened without close-on-exec, so the spare descriptor is closed by hand,
    // unless it is itself one of 0, 1 and 2.
    if (slave_ > 2) close(slave_);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  return true;
}

bool PtySession::readSome(int timeoutMs) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  // This process holds the slave open too, so the child's end does not hang up the master. Callers
  // learn of that end from reap, not from a failed read.
  if (r <= 0 || (p.revents & POLLIN) == 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  screen_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::reap(bool block) {
  // A child can be waited for only once, so the first success is remembered and later calls answer
  // from exited_.
  if (exited_ || pid_ <= 0) return exited_;
  int ws = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &ws, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  exited_ = true;
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
  return true;
}

::testing::AssertionResult PtySession::expect(const std::string& text, double seconds) {
  auto deadline = after(seconds);
  for (;;) {
    // The search restarts at mark_ over all collected text, so a match split across two reads is
    // still found. A match of 3 characters at offset 10 moves mark_ to 13.
    std::size_t at = screen_.find(text, mark_);
    if (at != std::string::npos) {
      mark_ = at + text.size();
      return ::testing::AssertionSuccess();
    }
    if (Clock::now() >= deadline) break;
    // Waiting in slices of at most 50 ms lets the child's end be noticed early. Output written
    // just before that end may still be queued, so it is drained first; if it holds the text, the
    // next round matches it, even when the deadline has passed meanwhile.
    if (!readSome(std::min(msUntil(deadline), 50)) && reap(false)) {
      while (readSome(0)) {
      }
      if (screen_.find(text, mark_) == std::string::npos) break;
    }
  }
  return ::testing::AssertionFailure()
         << "expected \"" << visible(text) << "\" within " << seconds << " s"
         << (exited_ ? " (the program ended, status " + std::to_string(status_) + ")" : "")
         << "\nunmatched screen: \"" << visible(rest()) << "\"\nwhole screen: \""
         << visible(screen_) << "\"";
}

void PtySession::send(const std::string& bytes) {
  if (master_ < 0) return;
  // Non-blocking mode lasts only for this call; the old flags are put back after the loop.
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{master_, POLLOUT, 0};
    // When there is no room to write, reading the program's output or echo may free it. Only if
    // neither made progress is the child checked, and its end abandons the remaining bytes.
    if (poll(&p, 1, 0) <= 0 && !readSome(20) && reap(false)) break;
  }
  fcntl(master_, F_SETFL, flags);
}

::testing::AssertionResult PtySession::waitUntilWaiting(double seconds) {
  auto deadline = after(seconds);
  const std::string path =
      "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/syscall";
  while (Clock::now() < deadline && !reap(false)) {
    // Reading one byte less than the zeroed buffer keeps the text terminated. The file begins with
    // the call number and a space, and comparing that space too keeps "7 " from matching a number
    // such as 72.
    char buf[64] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = read(fd, buf, sizeof buf - 1);
      close(fd);
      // System call numbers of poll and ppoll on x86-64 and of ppoll on arm64.
      if (n > 0 && (std::strncmp(buf, "7 ", 2) == 0 || std::strncmp(buf, "271 ", 4) == 0 ||
                    std::strncmp(buf, "73 ", 3) == 0)) {
        return ::testing::AssertionSuccess();
      }
    }
    // Keeps the program from stalling on a full terminal, and paces the loop at up to 5 ms a round
    // when nothing arrives.
    readSome(5);
  }
  return ::testing::AssertionFailure()
         << "the program did not come to wait for input within " << seconds
         << " s; screen: "
            " << visible(screen_) << "
            "";
}

void PtySession::pump(double seconds) {
  auto deadline = after(seconds);
  while (Clock::now() < deadline) {
    // The child's end is checked only after a read that brought nothing, so output already waiting
    // is collected before the loop stops.
    if (!readSome(std::min(msUntil(deadline), 50)) && reap(false)) break;
  }
}

::testing::AssertionResult PtySession::waitExit(double seconds) {
  auto deadline = after(seconds);
  while (!reap(false)) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      reap(true);
      return ::testing::AssertionFailure() << "the program did not end within " << seconds
                                           << " s; screen: \"" << visible(screen_) << "\"";
    }
    // Output is read while waiting, because a program blocked on writing to a full terminal could
    // not exit.
    readSome(20);
  }
  // The terminal can still hold output after the child has ended; this collects it so that
  // screen() is complete.
  while (readSome(0)) {
  }
  return ::testing::AssertionSuccess();
}

void PtySession::resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

bool PtySession::terminalMode(termios& mode) const {
  return slave_ >= 0 && tcgetattr(slave_, &mode) == 0;
}

bool PtySession::echoOn() const {
  termios mode{};
  if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) return false;
  return (mode.c_lflag & ECHO) != 0;
}

std::string PtySession::visible(const std::string& s) {
  std::string out;
  // As unsigned char, bytes from 0x80 up compare as large values and print as two hex digits, so
  // 0xe9 becomes \xe9 rather than a sign-extended number.
  for (unsigned char c : s) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace qtest
