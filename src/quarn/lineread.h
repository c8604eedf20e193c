// lineread.h: the command loop's read of one line under the interrupt protocol
// (interrupt.cpp), and the seam through which its tests drive it: the platform's line
// read. Production code leaves the seam at its default.
#pragma once

#include <string>

#include "platform.h"
#include "seams.h"

struct LineReadOps {
  platform::ReadOutcome (*readLine)(std::string& line);
};

// The operations the command loop reads with; tests replace them for a scope (ScopedOps).
extern LineReadOps lineReadOps;

enum class ReadResult { kEnd, kLine, kResetLine };

// Reads the next line into cmdbuf, carrying out the reset that a Ctrl+C during the read
// asked for (cmdloop.cpp).
ReadResult readCommandLine(unsigned long& lineNo);
