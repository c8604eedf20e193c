// readiness.cpp: readiness signals and groups on Win32, descriptor waits and socket
// shutdown. A ReadySignal is a manual-reset event, signalled while raised. A ReadyGroup
// is an event of its own that its sockets signal through WSAEventSelect, plus the
// signals among its members; the registry maps both descriptor numbers to what a wait
// needs. A socket's readiness is always tested with select, as poll tests it: the event
// only says that something may have changed, which makes the group level-triggered
// like the epoll group of POSIX.
#include "readiness.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "internal.h"

namespace platform {
namespace {

struct Member {
  int fd;
  bool isSocket;
  bool writes;  // sockets: watched for writing too
};

// What a descriptor number of ours stands for.
struct Entry {
  bool group = false;
  std::vector<Member> members;  // groups only
};

std::mutex registryMutex;

// Every descriptor number of ours (under registryMutex); made on first use, so that a
// signal made during static initialisation finds it.
std::map<int, Entry>& registry() {
  static std::map<int, Entry> entries;
  return entries;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

// A new manual-reset event, registered under its handle's value; -1 (errno set) when
// none can be made, or when the value does not fit a descriptor number.
int makeEntry(bool group) {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (h == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  const auto value = reinterpret_cast<std::intptr_t>(h);
  if (value <= 0 || value > INT32_MAX) {
    CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  const int fd = static_cast<int>(value);
  std::lock_guard<std::mutex> lock(registryMutex);
  registry()[fd].group = group;
  return fd;
}

// Unregisters and closes `fd`. A group's sockets stop signalling its event first.
void dropEntry(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry().find(fd);
    if (it != registry().end()) {
      for (const Member& m : it->second.members) {
        if (m.isSocket) WSAEventSelect(static_cast<SOCKET>(m.fd), nullptr, 0);
      }
      registry().erase(it);
    }
  }
  CloseHandle(handleOf(fd));
}

long socketEvents(bool writes) {
  return FD_READ | FD_CLOSE | FD_OOB | (writes ? FD_WRITE | FD_CONNECT : 0);
}

// Adds or re-watches `member` of group `fd`. Requires: registryMutex held.
bool watchMember(int fd, Entry& group, int member, bool writes, bool adding) {
  for (Member& m : group.members) {
    if (m.fd != member) continue;
    if (adding) {
      errno = EEXIST;
      return false;
    }
    if (m.isSocket &&
        WSAEventSelect(static_cast<SOCKET>(member), handleOf(fd), socketEvents(writes)) != 0) {
      errno = EBADF;
      return false;
    }
    m.writes = writes;
    return true;
  }
  if (!adding) {
    errno = ENOENT;
    return false;
  }
  auto ours = registry().find(member);
  const bool isSocket = ours == registry().end();
  if (!isSocket && ours->second.group) {  // groups of groups are not needed
    errno = EINVAL;
    return false;
  }
  if (isSocket &&
      WSAEventSelect(static_cast<SOCKET>(member), handleOf(fd), socketEvents(writes)) != 0) {
    errno = EBADF;
    return false;
  }
  group.members.push_back({member, isSocket, writes});
  return true;
}

bool changeGroup(int fd, int member, bool writes, bool adding) {
  if (fd < 0 || member < 0) {
    errno = EBADF;
    return false;
  }
  std::lock_guard<std::mutex> lock(registryMutex);
  auto it = registry().find(fd);
  if (it == registry().end() || !it->second.group) {
    errno = EBADF;
    return false;
  }
  return watchMember(fd, it->second, member, writes, adding);
}

}  // namespace

namespace detail {

bool readinessOf(int fd, WaitSet& set) {
  std::lock_guard<std::mutex> lock(registryMutex);
  auto it = registry().find(fd);
  if (it == registry().end()) return false;
  set.handles.push_back(handleOf(fd));
  if (!it->second.group) return true;
  set.resetBeforeTest = handleOf(fd);
  for (const Member& m : it->second.members) {
    if (m.isSocket)
      set.sockets.push_back({static_cast<SOCKET>(m.fd), true, m.writes});
    else
      set.handles.push_back(handleOf(m.fd));
  }
  return true;
}

bool readyNow(const WaitSet& set) {
  if (set.resetBeforeTest != nullptr) ResetEvent(set.resetBeforeTest);
  for (const WaitSet::Socket& s : set.sockets) {
    if (selectSocket(s.socket, s.reads, s.writes, 0) != 0) return true;
  }
  if (set.handles.empty()) return false;
  DWORD r =
      WaitForMultipleObjects(static_cast<DWORD>(set.handles.size()), set.handles.data(), FALSE, 0);
  return r < WAIT_OBJECT_0 + set.handles.size();
}

// A socket that failed (a refused connection among them) is in the exception set;
// select reports it there, where WSAPoll does not on some Windows versions.
int selectSocket(SOCKET s, bool reads, bool writes, int timeoutMs) {
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  if (reads) FD_SET(s, &rd);
  if (writes) FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  int r = select(0, &rd, &wr, &ex, timeoutMs < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

}  // namespace detail

ReadySignal::ReadySignal() : fd_(makeEntry(false)) {}

ReadySignal::~ReadySignal() { dropEntry(fd_); }

ReadySignal::ReadySignal(ReadySignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadySignal& ReadySignal::operator=(ReadySignal&& other) noexcept {
  if (this != &other) {
    dropEntry(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void ReadySignal::raise() {
  if (fd_ >= 0) SetEvent(handleOf(fd_));
}

void ReadySignal::clear() {
  if (fd_ >= 0) ResetEvent(handleOf(fd_));
}

ReadyGroup::ReadyGroup() : fd_(makeEntry(true)) {}

ReadyGroup::~ReadyGroup() { dropEntry(fd_); }

ReadyGroup::ReadyGroup(ReadyGroup&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadyGroup& ReadyGroup::operator=(ReadyGroup&& other) noexcept {
  if (this != &other) {
    dropEntry(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool ReadyGroup::add(int member) { return changeGroup(fd_, member, false, true); }

bool ReadyGroup::watchWrites(int member, bool writes) {
  return changeGroup(fd_, member, writes, false);
}

// A descriptor of ours is waited on through its handles; any other is taken for a socket.
WaitResult waitForDescriptor(int fd, int timeoutMs, WaitFor what) {
  detail::WaitSet set;
  if (fd < 0) return WaitResult::kFailed;
  if (!detail::readinessOf(fd, set)) {
    const bool reads = what != WaitFor::kWrite;
    const bool writes = what != WaitFor::kRead;
    int r = detail::selectSocket(static_cast<SOCKET>(fd), reads, writes, timeoutMs);
    return r > 0 ? WaitResult::kReady : r == 0 ? WaitResult::kTimedOut : WaitResult::kFailed;
  }
  // Our descriptors are only ever "readable": ready is what is waited for either way.
  if (detail::readyNow(set)) return WaitResult::kReady;
  if (set.sockets.empty()) {
    const DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(set.handles.size()), set.handles.data(),
                                     FALSE, ms);
    if (r == WAIT_TIMEOUT) return WaitResult::kTimedOut;
    return r < WAIT_OBJECT_0 + set.handles.size() ? WaitResult::kReady : WaitResult::kFailed;
  }
  // A group with sockets: its event says a socket may have become ready; test again.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD ms = INFINITE;
    if (timeoutMs >= 0) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= static_cast<ULONGLONG>(timeoutMs)) return WaitResult::kTimedOut;
      ms = static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - spent);
    }
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(set.handles.size()), set.handles.data(),
                                     FALSE, ms);
    if (r == WAIT_TIMEOUT) return WaitResult::kTimedOut;
    if (r >= WAIT_OBJECT_0 + set.handles.size()) return WaitResult::kFailed;
    if (detail::readyNow(set)) return WaitResult::kReady;
  }
}

void shutdownSocket(int fd) {
  if (fd >= 0) shutdown(static_cast<SOCKET>(fd), SD_BOTH);
}

}  // namespace platform
