// controls_test.cpp: control characters stored in the database at a real terminal. A
// value holding ESC [2J, CR, BS, BEL and a newline, a value holding bytes that are not
// UTF-8, an engine error quoting ESC, and a PostgreSQL notice and error carrying ESC all
// print as visible escapes, so no such byte reaches the screen; the first value with the
// output sent to a file (-o) is written as its raw bytes.
#include <string>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"
#include "pty.h"
#include "textwidth.h"

namespace {

using qtest::PtySession;

const char kValueQuery[] =
    "select 'a' || char(27) || '[2J' || char(13) || char(8) || char(7) || char(10) || 'b' as v";

// The screen holds no terminal control byte: only line ends and printable text.
::testing::AssertionResult screenIsPlain(const std::string& screen) {
  for (const char c : screen) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n') || b == 0x7f) {
      return ::testing::AssertionFailure()
             << "control byte " << int{b} << " on the screen: " << PtySession::visible(screen);
    }
  }
  return ::testing::AssertionSuccess();
}

class ControlsAtATerminal : public ::testing::Test {
 protected:
  // Types one line and waits for `next`.
  ::testing::AssertionResult line(const std::string& text, const std::string& next) {
    pty_.send(text + "\n");
    return pty_.expect(next);
  }
  ::testing::AssertionResult quit() {
    pty_.send("quit\n");
    auto ended = pty_.waitExit(10);
    if (ended && pty_.status() != 0)
      return ::testing::AssertionFailure() << "status " << pty_.status();
    return ended;
  }

  qtest::TempDir dir_;
  PtySession pty_;
};

TEST_F(ControlsAtATerminal, AValueHoldingControlsPrintsVisibly) {
  ASSERT_TRUE(pty_.start({"-P", ""}, qtest::hermeticEnv(dir_)));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line(kValueQuery, "2> "));
  ASSERT_TRUE(line("go", " a\\x1b[2J\\r\\x08\\x07\\nb "));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(quit());
  EXPECT_TRUE(screenIsPlain(pty_.screen()));
}

// Bytes that are not UTF-8 print as \xHH, among them 0x9b, which alone starts a control
// sequence on a terminal that takes 8-bit controls; valid UTF-8 beside them (é, and the
// wide 東) prints unchanged, and the screen as a whole is valid UTF-8.
TEST_F(ControlsAtATerminal, BytesThatAreNotUtf8PrintVisibly) {
  ASSERT_TRUE(pty_.start({"-P", ""}, qtest::hermeticEnv(dir_)));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("select cast(x'619b5b324a62e9c3a9e69db1' as text) as v", "2> "));
  ASSERT_TRUE(line("go", " a\\x9b[2Jb\\xe9\xc3\xa9\xe6\x9d\xb1 \n"));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(quit());
  EXPECT_TRUE(screenIsPlain(pty_.screen()));
  const std::string& screen = pty_.screen();
  EXPECT_TRUE(textwidth::isValidUtf8(screen.data(), screen.size())) << PtySession::visible(screen);
}

// The terminal quarn starts on is no longer its output after -o.
TEST_F(ControlsAtATerminal, WithOutputToAFileTheRawBytesAreWritten) {
  const std::string out = dir_.path() + "/out.txt";
  ASSERT_TRUE(pty_.start({"-P", "", "-o", out}, qtest::hermeticEnv(dir_)));
  ASSERT_TRUE(pty_.waitUntilWaiting());
  pty_.send(std::string(kValueQuery) + "\ngo\n");
  ASSERT_TRUE(quit());
  const std::string written = qtest::readFileText(out);
  EXPECT_NE(written.find(" a\x1b[2J\r\b\a\nb "), std::string::npos) << PtySession::visible(written);
}

TEST_F(ControlsAtATerminal, AnEngineErrorQuotingControlsPrintsVisibly) {
  const std::string script = dir_.write("bad.sql", "select * from \"t\x1b[2J\x1b]2;x\a\"\n");
  ASSERT_TRUE(pty_.start({"-P", ""}, qtest::hermeticEnv(dir_)));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line(":r " + script, "> "));
  ASSERT_TRUE(line("go", "no such table: t\\x1b[2J\\x1b]2;x\\x07"));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(quit());
  EXPECT_TRUE(screenIsPlain(pty_.screen()));
}

TEST_F(ControlsAtATerminal, APostgresNoticeAndErrorPrintVisibly) {
  PG_TEST_REQUIRE_SERVER();
  std::map<std::string, std::string> env = qtest::hermeticEnv(dir_);
  env["QUARN_SERVERS"] = dir_.write("pg-servers", "pg " + pgtest::serverUri() + "\n");
  ASSERT_TRUE(pty_.start({"-S", "pg", "-U", pgtest::envOr("QUARN_TEST_PG_USER"), "-P", ""}, env));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("do $$ begin raise notice 'n%', chr(27) || '[2J'; end $$", "2> "));
  ASSERT_TRUE(line("go", "n\\x1b[2J"));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(line("do $$ begin raise exception 'e%', chr(27) || ']2;t' || chr(7); end $$", "2> "));
  ASSERT_TRUE(line("go", "e\\x1b]2;t\\x07"));
  ASSERT_TRUE(pty_.expect("1> "));
  ASSERT_TRUE(quit());
  EXPECT_TRUE(screenIsPlain(pty_.screen()));
}

}  // namespace
