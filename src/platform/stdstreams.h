// stdstreams.h: a file in place of the process's standard input or output, so that
// everything that reads or writes them (stdio, the line reader, child processes) uses
// the file. Included through platform.h.
#pragma once

namespace platform {

// Open `name` for reading and make it standard input. The file stays open for the life
// of the process. Returns false, leaving standard input as it was, when the file cannot
// be opened or put in place. Lines the line reader has read ahead stay (resetReader).
bool redirectStandardInput(const char* name);

// Open `name` for writing (made, or emptied) and make it standard output, in the same
// way. stdout is flushed first, so that what it holds still goes to the old output.
bool redirectStandardOutput(const char* name);

}  // namespace platform
