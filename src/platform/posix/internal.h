// internal.h: what the POSIX files of the platform layer share among themselves and no
// one else sees: the terminal restore used when Ctrl+C ends the process during a
// password entry, the Ctrl+C wake-up that cuts pauses short, the password database, and
// what the signal thread and the line reader ask of the line editor.
#pragma once

#include <signal.h>

#include <string>

#include "platform.h"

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

// ---- The line editor (lineedit.cpp, or lineedit_plain.cpp in a build without it) ----

// Whether readLine reads through the line editor (decided once, as lineEditorActive).
bool editorReads();

// One line through the line editor, with readLine's contract. Requires: editorReads().
ReadOutcome editorReadLine(std::string& line);

// Called by the signal thread before it dispatches a Ctrl+C. While the line editor reads,
// the terminal's own echo is off, so the key is shown here as that echo would show it.
void editorEchoInterrupt();

// While the line editor reads: put the terminal back into the user's mode and bracketed
// paste off (the process is about to end). Any thread; nothing when no read is going on.
void editorRestoreTerminal();

// After editorRestoreTerminal, when the process goes on after all: set the editing mode
// and bracketed paste again.
void editorReenterTerminal();

// A window-size change (SIGWINCH) or a stop request (SIGTSTP) arrived. Returns true when
// the line editor takes it over: it is reading, and its thread resizes, or restores the
// terminal, stops and sets the terminal up again. False: the caller acts on it.
bool editorTakeSignal(int sig);

// ---- The line reader (linereader.cpp) ----

// The descriptor that wakeReader makes readable (clearWake empties it); -1 when none.
int readerWakeFd();

// ---- Signals besides Ctrl+C (termsignals.cpp) ----

// Add the signals that the signal thread takes besides SIGINT: window-size changes, the
// stop request and the ending signals SIGTERM, SIGHUP and SIGQUIT.
void addTerminalSignals(sigset_t* set);

// Act on one of those signals, on the signal thread: window changes and stops go to the
// line editor when it reads; an ending signal first restores the terminal. Everything
// else follows the signal's own disposition, as if it had not been blocked.
void handleTerminalSignal(int sig);

// Deliver `sig` to the calling thread with its current disposition (its default action,
// or a handler): unblock it, raise it, block it again when the process goes on.
void raiseWithDisposition(int sig);

}  // namespace platform::detail
