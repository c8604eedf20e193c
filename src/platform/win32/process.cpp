// process.cpp: process end, sleeping, pauses that Ctrl+C cuts short, and the clock, on
// Win32. A pause is one WaitForMultipleObjects on the Ctrl+C wake-up and the handles of
// the readiness descriptor, with the pause as its time-out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// The Ctrl+C wake-up of pauseMs: an auto-reset event, so the wait that returns on it
// also consumes it. Made on first use, which init() forces before any handler runs.
HANDLE makePauseEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

// How long a pause first looks for the reply without sleeping, yielding the processor
// between looks.
constexpr auto kSpin = std::chrono::microseconds(200);

// The longest single wait on a socket that is no descriptor of ours: select cannot also
// wait for the Ctrl+C event, so it is asked again in slices this long.
constexpr int kSocketSliceMs = 10;

// A pause on a descriptor that is not ours: taken to be a socket, waited on in slices.
void pauseOnSocket(std::chrono::steady_clock::time_point end, int fd) {
  using Clock = std::chrono::steady_clock;
  const HANDLE wake = detail::pauseWakeEvent();
  for (;;) {
    if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return;
    int slice = static_cast<int>(std::min<long long>(left.count(), kSocketSliceMs));
    int r = detail::selectSocket(static_cast<SOCKET>(fd), true, false, slice);
    if (r != 0) {
      if (r < 0) std::this_thread::sleep_until(end);  // cannot wait on it: plain sleep
      return;
    }
  }
}

}  // namespace

namespace detail {

HANDLE pauseWakeEvent() {
  static const HANDLE event = makePauseEvent();
  return event;
}

void notifyPause() {
  if (HANDLE e = pauseWakeEvent()) SetEvent(e);
}

}  // namespace detail

void exitProcess(int status) {
  std::fflush(stdout);
  detail::endProcess(static_cast<UINT>(status & 0xff));
}

void sleepMs(std::uint32_t ms) { Sleep(ms); }

// Waits on the Ctrl+C wake-up (first, so that WaitForMultipleObjects consumes it when
// it is signalled with the descriptor) and on the descriptor's handles. A Ctrl+C that
// came while no pause ran ends the next pause at once; a reply within kSpin is taken
// without the thread going to sleep, as on POSIX.
namespace {

void pauseFor(std::uint32_t ms, int fd, bool spin) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  const HANDLE wake = detail::pauseWakeEvent();
  detail::WaitSet set;
  if (wake != nullptr) set.handles.push_back(wake);
  if (fd >= 0 && !detail::readinessOf(fd, set)) {
    pauseOnSocket(end, fd);
    return;
  }
  if (set.handles.empty()) {
    std::this_thread::sleep_until(end);
    return;
  }
  if (fd >= 0 && spin) {
    const auto spinEnd = std::min(end, start + kSpin);
    do {
      if (detail::readyNow(set)) {
        WaitForSingleObject(wake, 0);  // a Ctrl+C with the reply: consume it too
        return;
      }
      SwitchToThread();
    } while (Clock::now() < spinEnd);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  if (left.count() <= 0) return;
  DWORD r = WaitForMultipleObjects(static_cast<DWORD>(set.handles.size()), set.handles.data(),
                                   FALSE, static_cast<DWORD>(left.count()));
  if (r == WAIT_FAILED) std::this_thread::sleep_until(end);
}

}  // namespace

void pauseMs(std::uint32_t ms, int fd) { pauseFor(ms, fd, true); }

void waitOrInterrupt(std::uint32_t ms, int fd) { pauseFor(ms, fd, false); }

std::int32_t clockSeconds() { return static_cast<std::int32_t>(std::time(nullptr)); }

}  // namespace platform
