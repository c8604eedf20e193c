// handlers_test.cpp: the message callback's header rule, level filters and 70-column
// wrapping (never inside a UTF-8 character), control characters escaped on a terminal,
// and the error callback's lines on a live connection and its signalFlag on a missing
// one.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "proc.h"
#include "session.h"
#include "settings.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string letters(std::size_t n, char c = 'a') { return std::string(n, c); }

std::string runMsg(std::int32_t msgno, std::int16_t severity, const char* text) {
  CaptureStdout();
  EXPECT_EQ(msg_handler(nullptr, msgno, 7, severity, text), 0);
  std::fflush(stdout);
  return GetCapturedStdout();
}

class HandlersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    minErrLevel = 0;
    mOptionSet = 0;
    signalFlag = 0;
    escapeControls = false;
  }
};

TEST_F(HandlersTest, MessageWrapping) {
  const std::string a69 = letters(69), a70 = letters(70);
  struct Case {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"75 letters", letters(75), a70 + "\n" + letters(5) + "\n"},
      {"69, blank, 10", a69 + " " + letters(10, 'b'), a69 + "\n" + letters(10, 'b') + "\n"},
      {"60, 4 blanks, 20", letters(60) + "    " + letters(20, 'b'),
       letters(60) + "\n" + letters(20, 'b') + "\n"},
      {"exactly 70", a70, a70 + "\n"},
      {"3 blanks, 70", "   " + a70, " \n" + a70 + "\n"},
      {"blank, 80", " " + letters(80), " " + a69 + "\n" + letters(11) + "\n"},
      {"blank, 70, blank, 1", " " + a70 + " b", " " + a69 + "\n" + "a b\n"},
      {"empty", "", ""},
      {"only blanks", "     ", " \n"},
      {"tab is no break", letters(40) + "\t" + letters(40, 'b'),
       letters(40) + "\t" + letters(29, 'b') + "\n" + letters(11, 'b') + "\n"},
      {"percent kept", "100% sure", "100% sure\n"},
      {"not inside a 2-byte character", a69 + "\xc3\xa9" + letters(5),
       a69 + "\n\xc3\xa9" + letters(5) + "\n"},
      {"not inside a 3-byte character", letters(68) + "\xe6\x97\xa5z",
       letters(68) + "\n\xe6\x97\xa5z\n"},
      {"not inside a 4-byte character", letters(67) + "\xf0\x9f\x98\x80" + "c",
       letters(67) + "\n\xf0\x9f\x98\x80" + "c\n"},
      {"a character ending at 70 is whole", letters(68) + "\xc3\xa9" + "d",
       letters(68) + "\xc3\xa9\nd\n"},
      {"invalid UTF-8 is cut at 70", a69 + "\xe9\xe9", a69 + "\xe9\n\xe9\n"},
      {"escapes are off", "a\x1b[2J\tb", "a\x1b[2J\tb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runMsg(0, 0, c.text.c_str()), c.out);
  }
}

// On a terminal each printed line is escaped after the wrapping: the break points stay
// where the bytes put them, and the message's own line ends stay line ends.
TEST_F(HandlersTest, MessageControlsAreEscapedOnATerminal) {
  struct Case {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"screen clear", "bad\x1b[2J\r\b\a", "bad\\x1b[2J\\r\\x08\\x07\n"},
      {"tab and C1", "a\tb\xc2\x9b", "a\\tb\\u009b\n"},
      {"line end stays", "one\ntwo", "one\ntwo\n"},
      {"escaped after wrapping", "\x1b" + letters(69) + "b", "\\x1b" + letters(69) + "\nb\n"},
      {"backslash as it is", "C:\\dir", "C:\\dir\n"},
  };
  escapeControls = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runMsg(0, 0, c.text.c_str()), c.out);
  }
}

