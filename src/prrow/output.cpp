// output.cpp: the one output funnel of the result formatting. Everything goes to the
// buffered standard output stream, written in runs rather than character by character;
// when standard output is not a terminal it gets a large buffer.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "printernal.h"

namespace {
constexpr std::size_t kOutputBufferSize = 256 * 1024;
char outputBuffer[kOutputBufferSize];
}  // namespace

void ffputs(const char* string) { fputs_unlocked(string, stdout); }

// Text that fits the room left in the stream's buffer is copied straight into it, the
// way the C library's own putc_unlocked does; a line-buffered or unbuffered stream never
// shows such room (its write end stays at or behind its write position), so a terminal's
// output, a full buffer and the first write all go through the stream's write.
void ffwrite(const char* data, std::size_t n) {
  if (n == 0) return;
#ifdef __GLIBC__
  FILE* out = stdout;
  // Negative on a line-buffered stream once something has been written to it.
  const std::ptrdiff_t room = out->_IO_write_end - out->_IO_write_ptr;
  if (out->_IO_write_ptr != nullptr && room > 0 && static_cast<std::size_t>(room) >= n) {
    std::memcpy(out->_IO_write_ptr, data, n);
    out->_IO_write_ptr += n;
    return;
  }
#endif
  fwrite_unlocked(data, 1, n, stdout);
}

// A terminal keeps its line buffering so that output appears as it is printed; files
// and pipes get a buffer large enough that a result set costs few system calls.
void quarnOutputInit() {
  if (isatty(fileno(stdout)) == 0) {
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  }
}

namespace prrow {

namespace {
constexpr std::size_t kRun = 256;

// A run of one character, to write fills in a few calls.
struct Run {
  char text[kRun];
};
constexpr Run makeRun(char c) {
  Run run{};
  for (char& ch : run.text) ch = c;
  return run;
}
constexpr Run blankRun = makeRun(' ');
}  // namespace

void writeBlanks(std::int64_t n) {
  while (n > 0) {
    const std::size_t piece =
        n < static_cast<std::int64_t>(kRun) ? static_cast<std::size_t>(n) : kRun;
    ffwrite(blankRun.text, piece);
    n -= static_cast<std::int64_t>(piece);
  }
}

// A one-character string (the usual underline) is written in runs; longer strings once
// per repetition; an empty one writes nothing.
void writeRepeated(const char* s, std::int64_t n) {
  const std::size_t len = std::strlen(s);
  if (len == 0 || n <= 0) return;
  if (len > 1) {
    for (std::int64_t i = 0; i < n; ++i) ffwrite(s, len);
    return;
  }
  if (s[0] == ' ') return writeBlanks(n);
  const Run run = makeRun(s[0]);
  while (n > 0) {
    const std::size_t piece =
        n < static_cast<std::int64_t>(kRun) ? static_cast<std::size_t>(n) : kRun;
    ffwrite(run.text, piece);
    n -= static_cast<std::int64_t>(piece);
  }
}

}  // namespace prrow
