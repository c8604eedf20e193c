// prstate.cpp: the formatting's process-wide state, with its defaults: the settings it
// reads (filled by the options at start-up, never changed by the formatting), the
// interrupt flag it tests (its protocol belongs to the session's interrupt handling) and
// the operations it calls through (props.h).
#include <cstdlib>

#include "props.h"
#include "prrow.h"

std::int32_t vtColWidth = 80;  // line width
char vtSeparator[2] = " ";     // column separator, one character or empty
std::int32_t rowGroupNum = 0;  // regular rows per heading group; 0: no repetition
bool escapeControls = false;   // control characters shown visibly (a terminal)

std::atomic<std::int32_t> signalFlag{0};

namespace {
constexpr PrOps kDefaultOps{vtnextrow, vtinterrupt, std::malloc};
}  // namespace

PrOps quarnPrOps = kDefaultOps;

PrOps defaultPrOps() { return kDefaultOps; }
