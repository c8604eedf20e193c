// signals.cpp: console control events on Win32. One routine of ours is registered with
// SetConsoleCtrlHandler; the system runs it on a thread of its own for each event, and
// it calls the registered handlers, most recently added first, as the POSIX signal
// thread does. Without a handler that accepts Ctrl+C, the process ends as an unhandled
// Ctrl+C ends it (STATUS_CONTROL_C_EXIT), after the console mode is restored.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

std::mutex handlersMutex;
std::vector<CtrlHandler> handlers;  // in the order added; called from the back

std::mutex handledMutex;
std::condition_variable handledCv;
unsigned long handled = 0;  // Ctrl+C fully dispatched (under handledMutex)

// The exit code of a process that an unhandled Ctrl+C ended.
constexpr UINT kCtrlCExit = 0xC000013A;

// Offers the event to the handlers, newest first. Returns true when one handled it.
bool dispatch(std::uint32_t event) {
  std::vector<CtrlHandler> snapshot;
  {
    std::lock_guard<std::mutex> lock(handlersMutex);
    snapshot.assign(handlers.rbegin(), handlers.rend());
  }
  for (CtrlHandler h : snapshot) {
    if (h(event) != 0) return true;
  }
  return false;
}

// The routine the system calls. Ctrl+C first ends any pause, then goes to the
// handlers; with none accepting it the process ends here. Other events (Ctrl+Break,
// closing the console, log-off, shut-down) are offered to the handlers too; those they
// decline keep the system's default action, which ends the process.
BOOL WINAPI consoleCtrlRoutine(DWORD type) {
  if (type != CTRL_C_EVENT) return dispatch(type) ? TRUE : FALSE;
  detail::notifyPause();
  if (!dispatch(kCtrlCEvent)) {
    detail::consoleRestoreIfRaw();
    detail::endProcess(kCtrlCExit);
  }
  {
    std::lock_guard<std::mutex> lock(handledMutex);
    ++handled;
  }
  handledCv.notify_all();
  return TRUE;
}

DWORD WINAPI injectedEventThread(LPVOID type) {
  consoleCtrlRoutine(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(type)));
  return 0;
}

}  // namespace

namespace detail {

unsigned long interruptsHandled() {
  std::lock_guard<std::mutex> lock(handledMutex);
  return handled;
}

void awaitInterruptHandled(unsigned long before, int ms) {
  std::unique_lock<std::mutex> lock(handledMutex);
  handledCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return handled > before; });
}

void endProcess(UINT code) {
  SetConsoleCtrlHandler(consoleCtrlRoutine, FALSE);
  ExitProcess(code);
}

bool injectCtrlEvent(DWORD type) {
  HANDLE thread = CreateThread(nullptr, 0, injectedEventThread,
                               reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(type)), 0,
                               nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace detail

// Winsock is started here for the life of the process: the readiness waits test
// libpq's socket with select, and libpq.dll may not have been loaded yet.
bool init() {
  static bool started = false;
  if (started) return true;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  if (detail::pauseWakeEvent() == nullptr) return false;
  if (!SetConsoleCtrlHandler(consoleCtrlRoutine, TRUE)) return false;
  started = true;
  return true;
}

bool setConsoleCtrlHandler(CtrlHandler handler, bool add) {
  if (handler == nullptr) return false;
  std::lock_guard<std::mutex> lock(handlersMutex);
  auto it = std::find(handlers.begin(), handlers.end(), handler);
  if (add) {
    // Adding again moves the handler to the front of the calling order, once.
    if (it != handlers.end()) handlers.erase(it);
    handlers.push_back(handler);
    return true;
  }
  if (it == handlers.end()) return false;
  handlers.erase(it);
  return true;
}

}  // namespace platform
