// interrupt.cpp: the console control handler and the interrupt flags it shares with the
// main thread. The handler runs on the platform layer's signal thread. While the main
// thread waits for a line (getting == 1) it has the batch discarded and wakes the read;
// at any other time it only raises signalFlag, which the main thread acts on at fixed
// points (command loop, batch execution, row printing). It never cancels a batch.
#include <cstdio>
#include <mutex>

#include "cmdbuf.h"
#include "platform.h"
#include "session.h"
#include "settings.h"

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The session's interrupt flags, declared with their meanings in settings.h (signalFlag,
// which the row printing reads too, is the formatting's).
std::atomic<std::int32_t> ResetFlag{0};
std::atomic<std::int32_t> getting{0};
std::mutex resetMutex;

namespace {

// Whether the batch holds nothing to lose: no line, only the empty line that a reset
// leaves (the command loop takes it as a line), or a batch that has already been sent.
// Read under the protocol below, while the main thread is in its read and changes none
// of it.
bool batchIsEmpty() {
  return cmdbufCnt == 0 || (cmdbufCnt == 1 && cmdbufLine(0)[0] == '\0') || afterExec != 0;
}

}  // namespace

// Asked by the library while it waits for the running batch, on the main thread: a
// raised flag makes the library stop the batch there, as the batch execution would at its
// next test (the handler itself never stops it).
int interruptPending(vtprocess* connection) {
  (void)connection;
  return signalFlag.load() != 0 ? 1 : 0;
}

// Protocol: the handler holds resetMutex from its test of getting to the end of its
// request for a reset (ResetFlag), wake-up included. The command loop sets getting to 1
// before a read, and after the read returns it takes resetMutex before it looks at the
// outcome, clears getting and carries out a requested reset under the same lock. So a
// reset is asked for only while the main thread is still inside the read, and the main
// thread, which alone changes the batch and the prompt number, sees a read's outcome
// only together with the reset that the same Ctrl+C asked for. A wake-up that finds no
// reset is read past.

// The console control handler. Returns non-zero when the event is handled (the
// registration was renewed), zero to let the default action follow; events other than
// Ctrl+C are not handled, so they keep their default effect.
int signalHandler(std::uint32_t ulSigNum) {
  if (ulSigNum != platform::kCtrlCEvent) return 0;
  signalFlag = 1;
  {
    std::lock_guard<std::mutex> lock(resetMutex);
    if (getting == 1) {
      // At the first line of a batch Ctrl+C ends the program (the read stays blocked,
      // and the main thread waits on resetMutex until the process is gone). The prompt
      // number wraps past 65535 lines, so a prompt of 1 alone does not make a line the
      // first: the batch must hold nothing still to be sent.
      if (promptNo == 2 && batchIsEmpty()) {
        endPromptLine();
        quarnExit(0);
      }
      // The main thread discards the batch as soon as its read returns (readCommandLine):
      // the batch and the prompt number have one owner.
      std::printf("\n");
      ResetFlag = 1;
      signalFlag = 0;
      platform::wakeReader();
    }
  }
  return platform::setConsoleCtrlHandler(signalHandler, true) ? 1 : 0;
}
