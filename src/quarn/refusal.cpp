// refusal.cpp: the batch that received a line the session could not take whole (one
// holding a NUL byte) is never sent. Dropping the line and sending the rest would run a
// statement the user never wrote ("delete from t" without its "where" line), so the
// first such line marks the batch and says so, naming its source and line; the batch's
// terminator then discards it, and under -b a script ends there with status 1. A `:r`
// or `ed` file holding a NUL byte adds none of its lines instead. The messages go to
// standard error. Part of the session.
#include <cstdio>
#include <string>

#include "session.h"
#include "settings.h"
#include "usa_strs.h"

namespace {

bool refused = false;  // the batch being typed received a line it could not take whole

// "<stdin>:2", "inc.sql:2"; "input line 2" for a line typed at a terminal.
std::string placeOf(const char* originName, unsigned long originLine) {
  if (originName == nullptr) return "input line " + std::to_string(originLine);
  return std::string(originName) + ":" + std::to_string(originLine);
}

// Under -b, the end of a script whose input could not be taken whole.
void endScriptUnderStopOnFailure() {
  if (stopOnFailure == 0 || !inputIsScript()) return;
  vtexit();
  quarnExit(1);
}

}  // namespace

bool batchRefused() { return refused; }

void forgetBatchRefusal() { refused = false; }

void refuseBatchForLine(const char* originName, unsigned long originLine) {
  // After a batch was sent the line begins the next one, and it is that batch that is
  // refused.
  startNewBatchIfExecuted();
  if (refused) return;  // said once a batch
  refused = true;
  flushOutput();
  std::fprintf(stderr, usaStr(US_NUL_IN_LINE), placeOf(originName, originLine).c_str());
}

bool discardRefusedBatch() {
  if (!refused) return false;
  discardBatch();
  promptNo = 1;
  flushOutput();
  std::fputs(usaStr(US_NUL_DISCARDED), stderr);
  endScriptUnderStopOnFailure();
  return true;
}

void refuseFile(const char* name, unsigned long lineNo) {
  flushOutput();
  std::fprintf(stderr, usaStr(US_NUL_IN_FILE_LINE), placeOf(name, lineNo).c_str());
  endScriptUnderStopOnFailure();
}
