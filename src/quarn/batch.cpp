// batch.cpp: batch execution (session subsystem): the repeat count, sending, the waits
// for the server's reply, the walk of the results with their row counts and timing
// statistics, and the finish that checks the connection. Prints through standard
// output; the row printing itself is the formatting's (quarnPrrow).
#include "batch.h"

#include <climits>
#include <cstdio>

#include "cmdbuf.h"
#include "options.h"
#include "platform.h"
#include "prrow.h"
#include "session.h"
#include "settings.h"
#include "usa_strs.h"

namespace {

constexpr std::uint32_t kFirstPause = 100;
constexpr std::uint32_t kUntimedStep = 200;
constexpr std::uint32_t kUntimedGrowLimit = 1000;  // grows while below: the last is 1100
constexpr std::uint32_t kTimedMaxPause = 1000;
constexpr std::uint16_t kQuickPolls = 5;

std::int16_t numGos = 1;     // sendings of this batch, at least 1
std::int32_t beginTime = 0;  // clock before the first sending
std::int32_t endTime = 0;    // clock when the statistics are printed
std::int32_t elpsdTime = 0;  // endTime - beginTime
int count_displayed = 0;     // a row count was printed for this batch
int batchFailed = 0;         // a statement of this batch failed (noteStatementFailed)
bool batchStopped = false;   // Ctrl+C stopped this batch (vtinterrupt)

// The repeat count: the leading integer of the word after the terminator, in 16 bits
// as a signed number; below 1 it is 1.
std::int16_t repeatCount(const char* word) {
  auto count = static_cast<std::int16_t>(static_cast<std::uint16_t>(leadingInt(word)));
  return count < 1 ? 1 : count;
}

// Reads a sending's results to the end without printing them.
void discardResults() {
  for (;;) {
    int rc = vtresults(vtproc);
    if (rc == VTNOMORERESULTS || rc == VTFAIL) return;
    for (;;) {
      int row = vtnextrow(vtproc);
      if (row == VTNOMOREROWS || row == VTFAIL) break;
    }
  }
}

// The count line after a result set; returns nothing printed when the statement has
// no count.
void printCount() {
  if (vtcmdrow(vtproc) == 1) {
    std::fputs("\n", stdout);
    print_rows_affected(vtcount(vtproc));
    count_displayed = 1;
  } else if (vtiscount(vtproc) != 0) {
    print_rows_affected(vtcount(vtproc));
    count_displayed = 1;
  }
}

// Ctrl+C while the batch runs: the library stops it where it is (the running statement,
// and none after it is sent). Called at each test of signalFlag; the library stops it
// once, and may have done so itself in a wait (its interrupt check).
void stopOnSignal() {
  if (!signalFlag) return;
  batchStopped = true;
  batchWaitOps.interrupt(vtproc);
}

// Walks the results of the last sending, printing each result set (or COPY's data lines)
// with its count and, with a repeat count or -p, the line that goes with it. Once
// signalFlag is raised the batch is stopped, and the walk goes on to the end of what the
// library still reports without printing rows: the count lines of the statements that
// ended before the stop took effect (their errors print through the handlers), so that
// whatever ran shows. A lost connection ends the walk. Returns whether any result was
// seen (failures included).
bool walkResults() {
  bool seen = false;
  for (;;) {
    // A lost connection raises the flag too: the walk ends there, as it always has.
    if (signalFlag && vtdead(vtproc) != 0) break;
    stopOnSignal();
    int retcode = vtresults(vtproc);
    if (retcode == VTNOMORERESULTS) {
      stopOnSignal();  // the library may have stopped the batch itself, in its wait
      break;
    }
    seen = true;
    if (retcode != VTSUCCEED) continue;
    if (signalFlag) {
      stopOnSignal();
      if (vtcmdrow(vtproc) != 1 && vtiscount(vtproc) != 0) printCount();
      continue;
    }
    if (quarnPrrow(vtproc) == 0) break;
    if (signalFlag) continue;
    if (quarnPrcopy(vtproc) == 0) break;
    if (signalFlag) continue;
    printCount();
    if (numGos > 1 && !perfStats) std::printf(usaStr(US_N_XACTS), static_cast<int>(numGos));
    if (signalFlag) continue;
    if (perfStats) {
      endTime = batchWaitOps.clock();
      elpsdTime = endTime - beginTime;
      printPerfStats();
    }
  }
  return seen;
}

// After the walk: the zero-rows case of a query that gave no result, the count that no
// result set printed, and the end of the process when the connection is gone.
void finishBatch(bool seen) {
  if (!seen && vtcmdrow(vtproc) == 1) {
    quarnPrrow(vtproc);
    std::fputs("\n", stdout);
    print_rows_affected(0);
  } else if (vtiscount(vtproc) != 0 && !count_displayed) {
    print_rows_affected(vtcount(vtproc));
  }
  if (vtproc == nullptr || vtdead(vtproc) != 0) quarnExit(-1);
  signalFlag = 0;
  count_displayed = 0;
  promptNo = 1;
  if (checkOutput() == 0) quarnExit(-1);
}

}  // namespace

