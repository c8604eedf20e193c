// lineedit.cpp: line editing on Win32 is the console's own (its editing keys, and the
// console host's recall of the lines of this session): linereader.cpp reads the lines,
// and the caller prints its own prompt. quarn keeps no history file there; the file that
// one would be is named all the same: $QUARN_HISTORY, else %LOCALAPPDATA%\quarn\history.
#include "lineedit.h"

#include <io.h>

#include <cstdlib>

#include "internal.h"
#include "paths.h"

namespace platform {
namespace {

// True when descriptor `fd` is a console (a character device with a console mode).
bool isConsole(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool interactiveTerminal() { return isConsole(0) && isConsole(1); }

bool lineEditorActive() { return false; }

void setLinePrompt(const char* /*text*/) {}

std::string historyFilePath() {
  const char* explicitPath = std::getenv("QUARN_HISTORY");
  if (explicitPath != nullptr) return explicitPath;
  return statePath("quarn/history");
}

}  // namespace platform
