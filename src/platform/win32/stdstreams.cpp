// stdstreams.cpp: standard-stream redirection on Win32. The file is opened with a handle
// that children do not inherit, put in place of descriptor 0 or 1 of the C runtime
// (_dup2) and made the process's standard handle, so that the line reader, stdio and
// the shell's commands all use it. Output is in text mode, as the console's is. The old
// standard output is kept as a handle of its own, which children do not inherit either.
#include "stdstreams.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"

namespace platform {
namespace {

bool outputRedirected = false;    // redirectStandardOutput has put a file in place
HANDLE startingOutput = nullptr;  // the standard output before that, or null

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
  HANDLE before = nullptr;
  HANDLE current = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  if (!outputRedirected && current != INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), &before, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    before = nullptr;
  if (!redirect(name, true, 1, STD_OUTPUT_HANDLE)) {
    if (before != nullptr) CloseHandle(before);
    return false;
  }
  if (!outputRedirected) startingOutput = before;
  outputRedirected = true;
  return true;
}

// Written as the text mode of stdout would write it: each "\n" as "\r\n".
bool writeStartingOutput(const char* text) {
  if (!outputRedirected) return std::fputs(text, stdout) >= 0;
  if (startingOutput == nullptr) return false;
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') out += '\r';
    out += *c;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 20));
    if (!WriteFile(startingOutput, out.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace platform
