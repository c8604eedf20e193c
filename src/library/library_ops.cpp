// library_ops.cpp: the library's operations in force and their defaults (see
// library_ops.h).
#include "library_ops.h"

#include <algorithm>

#include "platform.h"

namespace vtlib {
namespace {

// A backend without a descriptor is polled at this pace.
constexpr int kPollPauseMs = 5;

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

// A wait on a descriptor also ends at Ctrl+C, so that the interrupt check (vt.h) is asked
// at once.
void platformWaitReady(int fd, int timeoutMs) {
  if (fd >= 0)
    platform::waitOrInterrupt(static_cast<std::uint32_t>(std::max(timeoutMs, 0)), fd);
  else
    platform::sleepMs(static_cast<std::uint32_t>(std::clamp(timeoutMs, 0, kPollPauseMs)));
}

LibraryOps& opsInForce() {
  static LibraryOps ops = defaultLibraryOps();
  return ops;
}

void noPause() {}

}  // namespace

const LibraryOps& libraryOps() { return opsInForce(); }

LibraryOps defaultLibraryOps() {
  return LibraryOps{builtBackends(), &steadyNow, &platformWaitReady, &noPause};
}

ScopedLibraryOps::ScopedLibraryOps(const LibraryOps& ops) : saved_(opsInForce()) {
  opsInForce() = ops;
}

ScopedLibraryOps::~ScopedLibraryOps() { opsInForce() = saved_; }

}  // namespace vtlib
