// process.cpp: process end, sleeping, pauses that Ctrl+C cuts short, and the clock.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// The Ctrl+C wake-up of pauseMs: a non-blocking self-pipe written by the signal thread.
struct PausePipe {
  int fds[2] = {-1, -1};
  PausePipe() {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
};
PausePipe pausePipe;

}  // namespace

namespace detail {

void notifyPause() {
  if (pausePipe.fds[1] < 0) return;
  const char c = 1;
  ssize_t n = write(pausePipe.fds[1], &c, 1);  // a full pipe already means "woken"
  (void)n;
}

int pauseWakeFd() { return pausePipe.fds[0]; }

void drainPause() {
  char buf[64];
  while (pausePipe.fds[0] >= 0 && read(pausePipe.fds[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace detail

void exitProcess(int status) {
  std::fflush(stdout);
  detail::editorRestoreTerminal();
  _exit(status & 0xff);
}

void sleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long a pause first looks for the reply without sleeping, yielding the processor
// between looks.
constexpr auto kSpin = std::chrono::microseconds(200);

// Waits on `fd` and the Ctrl+C wake-up. A Ctrl+C that came while no pause ran ends the
// next pause at once; the caller tests its own flags after every pause, so nothing waits
// longer than one pause for it. A reply that comes within kSpin (a short statement) is
// taken without the thread going to sleep and being woken again, which costs more than
// the statement itself on a busy machine.
namespace {

void pauseFor(std::uint32_t ms, int fd, bool spin) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  pollfd p[2] = {{detail::pauseWakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  if (fd >= 0 && spin) {
    const auto spinEnd = std::min(end, start + kSpin);
    do {
      if (poll(p, count, 0) > 0) {
        if ((p[0].revents & POLLIN) != 0) detail::drainPause();
        return;
      }
      sched_yield();
    } while (Clock::now() < spinEnd);
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return;
    int r = poll(p, count, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // cannot wait on the descriptors: fall back to a plain sleep
      std::this_thread::sleep_until(end);
      return;
    }
    if (r == 0) return;
    if ((p[0].revents & POLLIN) != 0) detail::drainPause();
    return;
  }
}

}  // namespace

void pauseMs(std::uint32_t ms, int fd) { pauseFor(ms, fd, true); }

void waitOrInterrupt(std::uint32_t ms, int fd) { pauseFor(ms, fd, false); }

std::int32_t clockSeconds() { return static_cast<std::int32_t>(std::time(nullptr)); }

}  // namespace platform
