// cmdbuf_test.cpp: the command buffer: growth of the line-pointer array, chunks and
// their tails, clearing and reuse, allocation failures, a batch of many chunks and
// lines longer than any chunk size.
#include "cmdbuf.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session.h"
#include "settings.h"

namespace {

class CmdbufTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(initCmdbuf(), 1); }
  void TearDown() override { clearCmdbuf(); }
  static void append(const std::string& line) {
    cmdbuf = line;
    appendCmdbuf();
  }
};

TEST_F(CmdbufTest, StartsEmptyWithFiftyPointersAndOneKilobyteChunk) {
  EXPECT_EQ(cmdptrsSize, 50u);
  EXPECT_EQ(cmdbufCnt, 0u);
  EXPECT_EQ(chunkNo, 0u);
  EXPECT_EQ(cmdbufChunk[0].size, 1024u);
  EXPECT_EQ(pCmdbuf, cmdbufChunk[0].buffer);
  EXPECT_EQ(cmdbufSize, 0u);
}

TEST_F(CmdbufTest, PointerArrayGrowsByTwentyBeforeTheFiftiethLine) {
  for (int i = 0; i < 49; ++i) append("x");
  EXPECT_EQ(cmdptrsSize, 50u);
  append("fiftieth");
  EXPECT_EQ(cmdptrsSize, 70u);
  for (int i = 0; i < 19; ++i) append("y");
  EXPECT_EQ(cmdbufCnt, 69u);
  EXPECT_EQ(cmdptrsSize, 70u);
  append("seventieth");
  EXPECT_EQ(cmdptrsSize, 90u);
  EXPECT_STREQ(cmdbufLine(0), "x");
  EXPECT_STREQ(cmdbufLine(49), "fiftieth");
  EXPECT_STREQ(cmdbufLine(69), "seventieth");
}

TEST_F(CmdbufTest, EmptyLineTakesOneEntryAndOneByte) {
  append("");
  EXPECT_EQ(cmdbufCnt, 1u);
  EXPECT_EQ(cmdbufSize, 1u);
  EXPECT_STREQ(cmdbufLine(0), "");
  EXPECT_EQ(pCmdbuf, cmdbufChunk[0].buffer + 1);
}

TEST_F(CmdbufTest, LineThatDoesNotFitStartsADoubleChunkAndLeavesTheTailEmpty) {
  const std::string first(999, 'a');  // 1000 bytes used, 24 left
  const std::string second(30, 'b');
  append(first);
  append(second);
  EXPECT_EQ(chunkNo, 1u);
  EXPECT_EQ(cmdbufChunk[1].size, 2048u);
  EXPECT_EQ(cmdbufLine(1), cmdbufChunk[1].buffer);
  EXPECT_EQ(cmdbufSize, 31u);
  EXPECT_EQ(std::string(cmdbufLine(0)), first);
  EXPECT_EQ(std::string(cmdbufLine(1)), second);
  // A short line that would have fitted chunk 0's tail goes on in chunk 1.
  append("c");
  EXPECT_EQ(cmdbufLine(2), cmdbufChunk[1].buffer + 31);
}

TEST_F(CmdbufTest, ChunkSizesDoubleUpTo65535) {
  const std::vector<std::size_t> expected = {1024, 2048, 4096, 8192, 16384, 32768, 65535, 65535};
  const std::string line(1000, 'z');
  while (chunkNo + 1 < expected.size()) append(line);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cmdbufChunk[i].size, expected[i]);
  }
}

