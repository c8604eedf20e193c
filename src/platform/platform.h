// platform.h: the operating-system services quarn uses, behind one header: the console
// control handler, process end, sleeping, the logged-on user, unechoed console input
// and the interruptible line reader. posix/ implements it, and win32/ for Windows.
// Nothing here depends on the rest of quarn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// ---- Console control events ---------------------------------------------------------

// A console control handler: called with the event code (0 is Ctrl+C) on a thread of
// the platform's own, never on the main thread. Returns non-zero when it has handled
// the event; zero lets the default action (ending the process) follow.
using CtrlHandler = int (*)(std::uint32_t event);

constexpr std::uint32_t kCtrlCEvent = 0;

// Start the platform layer. Must be called first in main, before any thread exists:
// it blocks SIGINT for every thread and starts the thread that waits for it.
// Returns true on success.
bool init();

// Add or remove `handler` from the list of console control handlers. Adding the same
// handler again is harmless. While no handler is registered, Ctrl+C ends the process
// (after restoring the terminal if a password entry is in progress).
// Returns true on success.
bool setConsoleCtrlHandler(CtrlHandler handler, bool add);

// ---- Process ------------------------------------------------------------------------

// Flush standard output, then end the process at once with `status`. Callable from
// any thread.
[[noreturn]] void exitProcess(int status);

// Pause the calling thread for `ms` milliseconds.
void sleepMs(std::uint32_t ms);

// Pause for at most `ms` milliseconds, ending early when `fd` (if >= 0) becomes readable
// or Ctrl+C is pressed.
void pauseMs(std::uint32_t ms, int fd);

// As pauseMs, without first looking for `fd` in a spin: for a wait that comes again and
// again (a stream of rows), where a spin would only burn the processor.
void waitOrInterrupt(std::uint32_t ms, int fd);

// The calendar clock in whole seconds.
std::int32_t clockSeconds();

// Run `command` through /bin/sh -c, with standard input, output and error inherited,
// and wait for it. Standard output is flushed first. The child starts with no signal
// blocked and every signal at its default action, so Ctrl+C reaches it.
// Returns the child's wait status, or -1 with errno set when the shell cannot be run:
// E2BIG when the command is longer than the system passes to a program (128 KiB on
// Linux, one argument's limit; 32,767 characters for the whole command line on Win32).
// On Win32 the command runs through cmd.exe /c, and the result is its exit code.
int runShellCommand(const char* command);

// The exit code of a wait status that runShellCommand returned: the status of a normal
// end, or 128 plus the signal number for a command ended by a signal, as shells say it.
int commandExitCode(int waitStatus);

// The editor that the edit command runs when the user names none: "vi" on POSIX, and
// "notepad" on Win32, the editor every Windows has.
const char* defaultEditor();

// ---- User and console ---------------------------------------------------------------

// Copy the logged-on (effective) user's account name into buf (size bytes). Returns
// false, leaving buf empty, on any failure, also when the name does not fit.
bool loggedOnUser(char* buf, std::size_t size);

// Write `text` straight to the controlling terminal, bypassing standard output.
// Returns false when there is no terminal.
bool consoleWrite(const char* text);

// Unechoed console key input. Begin switches the controlling terminal to unechoed,
// unbuffered input (returns false when there is no terminal); each getch returns the
// next key code, or -1 at end or error; end restores the terminal. The terminal is also
// restored when Ctrl+C ends the process between begin and end.
bool consoleRawBegin();
int consoleGetch();
void consoleRawEnd();

// ---- Line input ---------------------------------------------------------------------

enum class ReadOutcome {
  kLine,         // a line was read (without its line end)
  kEnd,          // end of input, or a read error
  kInterrupted,  // the read was cut short by wakeReader
};

// Read one line from standard input (descriptor 0) into `line`, of any length, without
// its "\n" or "\r\n". A last line without a line end is a line; a read error counts as
// the end. A line holding a NUL byte comes back cut just after its first NUL; the rest
// of it is skipped unstored, and when 1 MiB passes without a line end the input ends
// there. A UTF-8 byte-order mark at the start of the input (or after resetReader) is
// dropped. Waits on standard input and on the reader's wake-up at
// once. A line already read ahead is returned without waiting, even with a wake-up
// pending. Requires: called on one thread only.
ReadOutcome readLine(std::string& line);

// True when the next readLine returns without waiting: a whole line is already read ahead,
// or the input has ended. Output need not be flushed before such a read.
bool lineReadAhead();

// Cut the current (or next) readLine short at the point where it waits: it returns
// kInterrupted, and the line it was reading stays in the reader for the next call.
// Async-signal-safe; callable from any thread.
void wakeReader();

// Drop a wake-up that no read has consumed (after a line and a wake-up arrived together).
void clearWake();

// Data already read ahead from descriptor 0 but not yet returned as lines is dropped
// (used when descriptor 0 is replaced by another file).
void resetReader();

}  // namespace platform

// The services below live in headers of their own, one job each.
#include "dynlib.h"
#include "endsignals.h"
#include "fastoutput.h"
#include "lineedit.h"
#include "paths.h"
#include "readiness.h"
#include "stdstreams.h"
#include "tempfile.h"
#include "textfile.h"
