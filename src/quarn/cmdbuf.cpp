// cmdbuf.cpp: the command buffer, the program's own copy of the batch being typed
// (session subsystem). Lines go in through checkMemory and the four-step append and
// come out, in order, for the echo and the editor. The batch has a second copy, the
// library's command text; the three batch operations at the end keep the two in step,
// and the commands change the batch only through them. Uses only the C allocator, so
// that running out of memory is noticed and reported instead of thrown.
#include "cmdbuf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session.h"
#include "settings.h"
#include "usa_strs.h"

char** pCmdbufArray = nullptr;
std::size_t cmdptrsSize = 0;
std::size_t cmdbufCnt = 0;
CmdbufChunk* cmdbufChunk = nullptr;
std::size_t chunkSlots = 0;
std::size_t chunkNo = 0;
char* pCmdbuf = nullptr;
std::size_t cmdbufSize = 0;

CmdbufAllocOps defaultCmdbufAllocOps() {
  return {[](std::size_t size) { return std::malloc(size); },
          [](void* ptr, std::size_t size) { return std::realloc(ptr, size); }};
}

CmdbufAllocOps cmdbufAllocOps = defaultCmdbufAllocOps();

namespace {

[[noreturn]] void outOfMemory() {
  std::fputs(usaStr(US_NOMEM), stdout);
  quarnExit(-1);
}

// The capacity to try for the chunk after one of `current` bytes: twice as much up to
// 65535, and never less than the line that has to go into it.
std::size_t nextChunkSize(std::size_t current, std::size_t linelen) {
  std::size_t size = current >= 32768 ? kMaxChunkSize : current * 2;
  return size < linelen ? linelen : size;
}

// The line-pointer array's next size: 20 entries more, or a quarter more once that is
// larger, so that a batch of millions of lines is copied a few dozen times, not
// thousands. Returns 0 when the size in bytes would not fit in a std::size_t.
std::size_t grownCmdptrs(std::size_t current) {
  const std::size_t step = current / 4 > kCmdptrsStep ? current / 4 : kCmdptrsStep;
  if (current > SIZE_MAX / sizeof(char*) - step) return 0;
  return current + step;
}

// Makes room in the chunk table for the entry after chunkNo: the table doubles when it
// is full, and its new entries are empty. Ends the process with -1 when it cannot grow.
void reserveChunkSlot() {
  if (chunkNo + 1 < chunkSlots) return;
  if (chunkSlots > SIZE_MAX / 2 / sizeof(CmdbufChunk)) outOfMemory();
  const std::size_t grown = chunkSlots * 2;
  auto* table = static_cast<CmdbufChunk*>(
      cmdbufAllocOps.reallocate(cmdbufChunk, grown * sizeof(CmdbufChunk)));
  if (table == nullptr) outOfMemory();
  for (std::size_t i = chunkSlots; i < grown; ++i) table[i] = {0, nullptr};
  cmdbufChunk = table;
  chunkSlots = grown;
}

}  // namespace

// Allocates the line-pointer array (50 zeroed entries), the chunk table (20 entries)
// and chunk 0 (1024 bytes) and empties the buffer. Returns 1, or prints the start-up
// failure message and returns 0. Calling it again releases the previous buffer first.
int initCmdbuf() {
  clearCmdbuf();
  if (cmdbufChunk != nullptr) std::free(cmdbufChunk[0].buffer);
  std::free(pCmdbufArray);
  std::free(cmdbufChunk);
  pCmdbufArray = nullptr;
  cmdbufChunk = nullptr;
  chunkSlots = 0;
  cmdptrsSize = 0;

  auto* array = static_cast<char**>(cmdbufAllocOps.allocate(kCmdptrsInitial * sizeof(char*)));
  if (array == nullptr) {
    std::fputs(usaStr(US_NOMEM_CMDPTRS), stdout);
    return 0;
  }
  std::memset(array, 0, kCmdptrsInitial * sizeof(char*));
  auto* table =
      static_cast<CmdbufChunk*>(cmdbufAllocOps.allocate(kInitialChunkSlots * sizeof(CmdbufChunk)));
  auto* block = static_cast<char*>(cmdbufAllocOps.allocate(kFirstChunkSize));
  if (table == nullptr || block == nullptr) {
    std::free(array);
    std::free(table);
    std::free(block);
    std::fputs(usaStr(US_NOMEM_CMDBLOCK), stdout);
    return 0;
  }
  for (std::size_t i = 0; i < kInitialChunkSlots; ++i) table[i] = {0, nullptr};
  pCmdbufArray = array;
  cmdptrsSize = kCmdptrsInitial;
  cmdbufChunk = table;
  chunkSlots = kInitialChunkSlots;
  cmdbufChunk[0] = {kFirstChunkSize, block};
  chunkNo = 0;
  pCmdbuf = block;
  cmdbufSize = 0;
  cmdbufCnt = 0;
  return 1;
}

