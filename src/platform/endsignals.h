// endsignals.h: requests from outside to end the process (on POSIX: SIGTERM, SIGHUP and
// SIGQUIT; on Win32 the console control events of Ctrl+Break, closing the console,
// log-off and shut-down). They keep their effect, the process ends as they say, but a
// cleanup of the caller's runs first, so that a file holding secrets is not left behind.
// Included through platform.h; Ctrl+C is the console control handler's (platform.h).
#pragma once

namespace platform {

// A cleanup for the ending signals: async-signal-safe, and run on whichever thread the
// signal arrives.
using EndCleanup = void (*)();

// From now on, an ending signal that still has its default action runs `cleanup` and
// then ends the process by the same signal, so the parent sees that signal. Signals
// whose action someone else has set are left alone (on Win32: events that a registered
// console control handler accepts). Only the first call installs; later calls change
// nothing. Requires: called on the main thread.
void cleanupOnEndingSignals(EndCleanup cleanup);

}  // namespace platform
