// password_test.cpp: the password prompt at a real terminal: nothing echoed, backspace,
// a long entry kept to its first 20 characters, the terminal's mode restored after the
// entry and after a Ctrl+C during it, the prompt kept on the terminal under -o, and no
// hang without a terminal. Which password was kept is seen by logging in to the test
// PostgreSQL server with a role whose password has exactly 20 characters.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "proc.h"
#include "pty.h"

namespace {

using qtest::PtySession;

// Waits until the terminal's echo is off, that is until the entry has begun, so that
// nothing typed can reach the terminal's own echo.
::testing::AssertionResult entryBegun(PtySession& pty) {
  if (!pty.expect("Password: ")) return pty.expect("Password: ");
  for (int i = 0; i < 500; ++i) {
    if (!pty.echoOn()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure() << "echo still on after the password prompt; screen: \""
                                       << PtySession::visible(pty.screen()) << "\"";
}

TEST(PasswordPrompt, TypedPasswordIsNotShownAndEchoComesBack) {
  qtest::TempDir dir;
  PtySession pty;
  ASSERT_TRUE(pty.start({"-U", "someone"}, qtest::hermeticEnv(dir)));
  ASSERT_TRUE(entryBegun(pty));
  pty.send("hunter2\x7f\x08xy\r");
  ASSERT_TRUE(pty.expect("\n1> "));
  EXPECT_TRUE(pty.echoOn());
  pty.send("quit\n");
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 0);
  EXPECT_TRUE(pty.echoOn());
  for (const char* typed : {"hunter", "xy", "*"}) {
    EXPECT_EQ(pty.screen().find(typed), std::string::npos)
        << typed << " on screen: " << PtySession::visible(pty.screen());
  }
}

TEST(PasswordPrompt, CtrlCDuringEntryEndsWithEchoOn) {
  qtest::TempDir dir;
  PtySession pty;
  ASSERT_TRUE(pty.start({}, qtest::hermeticEnv(dir)));
  ASSERT_TRUE(entryBegun(pty));
  pty.send("abc");
  pty.sendCtrlC();
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 128 + 2) << "ended as by SIGINT";
  EXPECT_TRUE(pty.echoOn());
  EXPECT_EQ(pty.screen().find("1> "), std::string::npos);
}

TEST(PasswordPrompt, StaysOnTerminalWithOutputFile) {
  qtest::TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  PtySession pty;
  ASSERT_TRUE(pty.start({"-o" + out}, qtest::hermeticEnv(dir)));  // a next word "/..." is an option
  ASSERT_TRUE(entryBegun(pty));
  pty.send("\r");
  ASSERT_TRUE(pty.expect("\n"));  // written after the terminal's mode is restored
  pty.send("quit\n");             // so the terminal echoes this
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 0);
  // The line end after the entry comes before the redirection, so it is on the screen.
  EXPECT_EQ(pty.screen(), "Password: \nquit\n");
  EXPECT_EQ(qtest::readFileText(out), "1> ");
}

TEST(PasswordPrompt, NoTerminalMeansEmptyPasswordAndNoWait) {
  qtest::TempDir dir;
  qtest::ProcOptions o;
  o.env = qtest::hermeticEnv(dir);
  o.input = "quit\n";
  o.timeoutSeconds = 20;
  qtest::ProcResult r = qtest::runQuarn({}, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Password: "), std::string::npos);
}

// Logs in to the test server as the 20-character-password role, typing `keys`.
// Returns whether the login succeeded (the first prompt appeared).
bool loginWith(const std::string& keys, std::string& screen) {
  const char* uri = std::getenv("QUARN_TEST_PG_PW_URI");
  const char* user = std::getenv("QUARN_TEST_PG_PW20_USER");
  qtest::TempDir dir;
  auto env = qtest::hermeticEnv(dir);
  env["QUARN_SERVERS"] = dir.write("servers.pg", std::string("pgpw ") + uri + "\n");
  PtySession pty;
  if (!pty.start({"-S", "pgpw", "-U", user}, env)) return false;
  if (!entryBegun(pty)) return false;
  pty.send(keys + "\r");
  bool in = pty.expect("\n1> ", 15);
  if (in) pty.send("quit\n");
  bool ended = pty.waitExit(15);
  screen = pty.screen();
  return in && ended && pty.status() == 0;
}

TEST(PasswordPrompt, KeptPasswordLogsIn) {
  const char* pw = std::getenv("QUARN_TEST_PG_PW20_PASSWORD");
  if (pw == nullptr || std::getenv("QUARN_TEST_PG_PW_URI") == nullptr) {
    GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts one)";
  }
  const std::string p = pw;
  ASSERT_EQ(p.size(), 20u);
  struct Case {
    const char* name;
    std::string keys;
    bool logsIn;
  } cases[] = {
      {"exact", p, true},
      {"25 typed, first 20 kept", p + "VWXYZ", true},
      {"backspace 127 and 8", "ab\x7f\x7f" + p.substr(0, 5) + "q\x08" + p.substr(5), true},
      {"backspace at the start ignored", "\x7f\x08" + p, true},
      {"one short", p.substr(0, 19), false},
      {"control character kept", p.substr(0, 10) + "\x01" + p.substr(10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string screen;
    EXPECT_EQ(loginWith(c.keys, screen), c.logsIn) << PtySession::visible(screen);
  }
}

}  // namespace
