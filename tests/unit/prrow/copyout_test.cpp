// copyout_test.cpp: the printing of COPY ... TO STDOUT data lines: every line goes out
// whole and in order, a failure or an interrupt ends the printing, and a terminal gets the
// control characters other than tab and the line end in their visible form.
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "prfixture.h"
#include "prrow.h"

namespace {

// The lines the scripted source hands out, then its last answer.
std::deque<std::string> lines;
int lastAnswer = VTNOMOREROWS;
std::string current;

int scriptedCopyData(vtprocess*, const char** data, std::int32_t* len) {
  if (lines.empty()) return lastAnswer;
  current = lines.front();
  lines.pop_front();
  *data = current.data();
  *len = static_cast<std::int32_t>(current.size());
  return VTREGROW;
}

class CopyOut : public prtest::PrTest {
 protected:
  std::string print(std::deque<std::string> script, int last, std::int32_t* result) {
    lines = std::move(script);
    lastAnswer = last;
    PrOps ops = quarnPrOps;
    ops.copyData = scriptedCopyData;
    const ScopedPrOps scoped(ops);
    return prtest::capture([&] { *result = quarnPrcopy(nullptr); });
  }
};

TEST_F(CopyOut, LinesGoOutAsTheServerSentThem) {
  std::int32_t result = 0;
  // Outside a terminal no byte is changed.
  const std::string withNul("3\0\n", 3);
  EXPECT_EQ(print({"1\tx\n", "2\t\x1b[2J\x07\n", withNul}, VTNOMOREROWS, &result),
            "1\tx\n2\t\x1b[2J\x07\n" + withNul);
  EXPECT_EQ(result, VTNOMOREROWS);
  EXPECT_EQ(print({}, VTNOMOREROWS, &result), "");
  EXPECT_EQ(result, VTNOMOREROWS);
  EXPECT_EQ(print({"1\n"}, VTFAIL, &result), "1\n");
  EXPECT_EQ(result, VTFAIL);
}

TEST_F(CopyOut, AnInterruptEndsThePrintingAfterTheLine) {
  signalFlag.store(1);
  std::int32_t result = 0;
  EXPECT_EQ(print({"1\n", "2\n"}, VTNOMOREROWS, &result), "1\n\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(prtest::cancelCount(), 1);
}

TEST_F(CopyOut, AtATerminalOnlyTabAndLineEndStay) {
  escapeControls = true;
  std::int32_t result = 0;
  EXPECT_EQ(print({"1\t\x1b[2J\x07\r\xc2\x85\n", "2\tcaf\xc3\xa9 \\N\n"}, VTNOMOREROWS, &result),
            "1\t\\x1b[2J\\x07\\r\\u0085\n2\tcaf\xc3\xa9 \\N\n");
  EXPECT_EQ(result, VTNOMOREROWS);
}

}  // namespace
