// copyout_test.cpp: the printing of COPY ... TO STDOUT data lines: every line goes out
// whole and in order, a failure or an interrupt ends the printing, and the visible form of
// control bytes that a terminal gets.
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

TEST(VisibleControls, EachControlByteHasItsVisibleForm) {
  struct Case {
    const char* name;
    std::string in;
    bool keepTab;
    std::string out;
  };
  const Case cases[] = {
      {"plain text and UTF-8 stay", "caf\xc3\xa9 \xe6\x97\xa5 \\x", false,
       "caf\xc3\xa9 \xe6\x97\xa5 \\x"},
      {"line ends stay", "a\nb\n", false, "a\nb\n"},
      {"tab kept", "a\tb", true, "a\tb"},
      {"tab shown", "a\tb", false, "a\\tb"},
      {"carriage return", "a\rb", true, "a\\rb"},
      {"escape, bell, backspace, NUL", std::string("\x1b[2J\x07\x08\0", 7), true,
       "\\x1b[2J\\x07\\x08\\x00"},
      {"delete", "\x7f", true, "\\x7f"},
      {"C1 controls", "\xc2\x80-\xc2\x9f-\xc2\xa0", true, "\\u0080-\\u009f-\xc2\xa0"},
      {"a lone lead byte at the end", "x\xc2", true, "x\xc2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = ">";
    appendVisibleControls(out, c.in.data(), c.in.size(), c.keepTab);
    EXPECT_EQ(out, ">" + c.out);
  }
}

}  // namespace
