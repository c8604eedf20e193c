// linereader.cpp: the line reader on descriptor 0. It reads ahead in large blocks and
// splits lines itself, so a line costs no system call of its own; while it has to wait
// it waits on descriptor 0 and on a wake-up pipe at once, so that Ctrl+C can cut a
// blocked read short. A line cut short stays in the reader whole, never half-taken.
// Input that is not text cannot make it read without bound: a line is kept only up to
// its first NUL byte, and a UTF-8 byte-order mark at the start of the input is dropped.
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
// Bytes skipped after a NUL byte without finding a line end, after which the input is
// taken as ended: it is not text (a device of zeros, a binary file).
constexpr std::size_t kNulSkipLimit = 1024 * 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = sizeof kByteOrderMark - 1;

// The reader's state. Only the main thread reads lines; the wake-up pipe is the one
// thing other threads touch.
struct LineReader {
  int wake[2] = {-1, -1};   // non-blocking self-pipe; readable: a wake-up is pending
  char block[kReadBlock];   // read-ahead from descriptor 0
  std::size_t start = 0;    // first byte not yet returned
  std::size_t end = 0;      // one past the last byte read
  std::string partial;      // the start of a line longer than what block held
  bool atEnd = false;       // descriptor 0 reported end of input or an error
  bool skipping = false;    // partial ends in a NUL byte; the rest of its line is dropped
  std::size_t skipped = 0;  // bytes dropped so far while skipping
  bool atStart = true;      // no line returned yet since the start (or resetReader)

  LineReader() {
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  }

  // Moves the next complete line into `line`. Returns false when none is buffered. A
  // line is kept up to and including its first NUL byte; what follows it up to the line
  // end is dropped as it arrives, and after kNulSkipLimit bytes of it the input ends.
  bool takeLine(std::string& line) {
    for (;;) {
      const char* from = block + start;
      const std::size_t held = end - start;
      const void* nl = std::memchr(from, '\n', held);
      if (skipping) {
        if (nl == nullptr) {
          skipped += held;
          start = end;
          if (skipped >= kNulSkipLimit) atEnd = true;
          return false;
        }
        const std::size_t rest = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
        start += rest + 1;
        skipping = false;
        if (skipped + rest >= kNulSkipLimit) {  // too far: nothing after it is read
          atEnd = true;
          start = end;
        }
        line.swap(partial);
        partial.clear();
        return true;
      }
      std::size_t len =
          nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) : held;
      if (const void* nul = std::memchr(from, '\0', len); nul != nullptr) {
        const std::size_t kept = static_cast<std::size_t>(static_cast<const char*>(nul) - from) + 1;
        partial.append(from, kept);
        start += kept;
        skipping = true;
        skipped = 0;
        continue;
      }
      if (nl == nullptr) return false;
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
  }

  // Drops a byte-order mark that begins the first line of the input.
  void dropMark(std::string& line) {
    if (!atStart) return;
    atStart = false;
    if (line.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0) line.erase(0, kByteOrderMarkSize);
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
    if (r.takeLine(line)) {
      r.dropMark(line);
      return ReadOutcome::kLine;
    }
    if (r.atEnd) {
      if (r.start == r.end && r.partial.empty()) return ReadOutcome::kEnd;
      r.spill();  // a last line without a line end
      line.swap(r.partial);
      r.partial.clear();
      r.skipping = false;
      r.dropMark(line);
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

bool lineReadAhead() {
  if (detail::editorReads()) return false;
  const LineReader& r = reader;
  if (r.atEnd) return true;
  return !r.skipping && std::memchr(r.block + r.start, '\n', r.end - r.start) != nullptr;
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
  reader.skipping = false;
  reader.skipped = 0;
  reader.atStart = true;
}

}  // namespace platform
