// prhooks.h: the formatting's replaceable entry points. The row loop fetches rows,
// ProcessSignal cancels and the work buffers of long values are allocated through these
// pointers, so tests can drive the printing without a connection and make an allocation
// fail. Production code never changes them.
#pragma once

#include <cstddef>

#include "vt.h"

extern int (*quarnPrNextRow)(vtprocess* vtproc);  // vtnextrow
extern int (*quarnPrCancel)(vtprocess* vtproc);   // vtcancel
extern void* (*quarnPrAlloc)(std::size_t size);   // std::malloc; released with std::free