BatchWaitOps defaultBatchWaitOps() {
  return {vtdataready,       vtsqlok,    vtcancel, vtreadyfd, platform::clockSeconds,
          platform::pauseMs, vtinterrupt};
}

BatchWaitOps batchWaitOps = defaultBatchWaitOps();

// Pauses for ulTime milliseconds, or until the connection's reply is there or Ctrl+C
// is pressed. Returns 0.
std::uint16_t DosSleep(std::uint32_t ulTime) {
  // What is printed so far shows while the server works (the prompts of a script's lines
  // read ahead are not flushed one by one).
  flushOutput();
  batchWaitOps.pause(ulTime, batchWaitOps.readyfd(vtproc));
  return 0;
}

// One step of the timed wait's schedule: no pause for the first six polls' counter
// values, then the current interval, which doubles up to 1000 ms. Returns the clock.
std::int32_t timedPause(std::uint32_t* delay_interval, std::uint16_t* delay_count) {
  std::uint16_t before = *delay_count;
  if (*delay_count < UINT16_MAX) ++*delay_count;
  if (before > kQuickPolls) {
    DosSleep(*delay_interval);
    *delay_interval *= 2;
    if (*delay_interval > kTimedMaxPause) *delay_interval = kTimedMaxPause;
  }
  return batchWaitOps.clock();
}

void untimedWait() {
  std::uint32_t delay_interval = kFirstPause;
  for (;;) {
    if (batchWaitOps.dataready(vtproc) != 0) {
      batchWaitOps.sqlok(vtproc);
      return;
    }
    if (signalFlag) {
      stopOnSignal();
      return;
    }
    DosSleep(delay_interval);
    if (delay_interval < kUntimedGrowLimit) delay_interval += kUntimedStep;
  }
}

void timedWait() {
  std::uint16_t delay_count = 0;
  std::uint32_t delay_interval = kFirstPause;
  const std::int32_t oldtime = batchWaitOps.clock();
  for (;;) {
    if (batchWaitOps.dataready(vtproc) != 0) {
      batchWaitOps.sqlok(vtproc);
      return;
    }
    if (delay_count < kQuickPolls) DosSleep(delay_interval);
    std::int32_t newtime = timedPause(&delay_interval, &delay_count);
    // Whole seconds since the wait began, modulo 65536.
    auto passed = static_cast<std::uint16_t>(static_cast<std::uint32_t>(newtime) -
                                             static_cast<std::uint32_t>(oldtime));
    if (passed > timeout) {
      noteStatementFailed();
      std::fputs(usaStr(US_TIMED_OUT), stdout);
      batchWaitOps.cancel(vtproc);
      return;
    }
    stopOnSignal();
  }
}

void noteStatementFailed() { batchFailed = 1; }

