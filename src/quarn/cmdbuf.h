// cmdbuf.h: the command buffer's own state, for the code that appends to it and for
// its tests. The batch's lines are packed one after the other into a few chunks whose
// sizes double (1024, 2048, ... 32768, then 65535 each); a line never spans two chunks.
// Counters and sizes are std::size_t so that no batch can wrap them into a wrong
// allocation. The batch grows while memory lasts: the chunk table and the line-pointer
// array grow as needed, and only a failed allocation ends the process.
#pragma once

#include <cstddef>

#include "seams.h"

constexpr std::size_t kCmdptrsInitial = 50;  // line pointers at start-up
constexpr std::size_t kCmdptrsStep = 20;     // least growth of the line-pointer array
constexpr std::size_t kFirstChunkSize = 1024;
constexpr std::size_t kMaxChunkSize = 65535;    // largest chunk made by doubling
constexpr std::size_t kInitialChunkSlots = 20;  // chunk table entries at start-up

struct CmdbufChunk {
  std::size_t size;  // capacity in bytes
  char* buffer;      // storage from std::malloc; chunk 0's lives for the process
};

extern char** pCmdbufArray;       // entry i: stored line i (0-based), input order
extern std::size_t cmdptrsSize;   // entries pCmdbufArray has room for
extern std::size_t cmdbufCnt;     // lines in the batch
extern CmdbufChunk* cmdbufChunk;  // the chunk table; entries past chunkNo are {0, null}
extern std::size_t chunkSlots;    // entries cmdbufChunk has room for
extern std::size_t chunkNo;       // index of the current chunk
extern char* pCmdbuf;             // where the next line is stored
extern std::size_t cmdbufSize;    // bytes used in the current chunk

// The allocator for chunks, the chunk table and the line-pointer array, with the contract of
// std::malloc / std::realloc; tests replace it (ScopedOps) to make allocations fail.
struct CmdbufAllocOps {
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* ptr, std::size_t size);
};
extern CmdbufAllocOps cmdbufAllocOps;
CmdbufAllocOps defaultCmdbufAllocOps();
