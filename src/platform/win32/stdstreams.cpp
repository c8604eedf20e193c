// stdstreams.cpp: standard-stream redirection on Win32. The file is opened with a handle
// that children do not inherit, put in place of descriptor 0 or 1 of the C runtime
// (_dup2) and made the process's standard handle, so that the line reader, stdio and
// the shell's commands all use it. Output is in text mode, as the console's is.
#include "stdstreams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "internal.h"

namespace platform {
namespace {

// Open `name` (for writing: made, or emptied) and put it in place of descriptor `fd` and
// of the standard handle `which`. Returns false, changing nothing, when it cannot.
bool redirect(const char* name, bool output, int fd, DWORD which) {
  HANDLE h =
      CreateFileA(name, output ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const int flags = output ? _O_WRONLY | _O_TEXT : _O_RDONLY | _O_BINARY;
  const int opened = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags);
  if (opened < 0) {
    CloseHandle(h);
    return false;
  }
  const bool placed = _dup2(opened, fd) == 0;
  _close(opened);
  if (!placed) return false;
  // The runtime's copy of the handle is inheritable; only runShellCommand passes the
  // standard handles on, each by a copy of its own.
  HANDLE copy = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  SetHandleInformation(copy, HANDLE_FLAG_INHERIT, 0);
  SetStdHandle(which, copy);
  return true;
}

}  // namespace

bool redirectStandardInput(const char* name) { return redirect(name, false, 0, STD_INPUT_HANDLE); }

bool redirectStandardOutput(const char* name) {
  std::fflush(stdout);
  return redirect(name, true, 1, STD_OUTPUT_HANDLE);
}

}  // namespace platform
