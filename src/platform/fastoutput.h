// fastoutput.h: writing to a C stream at the cost of a copy. Text that fits the room left
// in the stream's buffer goes straight into it; the rest, and every write to a terminal,
// goes through the stream's own unlocked write. Included through platform.h.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Write n bytes to `stream`, in order with everything else written to it, without taking
// the stream's lock. Requires: only the calling thread writes to `stream`.
void streamWrite(std::FILE* stream, const char* data, std::size_t n);

// True when `stream` is connected to a terminal.
bool streamIsTerminal(std::FILE* stream);

}  // namespace platform
