// waits_test.cpp: the two waits for the server's reply, driven by a fake library, clock
// and pause: the pause schedules, the order of polls, acknowledgement and cancels, the
// time-out line, and the readiness descriptor handed to every pause.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"
#include "session.h"
#include "settings.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The fake's script and its record of what the wait did.
struct Fake {
  int readyAfterPolls = -1;    // polls that answer "not ready" first; -1: never ready
  int raiseSignalAtPoll = -1;  // raise signalFlag when this poll (1-based) runs
  std::int32_t now = 1000;     // the clock, advanced by the pauses
  std::uint32_t msSinceTick = 0;
  int polls = 0;
  std::vector<std::uint32_t> pauses;
  std::vector<int> pauseFds;
  std::string calls;  // 'p' poll, 'o' vtsqlok, 'c' vtcancel, 's' pause
};
Fake* fake = nullptr;

constexpr int kReadyFd = 42;

// The wait operations that play the fake's script and record into it.
BatchWaitOps fakeOps() {
  return {
      [](vtprocess*) {
        ++fake->polls;
        fake->calls += 'p';
        if (fake->polls == fake->raiseSignalAtPoll) signalFlag = 1;
        return fake->readyAfterPolls >= 0 && fake->polls > fake->readyAfterPolls ? 1 : 0;
      },
      [](vtprocess*) {
        fake->calls += 'o';
        return 1;
      },
      [](vtprocess*) {
        fake->calls += 'c';
        return 1;
      },
      [](vtprocess*) { return kReadyFd; },
      []() { return fake->now; },
      [](std::uint32_t ms, int fd) {
        fake->calls += 's';
        fake->pauses.push_back(ms);
        fake->pauseFds.push_back(fd);
        fake->msSinceTick += ms;
        // The clock wraps like the system's 32-bit reading would.
        fake->now = static_cast<std::int32_t>(static_cast<std::uint32_t>(fake->now) +
                                              fake->msSinceTick / 1000);
        fake->msSinceTick %= 1000;
      },
      [](vtprocess*) {
        fake->calls += 'i';
        return 1;
      },
  };
}

class WaitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &state;
    signalFlag = 0;
  }
  void TearDown() override {
    timeout = 0;
    signalFlag = 0;
    fake = nullptr;
  }
  Fake state;
  ScopedOps<BatchWaitOps> ops{batchWaitOps, fakeOps()};
};

TEST_F(WaitsTest, UntimedPausesGrowBy200UpTo1100) {
  state.readyAfterPolls = 9;
  untimedWait();
  EXPECT_EQ(state.pauses,
            (std::vector<std::uint32_t>{100, 300, 500, 700, 900, 1100, 1100, 1100, 1100}));
  EXPECT_EQ(state.calls, "pspspspspspspspspspo");
  for (int fd : state.pauseFds) EXPECT_EQ(fd, kReadyFd);
}

TEST_F(WaitsTest, UntimedReplyAtFirstPollHasNoPause) {
  state.readyAfterPolls = 0;
  untimedWait();
  EXPECT_EQ(state.calls, "po");
}

TEST_F(WaitsTest, UntimedInterruptsOnSignalWithoutAcknowledging) {
  state.raiseSignalAtPoll = 3;
  untimedWait();
  EXPECT_EQ(state.calls, "pspspi");  // Ctrl+C stops the batch: vtinterrupt
  EXPECT_EQ(signalFlag.load(), 1);
}

TEST_F(WaitsTest, TimedScheduleFiveQuickPollsOneFreeThenDoublingTo1000) {
  timeout = 60;
  state.readyAfterPolls = 13;
  timedWait();
  EXPECT_EQ(state.pauses, (std::vector<std::uint32_t>{100, 100, 100, 100, 100, 100, 200, 400, 800,
                                                      1000, 1000, 1000}));
  // Poll 6 is followed by no pause at all.
  EXPECT_EQ(state.calls, "pspspspspsppspspspspspspspo");
}

TEST_F(WaitsTest, TimedOutOnceMoreThanTheTimeoutHasPassed) {
  timeout = 5;
  CaptureStdout();
  timedWait();
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "Morvane connection timed out\n");
  EXPECT_EQ(state.now - 1000, 6);
  EXPECT_EQ(state.calls.back(), 'c');
  EXPECT_EQ(state.calls.find('o'), std::string::npos);
}

TEST_F(WaitsTest, TimedInterruptsAfterEveryPauseWhileSignalledAndWaitsForTheReply) {
  timeout = 60;
  state.raiseSignalAtPoll = 2;
  state.readyAfterPolls = 4;
  timedWait();
  EXPECT_EQ(state.calls, "pspsipsipsipo");
}

TEST_F(WaitsTest, TimedClockDifferenceIsTakenModulo65536) {
  timeout = 3;
  state.now = 0x7FFFFFFF - 1;  // the clock wraps past the 32-bit limit during the wait
  CaptureStdout();
  timedWait();
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "Morvane connection timed out\n");
}

TEST(TimedPause, CounterAndIntervalSteps) {
  std::vector<std::uint32_t> slept;
  static std::vector<std::uint32_t>* sink = nullptr;
  sink = &slept;
  BatchWaitOps recording = defaultBatchWaitOps();
  recording.pause = [](std::uint32_t ms, int) { sink->push_back(ms); };
  recording.readyfd = [](vtprocess*) { return -1; };
  ScopedOps ops(batchWaitOps, recording);
  std::uint32_t interval = 100;
  std::uint16_t count = 0;
  for (int i = 0; i < 10; ++i) timedPause(&interval, &count);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(slept, (std::vector<std::uint32_t>{100, 200, 400, 800}));
  EXPECT_EQ(interval, 1000u);
}

}  // namespace
