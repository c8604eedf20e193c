// termsignals.cpp: the signals that the signal thread takes besides Ctrl+C. They are
// blocked in every thread like SIGINT, so that the line editor's terminal can be put
// right before any of them acts: a window-size change and a stop request go to the line
// editor while it reads; an ending signal (SIGTERM, SIGHUP, SIGQUIT) restores the
// terminal and then acts by its own disposition, default action or handler alike.
#include <pthread.h>
#include <signal.h>

#include "internal.h"

namespace platform::detail {

void addTerminalSignals(sigset_t* set) {
  for (int sig : {SIGWINCH, SIGTSTP, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(set, sig);
}

void raiseWithDisposition(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);  // delivered to this thread before raise returns
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void handleTerminalSignal(int sig) {
  switch (sig) {
    case SIGWINCH:
      editorTakeSignal(sig);  // when no read is going on, the next read sizes itself
      return;
    case SIGTSTP:
      if (!editorTakeSignal(sig)) raiseWithDisposition(sig);
      return;
    default:
      consoleRestoreIfRaw();
      editorRestoreTerminal();
      raiseWithDisposition(sig);
      editorReenterTerminal();  // a handler of the signal returned: the session goes on
      return;
  }
}

}  // namespace platform::detail
