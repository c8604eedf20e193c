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
// way. stdout is flushed first, so that what it holds still goes to the old output, and
// the old output is kept open for writeStartingOutput.
bool redirectStandardOutput(const char* name);

// Write `text` to the standard output the process started with: through stdout while
// redirectStandardOutput has not replaced it (so it keeps its place among what stdout
// holds), else straight to the old output kept then. Returns false when it fails.
bool writeStartingOutput(const char* text);

}  // namespace platform
