// lineread_test.cpp: the command loop's line read under the interrupt protocol, with a
// Ctrl+C that the console handler takes while the read is under way, just as the read
// has its line: the line goes with the discarded batch, and the batch and the prompt
// number are reset on the main thread before the read returns.
#include "lineread.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "session.h"
#include "settings.h"
#include "vt.h"

namespace {

// A read that has its line when Ctrl+C comes: the handler runs (on its own thread in a
// session) between the line's arrival and the command loop's look at the outcome.
platform::ReadOutcome lineThenCtrlC(std::string& line) {
  line = "union all select 'a1'";
  signalHandler(platform::kCtrlCEvent);
  return platform::ReadOutcome::kLine;
}

platform::ReadOutcome plainLine(std::string& line) {
  line = "select 'kept' as c";
  return platform::ReadOutcome::kLine;
}

class LineReadTest : public ::testing::Test {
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
    cmdbuf = "select 'x0' as c";  // a batch of one line: Ctrl+C is not at a first line
    appendBatchLine(nullptr, 0);
    promptNo = 3;
  }
  void TearDown() override {
    clearCmdbuf();
    vtexit();
    vtproc = nullptr;
    cmdbuf.clear();
    promptNo = 1;
    signalFlag = 0;
  }
  qtest::TempDir dir_;
};

TEST_F(LineReadTest, LineReadWithACtrlCGoesWithTheDiscardedBatch) {
  unsigned long lineNo = 1;
  {
    ScopedOps<LineReadOps> ops(lineReadOps, LineReadOps{&lineThenCtrlC});
    EXPECT_EQ(readCommandLine(lineNo), ReadResult::kResetLine);
  }
  EXPECT_EQ(lineNo, 2u);  // the dropped line still counts: later lines keep their numbers
  EXPECT_EQ(promptNo, 1);
  EXPECT_TRUE(cmdbuf.empty());
  EXPECT_EQ(cmdbufLines(), 0u);
  EXPECT_EQ(signalFlag.load(), 0);
  // The next line starts a batch of its own.
  {
    ScopedOps<LineReadOps> ops(lineReadOps, LineReadOps{&plainLine});
    EXPECT_EQ(readCommandLine(lineNo), ReadResult::kLine);
  }
  EXPECT_EQ(cmdbuf, "select 'kept' as c");
  EXPECT_EQ(lineNo, 3u);
}

}  // namespace
