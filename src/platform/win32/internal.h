// internal.h: what the Win32 files of the platform layer share among themselves and no
// one else sees: the console restore used when Ctrl+C ends the process during a
// password entry, the Ctrl+C wake-up that cuts pauses short, the one way the process
// ends, and the readiness registry that turns a descriptor number back into handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <winsock2.h>  // with windows.h, which must not come before it

namespace platform::detail {

// Put the console input mode back to the one saved by consoleRawBegin, if a raw entry
// is in progress. Called on the handler thread just before Ctrl+C ends the process.
void consoleRestoreIfRaw();

// Signal the pause wake-up (an auto-reset event): the pause in progress, or the next,
// ends early. Safe on any thread.
void notifyPause();
HANDLE pauseWakeEvent();

// How many Ctrl+C the handler has finished handling so far, and a wait (at most `ms`
// milliseconds) until more than `before` have been.
unsigned long interruptsHandled();
void awaitInterruptHandled(unsigned long before, int ms);

// Remove our console control routine, then ExitProcess(code). The routine goes first so
// that a Ctrl+C during the process's end finds no handler half torn down.
[[noreturn]] void endProcess(UINT code);

// Deliver console control event `type` as the system does: on a new thread of its own,
// running the routine registered with SetConsoleCtrlHandler. Returns false when the
// thread could not be started. For tests, which have no console to press Ctrl+C on.
bool injectCtrlEvent(DWORD type);

// The same, waiting for the routine: returns what it returned (TRUE: the event was
// handled; FALSE: the system's default action, ending the process, would follow).
BOOL deliverCtrlEvent(DWORD type);

// The errno value that stands nearest to the system error `error` (EIO for one without).
int errnoOf(DWORD error);

// The system's text for the error `error`, without its closing period and line end.
std::string systemMessage(DWORD error);

// ---- Readiness registry -------------------------------------------------------------
// A descriptor number of ReadySignal or ReadyGroup is the value of its event handle
// (a handle has 32 significant bits on 64-bit Windows, so it fits an int); the
// registry knows which numbers are ours. Any other number given to a wait is taken
// for a socket (libpq's PQsocket gives its SOCKET as an int).

// What waiting on `fd` needs: handles that become signalled when it may be ready, and
// sockets whose readiness is tested directly (level-triggered, as poll tests it).
struct WaitSet {
  std::vector<HANDLE> handles;
  struct Socket {
    SOCKET socket;
    bool reads;
    bool writes;
  };
  std::vector<Socket> sockets;
  HANDLE resetBeforeTest = nullptr;  // the event the sockets signal, reset before a test
};

// Fills `set` for `fd`: true when fd is a ReadySignal or ReadyGroup of ours.
bool readinessOf(int fd, WaitSet& set);

// True when any socket of `set` is ready now, or any of its handles is signalled.
// Resets `resetBeforeTest` first, so that readiness after the test signals it again.
bool readyNow(const WaitSet& set);

// Waits until a socket is ready for reading (and writing, when `writes`) or has failed,
// at most `timeoutMs` milliseconds (-1: no limit). Returns 1 ready, 0 timed out, -1 error.
int selectSocket(SOCKET s, bool reads, bool writes, int timeoutMs);

}  // namespace platform::detail
