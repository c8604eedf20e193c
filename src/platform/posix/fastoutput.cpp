// fastoutput.cpp: the fast stream write of fastoutput.h. With the GNU C library the room
// left in a stream's buffer is read from the stream itself and filled with one copy, the
// way the library's own putc_unlocked does; elsewhere every write is the stream's write.
#include "fastoutput.h"

#include <unistd.h>

#include <cstring>

namespace platform {

// A line-buffered or unbuffered stream never shows such room (its write end stays at or
// behind its write position), so a terminal's output, a full buffer and the first write
// all go through the stream's write.
void streamWrite(std::FILE* stream, const char* data, std::size_t n) {
  if (n == 0) return;
#ifdef __GLIBC__
  // Negative on a line-buffered stream once something has been written to it.
  const std::ptrdiff_t room = stream->_IO_write_end - stream->_IO_write_ptr;
  if (stream->_IO_write_ptr != nullptr && room > 0 && static_cast<std::size_t>(room) >= n) {
    std::memcpy(stream->_IO_write_ptr, data, n);
    stream->_IO_write_ptr += n;
    return;
  }
  fwrite_unlocked(data, 1, n, stream);
#else
  std::fwrite(data, 1, n, stream);
#endif
}

bool streamIsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace platform
