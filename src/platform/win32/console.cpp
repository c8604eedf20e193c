// console.cpp: direct output to the console and unechoed key input from it, bypassing
// standard input and output (which may be redirected), on Win32. The console input
// mode is saved when raw input begins and put back at its end, or by the handler thread
// when Ctrl+C ends the process.
#include <atomic>
#include <cstring>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// The console's own input and output buffers, opened once on first use; null when the
// process has no console.
HANDLE openConsole(const wchar_t* name) {
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!GetConsoleMode(h, &mode)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

HANDLE consoleIn() {
  static const HANDLE h = openConsole(L"CONIN$");
  return h;
}

HANDLE consoleOut() {
  static const HANDLE h = openConsole(L"CONOUT$");
  return h;
}

DWORD savedMode = 0;                 // the input mode before consoleRawBegin
std::atomic<bool> rawActive{false};  // savedMode must be restored

}  // namespace

namespace detail {

void consoleRestoreIfRaw() {
  if (rawActive.exchange(false)) SetConsoleMode(consoleIn(), savedMode);
}

}  // namespace detail

bool consoleWrite(const char* text) {
  HANDLE h = consoleOut();
  if (h == nullptr || text == nullptr) return false;
  std::size_t len = std::strlen(text);
  while (len > 0) {
    DWORD chunk = len > 0x10000 ? 0x10000 : static_cast<DWORD>(len);
    DWORD n = 0;
    if (!WriteConsoleA(h, text, chunk, &n, nullptr) || n == 0) return false;
    text += n;
    len -= n;
  }
  return true;
}

// Echo and line editing off; processed input stays on, so that Ctrl+C still reaches
// the control handler instead of arriving as a key.
bool consoleRawBegin() {
  HANDLE h = consoleIn();
  if (h == nullptr || rawActive.load()) return false;
  if (!GetConsoleMode(h, &savedMode)) return false;
  DWORD raw = (savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) |
              ENABLE_PROCESSED_INPUT;
  rawActive.store(true);
  if (!SetConsoleMode(h, raw)) {
    rawActive.store(false);
    return false;
  }
  return true;
}

// One key as the console gives it: Enter is 13, backspace 8.
int consoleGetch() {
  HANDLE h = consoleIn();
  if (h == nullptr) return -1;
  for (;;) {
    char c = 0;
    DWORD n = 0;
    if (!ReadConsoleA(h, &c, 1, &n, nullptr)) return -1;
    if (n == 1) return static_cast<unsigned char>(c);
    // n == 0: the read was cut short (Ctrl+C on some versions); read again.
  }
}

void consoleRawEnd() { detail::consoleRestoreIfRaw(); }

}  // namespace platform
