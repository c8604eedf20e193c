// signal.cpp: the interrupt flag and the row printing's reaction to it. The flag's
// protocol (who raises and clears it, and when) belongs to the session's interrupt
// handling; the printing only reads it.
#include <cstdlib>

#include "prhooks.h"
#include "prrow.h"

std::atomic<std::int32_t> signalFlag{0};

// Frees the caller's work buffer (if any), cancels the rest of the connection's results
// and ends the output with an empty line. signalFlag stays raised so that the batch
// execution stops at its next test. Always returns 1.
int ProcessSignal(vtprocess* vtproc, char* ptr) {
  std::free(ptr);
  quarnPrCancel(vtproc);
  ffputs("\n");
  return 1;
}
