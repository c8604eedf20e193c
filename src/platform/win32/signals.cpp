// signals.cpp: console control events on Win32. One routine of ours is registered with
// SetConsoleCtrlHandler; the system runs it on a thread of its own for each event, and
// it calls the registered handlers, most recently added first, as the POSIX signal
// thread does. Without a handler that accepts Ctrl+C, the process ends as an unhandled
// Ctrl+C ends it (STATUS_CONTROL_C_EXIT), after the console mode is restored. The
// ending events (Ctrl+Break, the console closed, log-off, shut-down: what SIGQUIT, SIGHUP
// and SIGTERM are on POSIX) run the cleanup of endsignals.h before the system's default
// action ends the process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "endsignals.h"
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

// The cleanup of the ending events, set by cleanupOnEndingSignals.
std::atomic<EndCleanup> endCleanup{nullptr};

bool isEndingEvent(DWORD type) {
  return type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT ||
         type == CTRL_SHUTDOWN_EVENT;
}

// The routine the system calls. Ctrl+C first ends any pause, then goes to the
// handlers; with none accepting it the process ends here. Other events (Ctrl+Break,
// closing the console, log-off, shut-down) are offered to the handlers too; those they
// decline run the ending cleanup and keep the system's default action, which ends the
// process.
BOOL WINAPI consoleCtrlRoutine(DWORD type) {
  if (type != CTRL_C_EVENT) {
    if (dispatch(type)) return TRUE;
    if (isEndingEvent(type)) {
      if (EndCleanup cleanup = endCleanup.load()) cleanup();
    }
    return FALSE;
  }
  detail::notifyPause();
  if (!dispatch(kCtrlCEvent)) {
    detail::consoleRestoreIfRaw();
    detail::endProcess(kCtrlCExit);
  }
  // Once more after the handlers: a pause that woke at the first found their flags not
  // yet raised, and looks again now.
  detail::notifyPause();
  {
    std::lock_guard<std::mutex> lock(handledMutex);
    ++handled;
  }
  handledCv.notify_all();
  return TRUE;
}

DWORD WINAPI injectedEventThread(LPVOID type) {
  return consoleCtrlRoutine(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(type)));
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

namespace {

HANDLE startEventThread(DWORD type) {
  return CreateThread(nullptr, 0, injectedEventThread,
                      reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(type)), 0, nullptr);
}

}  // namespace

bool injectCtrlEvent(DWORD type) {
  HANDLE thread = startEventThread(type);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

BOOL deliverCtrlEvent(DWORD type) {
  HANDLE thread = startEventThread(type);
  if (thread == nullptr) return FALSE;
  DWORD result = FALSE;
  WaitForSingleObject(thread, INFINITE);
  GetExitCodeThread(thread, &result);
  CloseHandle(thread);
  return static_cast<BOOL>(result);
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

// The routine that runs the cleanup is registered by init(); only the first call sets it.
// An event that a handler of the list accepts is left to that handler, as a signal whose
// action someone else has set is left alone on POSIX.
void cleanupOnEndingSignals(EndCleanup cleanup) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  endCleanup.store(cleanup);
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
