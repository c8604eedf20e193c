// readiness.cpp: readiness signals (eventfd), readiness groups (epoll), descriptor waits
// (poll) and socket shutdown.
#include "readiness.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

namespace platform {

// Creates a non-blocking event counter that polls readable while it is above zero. If creation
// fails, fd_ stays -1 and raise() and clear() do nothing.
ReadySignal::ReadySignal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ReadySignal::~ReadySignal() {
  if (fd_ >= 0) close(fd_);
}

ReadySignal::ReadySignal(ReadySignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadySignal& ReadySignal::operator=(ReadySignal&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    // Leaving -1 in the source keeps its destructor from closing the descriptor this object now
    // owns.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void ReadySignal::raise() {
  if (fd_ < 0) return;
  std::uint64_t one = 1;
  // Each write adds to the counter, so three raises before a clear() still leave one pending
  // signal.
  [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}

void ReadySignal::clear() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  // One read resets the whole counter to zero; with nothing raised it fails at once instead of
  // blocking.
  [[maybe_unused]] ssize_t got = read(fd_, &count, sizeof count);
}

ReadyGroup::ReadyGroup() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}

ReadyGroup::~ReadyGroup() {
  if (fd_ >= 0) close(fd_);
}

ReadyGroup::ReadyGroup(ReadyGroup&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadyGroup& ReadyGroup::operator=(ReadyGroup&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool ReadyGroup::add(int member) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = member;
  // Adding a descriptor that is already a member fails and returns false.
  return fd_ >= 0 && member >= 0 && epoll_ctl(fd_, EPOLL_CTL_ADD, member, &ev) == 0;
}

bool ReadyGroup::watchWrites(int member, bool writes) {
  epoll_event ev{};
  // EPOLL_CTL_MOD replaces the whole event set, so EPOLLIN must be repeated or reads would stop
  // being reported.
  ev.events = EPOLLIN | (writes ? EPOLLOUT : 0u);
  ev.data.fd = member;
  return fd_ >= 0 && member >= 0 && epoll_ctl(fd_, EPOLL_CTL_MOD, member, &ev) == 0;
}

WaitResult waitForDescriptor(int fd, int timeoutMs, WaitFor what) {
  short events = what == WaitFor::kRead    ? POLLIN
                 : what == WaitFor::kWrite ? POLLOUT
                                           : static_cast<short>(POLLIN | POLLOUT);
  using Clock = std::chrono::steady_clock;
  // A fixed deadline keeps interrupted waits from starting over: a signal 30 ms into a 100 ms wait
  // leaves at most 70 ms. A negative timeout waits without limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int ms = timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, ms);
    // Errors and hang-ups also count as ready, so the caller's next read or write must find them.
    if (rc > 0) return WaitResult::kReady;
    if (rc == 0) return WaitResult::kTimedOut;
    if (errno != EINTR) return WaitResult::kFailed;
  }
}

void shutdownSocket(int fd) {
  // Ends both directions but leaves the descriptor open; its owner must still close it.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace platform
