// linereader.cpp: the line reader on descriptor 0. It reads ahead in large blocks and
// splits lines itself, so a line costs no system call of its own; while it has to wait
// it waits on descriptor 0 and on a wake-up pipe at once, so that Ctrl+C can cut a
// blocked read short. A line cut short stays in the reader whole, never half-taken.
// At a terminal the line editor reads instead (lineedit.cpp), on the same wake-up.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// The reader's state. Only the main thread reads lines; the wake-up pipe is the one
// thing other threads touch.
struct LineReader {
  int wake[2] = {-1, -1};  // non-blocking self-pipe; readable: a wake-up is pending
  char block[kReadBlock];  // read-ahead from descriptor 0
  std::size_t start = 0;   // first byte not yet returned
  std::size_t end = 0;     // one past the last byte read
  std::string partial;     // the start of a line longer than what block held
  bool atEnd = false;      // descriptor 0 reported end of input or an error

  LineReader() {
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  }

  // Moves the next complete line into `line`. Returns false when none is buffered.
  bool takeLine(std::string& line) {
    const char* from = block + start;
    const void* nl = std::memchr(from, '\n', end - start);
    if (nl == nullptr) return false;
    std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
    if (partial.empty()) {
      line.assign(from, len);
    } else {
      line.swap(partial);
      line.append(from, len);
      partial.clear();
    }
    start += len + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  // Moves whatever the block holds into `partial`, leaving the block empty.
  void spill() {
    partial.append(block + start, end - start);
    start = end = 0;
  }

  // One read from descriptor 0 into the block. Returns false at end of input or error.
  bool fill() {
    if (start == end) start = end = 0;
    if (end == kReadBlock) spill();
    for (;;) {
      ssize_t n = read(0, block + end, kReadBlock - end);
      if (n > 0) {
        end += static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
  }

  void drainWake() {
    char buf[64];
    while (wake[0] >= 0 && read(wake[0], buf, sizeof buf) > 0) {
    }
  }
};

LineReader reader;

}  // namespace

// Waits until descriptor 0 or the wake-up is ready. A pending wake-up wins, so that a
// Ctrl+C is never lost behind input that keeps arriving.
ReadOutcome readLine(std::string& line) {
  if (detail::editorReads()) return detail::editorReadLine(line);
  LineReader& r = reader;
  for (;;) {
    if (r.takeLine(line)) return ReadOutcome::kLine;
    if (r.atEnd) {
      if (r.start == r.end && r.partial.empty()) return ReadOutcome::kEnd;
      r.spill();  // a last line without a line end
      line.swap(r.partial);
      r.partial.clear();
      return ReadOutcome::kLine;
    }
    pollfd p[2] = {{0, POLLIN, 0}, {r.wake[0], POLLIN, 0}};
    int n = poll(p, r.wake[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.atEnd = true;
      continue;
    }
    if ((p[1].revents & POLLIN) != 0) {
      r.drainWake();
      return ReadOutcome::kInterrupted;
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 && !r.fill()) {
      r.atEnd = true;
    }
  }
}

void wakeReader() {
  if (reader.wake[1] < 0) return;
  const char c = 1;
  ssize_t n = write(reader.wake[1], &c, 1);  // a full pipe already means "woken"
  (void)n;
}

void clearWake() { reader.drainWake(); }

namespace detail {

int readerWakeFd() { return reader.wake[0]; }

}  // namespace detail

void resetReader() {
  reader.start = reader.end = 0;
  reader.partial.clear();
  reader.atEnd = false;
}

}  // namespace platform