TEST_F(HandlersTest, MessageHeaderAndLevelFilters) {
  struct Case {
    const char* name;
    std::int32_t mOption;  // -1: no -m
    std::int32_t msgno;
    std::int16_t severity;
    const char* text;
    const char* out;
  } cases[] = {
      {"level 0, no -m: text only", -1, 100, 0, "hi", "hi\n"},
      {"level 16, no -m: header", -1, 208, 16, "bad", "Msg 208, Level 16, State 7:\nbad\n"},
      {"-m 10, level 5: nothing", 10, 208, 5, "low", ""},
      {"-m 10, level 10: both", 10, 208, 10, "ten", "Msg 208, Level 10, State 7:\nten\n"},
      {"-m 0, level 0: header", 0, 5, 0, "zero", "Msg 5, Level 0, State 7:\nzero\n"},
      {"5701 never", -1, 5701, 16, "db changed", ""},
      {"5703 never with -m 0", 0, 5703, 0, "language", ""},
      {"msgno 0: no header", -1, 0, 16, "plain", "plain\n"},
      {"negative msgno: no header", -1, -4, 16, "neg", "neg\n"},
      {"null text: header only", -1, 50, 11, nullptr, "Msg 50, Level 11, State 7:\n"},
      {"negative level below 0 default", -1, 1, -1, "neg level", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mOptionSet = c.mOption >= 0 ? 1 : 0;
    minErrLevel = static_cast<std::int16_t>(c.mOption >= 0 ? c.mOption : 0);
    EXPECT_EQ(runMsg(c.msgno, c.severity, c.text), c.out);
  }
}

TEST_F(HandlersTest, ErrorWithoutConnectionPrintsEveryNumberAndRaisesTheFlag) {
  for (std::int16_t vterr : {10001, 10007, 10022}) {
    SCOPED_TRACE(vterr);
    signalFlag = 0;
    CaptureStdout();
    EXPECT_EQ(err_handler(nullptr, 9, vterr, 2, "cannot open", "os text"), 2);
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), "Vantrel: cannot open\n");
    EXPECT_EQ(signalFlag.load(), 1);
  }
}

TEST_F(HandlersTest, ErrorTextsAreEscapedOnATerminal) {
  escapeControls = true;
  CaptureStdout();
  err_handler(nullptr, 9, 10001, -1, "no file x\x1b]2;owned\a\n", nullptr);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "Vantrel: no file x\\x1b]2;owned\\x07\n\n");
  escapeControls = false;
  CaptureStdout();
  err_handler(nullptr, 9, 10001, -1, "no file x\x1b]2;owned\a", nullptr);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "Vantrel: no file x\x1b]2;owned\a\n");
}

TEST_F(HandlersTest, ErrorBelowTheLevelOrWithoutTextStillRaisesTheFlag) {
  minErrLevel = 10;
  CaptureStdout();
  err_handler(nullptr, 9, 10002, -1, "hidden", nullptr);
  err_handler(nullptr, 16, 10002, -1, nullptr, nullptr);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(signalFlag.load(), 1);
}

// A live connection to an in-memory database, for the error callback's live branch.
class LiveErrorTest : public HandlersTest {
 protected:
  void SetUp() override {
    servers_ = dir_.write("servers", ". sqlite::memory:\n");
    setenv("QUARN_SERVERS", servers_.c_str(), 1);
    ASSERT_NE(vtinit(), nullptr);
    loginrec_ = vtlogin();
    ASSERT_NE(loginrec_, nullptr);
    proc_ = vtopen(loginrec_, ".");
    ASSERT_NE(proc_, nullptr);
    ASSERT_EQ(vtdead(proc_), 0);
  }
  void TearDown() override {
    vtexit();
    unsetenv("QUARN_SERVERS");
    HandlersTest::TearDown();
  }
  qtest::TempDir dir_;
  std::string servers_;
  vtloginrec* loginrec_ = nullptr;
  vtprocess* proc_ = nullptr;
};

TEST_F(LiveErrorTest, LinesByNumberOsErrorAndLevel) {
  struct Case {
    const char* name;
    std::int16_t minLevel;
    std::int16_t severity;
    std::int16_t vterr;
    std::int16_t oserr;
    const char* out;
  } cases[] = {
      {"plain error", 0, 5, 10009, -1, "Vantrel: lib text\n"},
      {"with os error", 0, 5, 10009, 32, "Vantrel: lib text\nOperating system: os text\n"},
      {"10007: no library line", 0, 5, 10007, -1, ""},
      {"10022: no library line, os line", 0, 5, 10022, 4, "Operating system: os text\n"},
      {"10007 with os error", 0, 5, 10007, 2, "Operating system: os text\n"},
      {"below the level: nothing", 6, 5, 10009, 32, ""},
      {"at the level: both", 5, 5, 10009, 32, "Vantrel: lib text\nOperating system: os text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    minErrLevel = c.minLevel;
    CaptureStdout();
    EXPECT_EQ(err_handler(proc_, c.severity, c.vterr, c.oserr, "lib text", "os text"), 2);
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(signalFlag.load(), 0);
  }
}

TEST_F(LiveErrorTest, MissingTextsPrintNoLine) {
  CaptureStdout();
  err_handler(proc_, 5, 10009, 3, nullptr, nullptr);
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
