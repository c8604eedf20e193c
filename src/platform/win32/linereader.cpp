// linereader.cpp: the line reader on standard input (descriptor 0) on Win32. It reads
// ahead in large blocks and splits lines itself, as on POSIX. How it waits depends on
// what standard input is: a console is read with the console's own line editing (and
// no history of ours), and Ctrl+C ends that read; a pipe is read only once it holds
// data, and between looks the reader waits on its wake-up event; a file never blocks.
// A line cut short stays in the reader whole, never half-taken; on a console the line
// being typed when the read is cut short is dropped, as the console itself drops it.
// The split itself (NUL bytes, the byte-order mark) is linesplit.h's.
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "internal.h"
#include "linesplit.h"
#include "platform.h"

namespace platform {
namespace {

using detail::kReadBlock;

// How long a pipe with no data waits on the wake-up before it looks again: the wait
// starts short and doubles up to kPipeLookMaxMs while nothing comes.
constexpr DWORD kPipeLookMaxMs = 16;

// After a console read that Ctrl+C ended, how long the reader waits for the handler's
// wake-up before it reads again (the handler runs on a thread of its own).
constexpr DWORD kCtrlCGraceMs = 200;

// How long a console read may go on after a wake-up before the reader ends it with an
// Enter key of its own. The Windows console ends the read at Ctrl+C itself; a console
// host that keeps editing the line instead (wine's) would hold the wake-up until the
// user pressed Enter.
constexpr DWORD kEndReadAfterMs = 100;

// The control code a console gives for Ctrl+Z: at the start of a line, the end of input.
constexpr char kConsoleEnd = 0x1a;

enum class Fill { kData, kEnd, kWoken };

// The reader's state. Only the main thread reads lines; the wake-up event and the
// console read's number are what other threads touch.
struct LineReader : detail::LineSplit {
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set: a wake-up is pending
  HANDLE console = nullptr;                   // the console being read, while a read is in progress
  std::atomic<unsigned long> consoleRead{0};  // odd while a console read is in progress

  bool woken() const { return wake != nullptr && WaitForSingleObject(wake, 0) == WAIT_OBJECT_0; }

  // Waits at most `ms` for the wake-up. True when it came.
  bool waitWake(DWORD ms) const {
    if (wake == nullptr) {
      Sleep(ms);
      return false;
    }
    return WaitForSingleObject(wake, ms) == WAIT_OBJECT_0;
  }