// Makes room for the line now in cmdbuf: a free line pointer (the array grows once
// only one would be left) and its length plus 1 bytes at pCmdbuf, in a new chunk when
// the current one is too full. Afterwards cmdbufSize counts the line. There is no limit
// on lines or chunks: ends the process with -1 only when an allocation fails.
void checkMemory() {
  if (cmdbufCnt + 1 >= cmdptrsSize) {
    const std::size_t grown = grownCmdptrs(cmdptrsSize);
    if (grown == 0) outOfMemory();
    auto* array =
        static_cast<char**>(cmdbufAllocOps.reallocate(pCmdbufArray, grown * sizeof(char*)));
    if (array == nullptr) outOfMemory();
    std::memset(array + cmdptrsSize, 0, (grown - cmdptrsSize) * sizeof(char*));
    pCmdbufArray = array;
    cmdptrsSize = grown;
  }

  const std::size_t cmdbuflen = cmdbuf.size() + 1;
  if (cmdbufSize + cmdbuflen > cmdbufChunk[chunkNo].size) {
    reserveChunkSlot();
    // Halve the request while it fails, as long as the halved size still exceeds the
    // line; the next chunk then doubles from the size actually obtained.
    std::size_t size = nextChunkSize(cmdbufChunk[chunkNo].size, cmdbuflen);
    char* block = static_cast<char*>(cmdbufAllocOps.allocate(size));
    while (block == nullptr) {
      size /= 2;
      if (size <= cmdbuflen) break;
      block = static_cast<char*>(cmdbufAllocOps.allocate(size));
    }
    if (block == nullptr) outOfMemory();
    ++chunkNo;
    cmdbufChunk[chunkNo] = {size, block};
    pCmdbuf = block;
    cmdbufSize = 0;
  }
  cmdbufSize += cmdbuflen;
}

// The four-step append of the line in cmdbuf: room, copy with its terminator, record
// the line, advance the write position.
void appendCmdbuf() {
  checkMemory();
  std::memcpy(pCmdbuf, cmdbuf.c_str(), cmdbuf.size() + 1);
  pCmdbufArray[cmdbufCnt] = pCmdbuf;
  ++cmdbufCnt;
  pCmdbuf += cmdbuf.size() + 1;
}

// Empties the buffer: releases chunks 1 to chunkNo and goes back to the start of chunk
// 0. The line-pointer array keeps its capacity. The library's command text is left as
// it is (discardBatch empties both).
void clearCmdbuf() {
  for (std::size_t i = 1; cmdbufChunk != nullptr && i <= chunkNo; ++i) {
    std::free(cmdbufChunk[i].buffer);
    cmdbufChunk[i] = {0, nullptr};
  }
  chunkNo = 0;
  cmdbufCnt = 0;
  pCmdbuf = cmdbufChunk != nullptr ? cmdbufChunk[0].buffer : nullptr;
  cmdbufSize = 0;
}

std::size_t cmdbufLines() { return cmdbufCnt; }

const char* cmdbufLine(std::size_t i) { return i < cmdbufCnt ? pCmdbufArray[i] : ""; }

// ---- The batch's two copies -----------------------------------------------------------

void discardBatch() {
  clearCmdbuf();
  vtfreebuf(vtproc);
  forgetBatchRefusal();
}

void appendBatchLine(const char* originName, unsigned long originLine) {
  appendCmdbuf();
  cmdbuf.push_back('\n');
  vtcmdorigin(vtproc, originName, static_cast<std::int32_t>(originLine));
  vtcmd(vtproc, cmdbuf.c_str());
}

// The library would drop a sent text at the next append by itself; the command buffer
// would not, so both are emptied here, explicitly.
void startNewBatchIfExecuted() {
  if (!afterExec) return;
  discardBatch();
  afterExec = 0;
}
