// linesplit.h: the line split of the Win32 line reader, the same as the POSIX reader's
// (posix/linereader.cpp): lines of any length from blocks read ahead, "\n" or "\r\n" at
// their end; a line is kept only up to its first NUL byte and the rest of it dropped as
// it arrives (after 1 MiB of that the input ends: it is no text); a UTF-8 byte-order mark
// at the start of the input is dropped. Holds no handle: the reader fills the block.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace platform::detail {

constexpr std::size_t kReadBlock = 64 * 1024;
// Bytes skipped after a NUL byte without finding a line end, after which the input is
// taken as ended: it is not text (a device of zeros, a binary file).
constexpr std::size_t kNulSkipLimit = 1024 * 1024;

struct LineSplit {
  char block[kReadBlock];   // read-ahead from descriptor 0
  std::size_t start = 0;    // first byte not yet returned
  std::size_t end = 0;      // one past the last byte read
  std::string partial;      // the start of a line longer than what block held
  bool atEnd = false;       // descriptor 0 reported end of input or an error
  bool skipping = false;    // partial ends in a NUL byte; the rest of its line is dropped
  std::size_t skipped = 0;  // bytes dropped so far while skipping
  bool atStart = true;      // no line returned yet since the start (or reset)

  // Moves the next complete line into `line`. Returns false when none is buffered.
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

  // The last line, without a line end, once the input has ended: false when none is left.
  bool takeLast(std::string& line) {
    if (start == end && partial.empty()) return false;
    spill();
    line.swap(partial);
    partial.clear();
    skipping = false;
    return true;
  }

  // Drops a byte-order mark that begins the first line of the input.
  void dropMark(std::string& line) {
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    static constexpr std::size_t kMarkSize = sizeof kByteOrderMark - 1;
    if (!atStart) return;
    atStart = false;
    if (line.compare(0, kMarkSize, kByteOrderMark) == 0) line.erase(0, kMarkSize);
  }

  // Moves whatever the block holds into `partial`, leaving the block empty.
  void spill() {
    partial.append(block + start, end - start);
    start = end = 0;
  }

  // Everything read ahead is dropped, as at the start of the input.
  void reset() {
    start = end = 0;
    partial.clear();
    atEnd = false;
    skipping = false;
    skipped = 0;
    atStart = true;
  }
};

}  // namespace platform::detail