  Fill fillConsole(HANDLE in, DWORD room);
  Fill fillPipe(HANDLE in, DWORD room);
  Fill fill();
};

// One line from the console, in its own line-editing mode. Ctrl+C ends the read with
// nothing read (ERROR_OPERATION_ABORTED, or no bytes on older versions); the wake-up
// that the handler then sends makes it an interrupted read. No bytes and no wake-up is
// the end of input, as is a line that starts with Ctrl+Z. A line that comes in after a
// wake-up (ended by wakeReader's Enter key) is dropped.
Fill LineReader::fillConsole(HANDLE in, DWORD room) {
  for (;;) {
    if (woken()) return Fill::kWoken;
    DWORD n = 0;
    console = in;
    consoleRead.fetch_add(1);
    BOOL ok = woken() ? FALSE : ReadFile(in, block + end, room, &n, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    consoleRead.fetch_add(1);
    if (ok && n > 0) {
      if (woken()) return Fill::kWoken;
      if (block[end] == kConsoleEnd) return Fill::kEnd;
      end += n;
      return Fill::kData;
    }
    if (ok) return waitWake(kCtrlCGraceMs) ? Fill::kWoken : Fill::kEnd;
    if (error != ERROR_OPERATION_ABORTED && !woken()) return Fill::kEnd;
    if (waitWake(kCtrlCGraceMs)) return Fill::kWoken;
  }
}

// A pipe: data is taken as soon as there is some; while there is none the reader waits
// on its wake-up, looking again after a short while. The writer's end is a broken pipe.
Fill LineReader::fillPipe(HANDLE in, DWORD room) {
  DWORD look = 1;
  for (;;) {
    if (woken()) return Fill::kWoken;
    DWORD avail = 0;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return Fill::kEnd;
      avail = room;  // a pipe that cannot be peeked at: read it, blocking
    }
    if (avail > 0) {
      DWORD n = 0;
      if (!ReadFile(in, block + end, std::min(avail, room), &n, nullptr) || n == 0)
        return Fill::kEnd;
      end += n;
      return Fill::kData;
    }
    if (waitWake(look)) return Fill::kWoken;
    look = std::min(look * 2, kPipeLookMaxMs);
  }
}

// One read from descriptor 0 into the block.
Fill LineReader::fill() {
  if (start == end) start = end = 0;
  if (end == kReadBlock) spill();
  const DWORD room = static_cast<DWORD>(kReadBlock - end);
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return Fill::kEnd;
  DWORD mode = 0;
  switch (GetFileType(in)) {
    case FILE_TYPE_CHAR:
      if (GetConsoleMode(in, &mode)) return fillConsole(in, room);
      break;  // a character device such as NUL reads like a file
    case FILE_TYPE_PIPE:
      return fillPipe(in, room);
    default:
      break;
  }
  if (woken()) return Fill::kWoken;
  DWORD n = 0;
  if (!ReadFile(in, block + end, room, &n, nullptr) || n == 0) return Fill::kEnd;
  end += n;
  return Fill::kData;
}

LineReader reader;

void drainWake() {
  if (reader.wake != nullptr) ResetEvent(reader.wake);
}

}  // namespace

// A pending wake-up wins over data that keeps arriving, so that a Ctrl+C is never lost
// behind it; a line already read ahead is returned first.
ReadOutcome readLine(std::string& line) {
  LineReader& r = reader;
  for (;;) {
    if (r.takeLine(line)) {
      r.dropMark(line);
      return ReadOutcome::kLine;
    }
    if (r.atEnd) {
      if (!r.takeLast(line)) return ReadOutcome::kEnd;
      r.dropMark(line);
      return ReadOutcome::kLine;
    }
    switch (r.fill()) {
      case Fill::kData:
        break;
      case Fill::kEnd:
        r.atEnd = true;
        break;
      case Fill::kWoken:
        drainWake();
        return ReadOutcome::kInterrupted;
    }
  }
}

bool lineReadAhead() {
  const LineReader& r = reader;
  if (r.atEnd) return true;
  return !r.skipping && std::memchr(r.block + r.start, '\n', r.end - r.start) != nullptr;
}

// Puts an Enter key into the console's input, ending the line being edited.
void pressEnter(HANDLE console) {
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& k = keys[i].Event.KeyEvent;
    k.bKeyDown = i == 0 ? TRUE : FALSE;
    k.wRepeatCount = 1;
    k.wVirtualKeyCode = VK_RETURN;
    k.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
    k.uChar.UnicodeChar = L'\r';
  }
  DWORD written = 0;
  WriteConsoleInputW(console, keys, 2, &written);
}

// Ends the console read `read` if it is still in progress kEndReadAfterMs from now.
DWORD WINAPI endConsoleRead(LPVOID read) {
  Sleep(kEndReadAfterMs);
  // (A read that ends by itself between this test and the key would take the key: an
  // empty line, which only a console that ends reads late could show.)
  if (reader.consoleRead.load() == reinterpret_cast<std::uintptr_t>(read))
    pressEnter(reader.console);
  return 0;
}

// A console read that the wake-up finds in progress and that the console does not end
// by itself soon is ended by an Enter key (on a thread of its own: the caller is the
// control handler, which must not wait).
void wakeReader() {
  if (reader.wake == nullptr) return;
  SetEvent(reader.wake);
  const unsigned long read = reader.consoleRead.load();
  if (read % 2 == 0) return;
  HANDLE t = CreateThread(nullptr, 0, endConsoleRead,
                          reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(read)), 0, nullptr);
  if (t != nullptr) CloseHandle(t);
}

void clearWake() { drainWake(); }

void resetReader() { reader.reset(); }

}  // namespace platform
