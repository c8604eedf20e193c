// library_ops.h: the client library's test seam. What the front takes from outside
// itself (the backend registry, the clock of the query time-out, the wait for a backend's
// readiness), and the point where the caller's thread has just woken a backend's own,
// sit in one operations struct; tests replace it for a scope with
// ScopedLibraryOps. Internal to src/library and its tests.
#pragma once

#include <chrono>
#include <span>

#include "backend.h"

namespace vtlib {

struct LibraryOps {
  // The backends vtopen and the servers-file check consult, in matching order.
  std::span<const BackendEntry> backends;
  // The clock the query time-out is measured on.
  std::chrono::steady_clock::time_point (*now)();
  // Wait at most `timeoutMs` milliseconds for `fd` to become readable; with fd -1 (a
  // backend without a descriptor) pause briefly instead. Returns early at readiness.
  void (*waitReady)(int fd, int timeoutMs);
  // Called on the caller's thread right after it has handed work to a backend's own
  // thread and woken it, before it looks at what that thread has done since: the re-cut
  // of a batch's rest that the thread asked for, the batch stop's next statement sent.
  // The build's does nothing; a test pauses here, so that the other thread runs ahead
  // of the caller (the order of events that a loaded machine makes likely).
  void (*handedOver)();
};

// The operations in force.
const LibraryOps& libraryOps();

// The operations of the build: builtBackends(), the steady clock, the platform's wait.
LibraryOps defaultLibraryOps();

// Puts `ops` in force for its lifetime and the previous operations back at its end.
// Requires: no library operation runs on another thread meanwhile, and no connection
// opened under `ops` outlives it.
class ScopedLibraryOps {
 public:
  explicit ScopedLibraryOps(const LibraryOps& ops);
  ~ScopedLibraryOps();
  ScopedLibraryOps(const ScopedLibraryOps&) = delete;
  ScopedLibraryOps& operator=(const ScopedLibraryOps&) = delete;

 private:
  LibraryOps saved_;
};

}  // namespace vtlib
