// internal.h: what the POSIX files of the platform layer share among themselves and no
// one else sees: the terminal restore used when Ctrl+C ends the process during a
// password entry, the Ctrl+C wake-up that cuts pauses short, and the password database.
#pragma once

#include <string>

namespace platform::detail {

// A field of the effective user's password database entry; "" when there is none.
enum class PasswdField { kName, kHome };
std::string passwdField(PasswdField field);

// Put the controlling terminal back into the mode saved by consoleRawBegin, if a raw
// entry is in progress. Called on the signal thread just before the process ends.
void consoleRestoreIfRaw();

// Signal the pause wake-up: any pauseMs in progress (or the next) ends early.
// Async-signal-safe.
void notifyPause();

// The descriptor that becomes readable after notifyPause, for poll; drainPause empties it.
int pauseWakeFd();
void drainPause();

// How many Ctrl+C the signal thread has finished handling so far.
unsigned long interruptsHandled();

// Waits (at most `ms` milliseconds) until more than `before` Ctrl+C have been handled.
void awaitInterruptHandled(unsigned long before, int ms);

}  // namespace platform::detail
