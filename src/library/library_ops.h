// library_ops.h: the client library's test seam. What the front takes from outside
// itself (the backend registry, the clock of the query time-out, the wait for a backend's
// readiness) sits in one operations struct; tests replace it for a scope with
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
