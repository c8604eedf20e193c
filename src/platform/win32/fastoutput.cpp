// fastoutput.cpp: the stream write of fastoutput.h on Win32: the C runtime's fwrite,
// which copies into the stream's buffer (the runtime of mingw-w64 has no unlocked write).
// A terminal is a console: a character device with a console mode.
#include "fastoutput.h"

#include <io.h>

#include "internal.h"

namespace platform {

void streamWrite(std::FILE* stream, const char* data, std::size_t n) {
  if (n != 0) std::fwrite(data, 1, n, stream);
}

bool streamIsTerminal(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform
