// batch.h: the two waits for the server's first reply, and the seam through which
// their tests drive them: the library calls they poll and cancel with, the clock and
// the pause. Production code leaves the seam at its defaults.
#pragma once

#include <cstdint>

#include "seams.h"
#include "vt.h"

struct BatchWaitOps {
  int (*dataready)(vtprocess*);
  int (*sqlok)(vtprocess*);
  int (*cancel)(vtprocess*);
  int (*readyfd)(vtprocess*);
  std::int32_t (*clock)();                  // calendar clock, whole seconds
  void (*pause)(std::uint32_t ms, int fd);  // ends early when fd is readable
  int (*interrupt)(vtprocess*);             // Ctrl+C's stop (cancel: the time-out's)
};

// The operations the waits use; tests replace them for a scope (ScopedOps).
extern BatchWaitOps batchWaitOps;
BatchWaitOps defaultBatchWaitOps();

// Waits without a time-out: polls with pauses of 100, 300, ... 1100 ms, then 1100 each;
// acknowledges the reply (vtsqlok) or, when signalFlag is raised, stops the batch
// (vtinterrupt) instead.
void untimedWait();
// Waits with the -t time-out of `timeout` seconds: five polls 100 ms apart, one without
// a pause, then 100, 200, 400, 800 and 1000 ms each. Prints the time-out line and
// cancels once more than `timeout` clock seconds have passed; stops the batch again after
// every pause while signalFlag is raised.
void timedWait();