namespace {

// The line on standard error for `unsent` (> 0) statements never sent: `one`'s text for
// one, `many`'s (with the number) for more.
void printUnsent(std::int32_t unsent, UsaStr one, UsaStr many) {
  if (unsent == 1) {
    std::fputs(usaStr(one), stderr);
  } else {
    std::fprintf(stderr, usaStr(many), static_cast<long>(unsent));
  }
}

// After a batch that Ctrl+C stopped: one line on standard error that says so, with the
// statements never sent.
void reportStopped() {
  const std::int32_t unsent = vtunsent(vtproc);
  flushOutput();
  if (unsent == 0) {
    std::fputs(usaStr(US_STOPPED), stderr);
  } else {
    printUnsent(unsent, US_STOPPED_ONE, US_STOPPED_N);
  }
}

// Under -b, after a batch in which a statement failed: one line on standard error for the
// statements never sent (a stopped batch has said it already); then, when the terminator
// came from a script, the end of the run with status 1. At a terminal the session goes on.
void stopAfterFailure(bool stopped) {
  const std::int32_t unsent = stopped ? 0 : vtunsent(vtproc);
  if (unsent > 0) {
    flushOutput();
    printUnsent(unsent, US_UNSENT_ONE, US_UNSENT_N);
  }
  if (!inputIsScript()) return;
  vtexit();
  quarnExit(1);
}

}  // namespace

// Runs the batch for the terminator line in cmdbuf: sends it as often as the repeat
// count says, waiting for each reply, echoes it with -e, prints the results of the last
// sending and finishes with the prompt number at 1. Under -b a sending in which a
// statement failed is the last. A terminator with nothing new to send does nothing but
// reset the prompt number.
void executeBatch() {
  getFileName();
  numGos = repeatCount(readFile);
  startNewBatchIfExecuted();
  if (cmdbufCnt == 0) {
    promptNo = 1;
    return;
  }
  batchFailed = 0;
  batchStopped = false;
  bool stoppedEarly = false;  // a failed or stopped sending before the last: its results are read
  beginTime = batchWaitOps.clock();
  vtsqlsend(vtproc);
  for (std::int16_t g = 0; g < numGos; ++g) {
    if (timeout == 0) {
      untimedWait();
    } else {
      timedWait();
    }
    if (g + 1 < numGos) {
      discardResults();
      // After Ctrl+C no repetition is sent: the stopped one is the last.
      if (signalFlag || (stopOnFailure && batchFailed)) {
        stoppedEarly = true;
        break;
      }
      if (vtsqlsend(vtproc) == 0) break;
    }
  }
  afterExec = 1;
  if (echo) {
    for (std::size_t i = 0; i < cmdbufCnt; ++i) std::printf("%s\n", pCmdbufArray[i]);
  }
  const bool seen = walkResults() || stoppedEarly;
  if (signalFlag) noteStatementFailed();  // Ctrl+C cancelled the batch
  const bool stopped = batchStopped;
  finishBatch(seen);
  if (stopped) reportStopped();
  if (stopOnFailure && batchFailed) stopAfterFailure(stopped);
}

void print_rows_affected(std::int32_t rows) {
  if (rows == 0) {
    std::fputs(usaStr(US_ZERO_ROWS), stdout);
  } else if (rows == 1) {
    std::fputs(usaStr(US_ONE_ROW), stdout);
  } else {
    std::printf(usaStr(US_N_ROWS), static_cast<long>(rows));
  }
}

// Two lines: the number of sendings, then the elapsed clock time in milliseconds (whole
// seconds), its average per sending and the rate per second.
void printPerfStats() {
  const long msTime = static_cast<long>(elpsdTime) * 1000;
  std::printf(usaStr(US_PERF_HEAD), static_cast<int>(numGos),
              usaStr(numGos > 1 ? US_XACTS : US_XACT));
  const double rate =
      elpsdTime == 0 ? static_cast<double>(numGos) : static_cast<double>(numGos) / elpsdTime;
  std::printf(usaStr(US_CLOCK_TIME), msTime, msTime / numGos, rate);
}