TEST_F(CmdbufTest, ClearKeepsChunkZeroAndTheArrayAndReusesTheTable) {
  for (int i = 0; i < 60; ++i) append(std::string(500, 'q'));
  ASSERT_GE(chunkNo, 3u);
  clearCmdbuf();
  EXPECT_EQ(chunkNo, 0u);
  EXPECT_EQ(cmdbufCnt, 0u);
  EXPECT_EQ(cmdbufSize, 0u);
  EXPECT_EQ(cmdptrsSize, 70u);
  EXPECT_EQ(cmdbufChunk[1].buffer, nullptr);
  EXPECT_EQ(cmdbufChunk[3].buffer, nullptr);
  append("again");
  EXPECT_EQ(cmdbufLine(0), cmdbufChunk[0].buffer);
  append(std::string(1100, 'r'));
  EXPECT_EQ(chunkNo, 1u);
  EXPECT_EQ(cmdbufChunk[1].size, 2048u);
  EXPECT_EQ(cmdbufLines(), 2u);
}

TEST_F(CmdbufTest, LineLongerThanAnyChunkGetsAChunkOfItsOwn) {
  const std::string huge(70000, 'h');
  append("before");
  append(huge);
  EXPECT_EQ(chunkNo, 1u);
  EXPECT_EQ(cmdbufChunk[1].size, huge.size() + 1);
  append("after");  // the exact-size chunk is full: the next one is 65535 again
  EXPECT_EQ(chunkNo, 2u);
  EXPECT_EQ(cmdbufChunk[2].size, 65535u);
  EXPECT_EQ(std::string(cmdbufLine(1)), huge);
  EXPECT_STREQ(cmdbufLine(2), "after");
  EXPECT_STREQ(cmdbufLine(0), "before");
}

// Allocations of more than `limit` bytes fail.
std::size_t allocLimit = 0;
void* limitedMalloc(std::size_t n) { return n > allocLimit ? nullptr : std::malloc(n); }
CmdbufAllocOps limitedOps() { return {limitedMalloc, defaultCmdbufAllocOps().reallocate}; }

TEST_F(CmdbufTest, FailedChunkIsRetriedAtHalfAndTheNextDoublesFromWhatWasObtained) {
  allocLimit = 1024;
  ScopedOps limited(cmdbufAllocOps, limitedOps());
  append(std::string(1000, 'a'));
  append(std::string(100, 'b'));
  EXPECT_EQ(cmdbufChunk[1].size, 1024u);
  allocLimit = 1 << 20;
  append(std::string(1000, 'c'));
  EXPECT_EQ(cmdbufChunk[2].size, 2048u);
}

TEST_F(CmdbufTest, NoChunkEvenAfterHalvingEndsTheProcess) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        allocLimit = 200;
        ScopedOps limited(cmdbufAllocOps, limitedOps());
        append(std::string(1000, 'a'));
        append(std::string(300, 'b'));  // 2048, 1024, 512 fail; 256 is below the line
      },
      ::testing::ExitedWithCode(255), "Error: Insufficient memory to continue\\.");
}

// The chunk table grows as the batch does: far past the 20 entries it starts with,
// every line is still there, and clearing gives every chunk back.
TEST_F(CmdbufTest, BatchGrowsPastTwentyChunks) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) lines.push_back(std::to_string(i) + std::string(60000, 'w'));
  for (const std::string& line : lines) append(line);
  EXPECT_EQ(chunkNo, 60u);  // each line takes a chunk of its own; chunk 0 holds none
  EXPECT_GE(chunkSlots, 60u);
  ASSERT_EQ(cmdbufLines(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cmdbufLine(i), lines[i]);
  }
  clearCmdbuf();
  for (std::size_t i = 1; i < chunkSlots; ++i) EXPECT_EQ(cmdbufChunk[i].buffer, nullptr);
}

// A failure to grow the chunk table or the line-pointer array is a real shortage.
void* failingRealloc(void*, std::size_t) { return nullptr; }

TEST_F(CmdbufTest, TableThatCannotGrowEndsTheProcess) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        ScopedOps noGrowth(cmdbufAllocOps, {defaultCmdbufAllocOps().allocate, failingRealloc});
        for (int i = 0; i < 25; ++i) append(std::string(60000, 'w'));
      },
      ::testing::ExitedWithCode(255), "Error: Insufficient memory to continue\\.\n$");
}

}  // namespace
