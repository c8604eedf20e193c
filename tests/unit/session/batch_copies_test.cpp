// batch_copies_test.cpp: the three operations that keep the batch's two copies, the
// command buffer and the library's command text, in step. The library's copy is seen by
// sending it to an in-memory database: each statement names its one column, so the
// result names tell which lines the library held.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "session.h"
#include "settings.h"
#include "vt.h"

namespace {

class BatchCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(vtinit(), nullptr);
    setenv("QUARN_SERVERS", dir_.write("servers", "mem sqlite::memory:\n").c_str(), 1);
    vtloginrec* login = vtlogin();
    ASSERT_NE(login, nullptr);
    vtproc = vtopen(login, "mem");
    ASSERT_NE(vtproc, nullptr);
    ASSERT_EQ(initCmdbuf(), 1);
    afterExec = 0;
  }
  void TearDown() override {
    clearCmdbuf();
    vtexit();
    vtproc = nullptr;
    afterExec = 0;
    cmdbuf.clear();
  }

  static void append(const std::string& line) {
    cmdbuf = line;
    appendBatchLine(nullptr, 0);
  }

  // The command buffer's lines.
  static std::vector<std::string> bufferLines() {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cmdbufLines(); ++i) lines.emplace_back(cmdbufLine(i));
    return lines;
  }

  // Sends the library's copy and returns each statement's column name, in order ("!" for
  // a failed statement). An empty text gives none.
  static std::vector<std::string> libraryResults() {
    std::vector<std::string> names;
    EXPECT_EQ(vtsqlsend(vtproc), VTSUCCEED);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vtdataready(vtproc) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(vtsqlok(vtproc), VTSUCCEED);
    for (int guard = 0; guard < 100; ++guard) {
      const int rc = vtresults(vtproc);
      if (rc == VTNOMORERESULTS) break;
      if (rc != VTSUCCEED || vtproc->vtcolnum < 1) {
        names.emplace_back("!");
        continue;
      }
      const vtcolinfor& column = *vtproc->vtcolinfo[0];
      names.emplace_back(column.colname, column.colnamelen);
      while (vtnextrow(vtproc) == VTREGROW) {
      }
    }
    return names;
  }

  qtest::TempDir dir_;
};

using Lines = std::vector<std::string>;

// The library gets each line with its line end: without it, the comment on the first line
// would swallow the second statement.
TEST_F(BatchCopiesTest, AppendBatchLineAddsTheLineToBothCopies) {
  const Lines lines = {"select 1 as first -- up to the line end", "; select 2 as second;"};
  for (const std::string& line : lines) {
    append(line);
    EXPECT_EQ(cmdbuf, line + "\n");
  }
  EXPECT_EQ(bufferLines(), lines);
  EXPECT_EQ(libraryResults(), (Lines{"first", "second"}));
}

TEST_F(BatchCopiesTest, DiscardBatchEmptiesBothCopies) {
  append("select 1 as stale;");
  append("select 2 as stale_too;");
  discardBatch();
  EXPECT_EQ(bufferLines(), Lines{});
  EXPECT_EQ(libraryResults(), Lines{});
  append("select 3 as fresh;");
  EXPECT_EQ(bufferLines(), Lines{"select 3 as fresh;"});
  EXPECT_EQ(libraryResults(), Lines{"fresh"});
}

TEST_F(BatchCopiesTest, StartNewBatchIfExecutedEmptiesBothOnlyAfterExecution) {
  // Not executed yet: the batch goes on.
  append("select 1 as kept;");
  startNewBatchIfExecuted();
  append("select 2 as added;");
  EXPECT_EQ(bufferLines(), (Lines{"select 1 as kept;", "select 2 as added;"}));
  EXPECT_EQ(libraryResults(), (Lines{"kept", "added"}));

  // Executed: both copies start again, and the sent text is not sent a second time.
  afterExec = 1;
  startNewBatchIfExecuted();
  EXPECT_EQ(afterExec, 0);
  EXPECT_EQ(bufferLines(), Lines{});
  EXPECT_EQ(libraryResults(), Lines{});
  append("select 3 as next;");
  EXPECT_EQ(bufferLines(), Lines{"select 3 as next;"});
  EXPECT_EQ(libraryResults(), Lines{"next"});
}

}  // namespace
