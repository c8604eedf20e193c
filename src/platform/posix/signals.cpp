// signals.cpp: the signals quarn handles, on POSIX. SIGINT is blocked in every thread and
// taken by one thread of our own with sigwait, which calls the registered console control
// handlers, most recently added first; without a handler that accepts the event, Ctrl+C
// ends the process as SIGINT would, after the terminal is restored. The same thread takes
// the terminal's other signals (termsignals.cpp). The ending signals (SIGTERM, SIGHUP,
// SIGQUIT) get a handler that runs the registered cleanup and then ends the process by the
// same signal.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// Ends the process the way an unhandled SIGINT would, so the parent sees the signal.
[[noreturn]] void defaultCtrlC() {
  detail::consoleRestoreIfRaw();
  detail::editorRestoreTerminal();
  signal(SIGINT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGINT);
  _exit(128 + SIGINT);  // not reached: SIGINT with its default action ends the process
}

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

// The signal thread: waits for SIGINT for the life of the process.
void signalThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  detail::addTerminalSignals(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig != SIGINT) {
      detail::handleTerminalSignal(sig);
      continue;
    }
    detail::editorEchoInterrupt();
    detail::notifyPause();
    if (!dispatch(kCtrlCEvent)) defaultCtrlC();
    // Once more after the handlers: a pause that woke at the first found their flags not
    // yet raised, and looks again now.
    detail::notifyPause();
    {
      std::lock_guard<std::mutex> lock(handledMutex);
      ++handled;
    }
    handledCv.notify_all();
  }
}

// The cleanup of the ending signals, set before their handler is installed.
std::atomic<EndCleanup> endCleanup{nullptr};
static_assert(std::atomic<EndCleanup>::is_always_lock_free);

// The handler of the ending signals: the cleanup, then the signal's default action,
// which is delivered when the handler returns.
void endBySignal(int sig) {
  EndCleanup cleanup = endCleanup.load();
  if (cleanup != nullptr) cleanup();
  signal(sig, SIG_DFL);
  raise(sig);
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

}  // namespace detail

bool init() {
  static bool started = false;
  if (started) return true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  detail::addTerminalSignals(&set);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread(signalThread).detach();
  } catch (...) {
    return false;
  }
  started = true;
  return true;
}

void cleanupOnEndingSignals(EndCleanup cleanup) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  endCleanup.store(cleanup);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = endBySignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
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
