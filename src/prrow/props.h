// props.h: the operations through which the formatting reaches past itself. The row
// loop fetches rows (and the COPY printing its data lines), ProcessSignal cancels and the
// work buffers of long values are allocated through quarnPrOps, so tests can drive the printing
// without a connection and make an allocation fail. Production code never changes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vt.h"

struct PrOps {
  int (*nextRow)(vtprocess* vtproc);  // vtnextrow
  int (*cancel)(vtprocess* vtproc);   // vtinterrupt (Ctrl+C, a failed output)
  void* (*alloc)(std::size_t size);   // std::malloc; released with std::free
  int (*copyData)(vtprocess* vtproc, const char** data,
                  std::int32_t* len) = vtcopydata;  // vtcopydata
};

// The operations in use; defaultPrOps() until a ScopedPrOps replaces them.
extern PrOps quarnPrOps;
PrOps defaultPrOps();

// Puts `ops` in place for its lifetime and the operations it replaced back at its end, so
// a test cannot leave its stand-ins behind. Scopes nest.
class ScopedPrOps {
 public:
  explicit ScopedPrOps(const PrOps& ops) : saved_(quarnPrOps) { quarnPrOps = ops; }
  ~ScopedPrOps() { quarnPrOps = saved_; }
  ScopedPrOps(const ScopedPrOps&) = delete;
  ScopedPrOps& operator=(const ScopedPrOps&) = delete;

 private:
  PrOps saved_;
};
