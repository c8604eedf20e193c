// readiness.h: waiting on descriptors. A readiness signal that one thread raises and
// another waits for, a group that is readable when any of its members is, waiting for a
// descriptor with a time-out, and shutting down a socket. Included through platform.h.
#pragma once

namespace platform {

// An event that a worker raises and a waiting thread sees as a readable descriptor.
// raise() is async-signal-safe and callable from any thread; clear() drops every raise
// so far. Move-only; the descriptor is closed with the object.
class ReadySignal {
 public:
  ReadySignal();
  ~ReadySignal();
  ReadySignal(ReadySignal&& other) noexcept;
  ReadySignal& operator=(ReadySignal&& other) noexcept;
  ReadySignal(const ReadySignal&) = delete;
  ReadySignal& operator=(const ReadySignal&) = delete;

  // False when the descriptor could not be made (the error is in errno just after).
  bool valid() const { return fd_ >= 0; }
  // Readable while raised; -1 when not valid.
  int fd() const { return fd_; }
  void raise();
  void clear();

 private:
  int fd_ = -1;
};

// One descriptor that is readable whenever any member descriptor is ready for what it is
// watched for (reading, and optionally writing). Members are not owned. Move-only.
class ReadyGroup {
 public:
  ReadyGroup();
  ~ReadyGroup();
  ReadyGroup(ReadyGroup&& other) noexcept;
  ReadyGroup& operator=(ReadyGroup&& other) noexcept;
  ReadyGroup(const ReadyGroup&) = delete;
  ReadyGroup& operator=(const ReadyGroup&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Add `member`, watched for reading. Returns false on failure (errno set).
  bool add(int member);
  // Watch `member` (already added) for reading, and for writing as well when `writes`.
  bool watchWrites(int member, bool writes);

 private:
  int fd_ = -1;
};

enum class WaitResult { kReady, kTimedOut, kFailed };
enum class WaitFor { kRead, kWrite, kReadOrWrite };

// Wait until `fd` is ready for `what`, at most `timeoutMs` milliseconds (-1: no limit).
// Retries on EINTR with the time left.
WaitResult waitForDescriptor(int fd, int timeoutMs, WaitFor what = WaitFor::kRead);

// Shut a connected socket down both ways, so that every read or write on it fails at once.
void shutdownSocket(int fd);

}  // namespace platform
