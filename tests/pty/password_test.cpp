// password_test.cpp: the password question at a real terminal. It is asked only when the
// server demands a password that nothing else supplied: never on the embedded database,
// not on a trusted server, not when PGPASSWORD or ~/.pgpass gives it; a role with a
// password is asked once. The entry: nothing echoed, backspace, every character kept, the
// terminal's mode restored after the entry and after a Ctrl+C during it, the prompt kept
// on the terminal under -o, no hang without a terminal, and no trace in the history.
// Which password was kept is seen by logging in to the test PostgreSQL server with roles
// whose passwords have 25 (quarn_pw) and 20 (quarn_pw20) characters.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"
#include "pty.h"

namespace {

using qtest::PtySession;

// Waits until the terminal's echo is off, that is until the entry has begun, so that
// nothing typed can reach the terminal's own echo.
::testing::AssertionResult entryBegun(PtySession& pty) {
  if (!pty.expect("Password: ", 15)) return pty.expect("Password: ");
  for (int i = 0; i < 500; ++i) {
    if (!pty.echoOn()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure() << "echo still on after the password prompt; screen: \""
                                       << PtySession::visible(pty.screen()) << "\"";
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A folder whose servers file names the test server: "pg" the trusted role, "pgpw" the
// roles that must give a password.
class PasswordPg : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    servers_ = dir_.write("servers.pg", "pg " + pgtest::serverUri() + "\npgpw " +
                                            pgtest::envOr("QUARN_TEST_PG_PW_URI") + "\n");
  }

  std::map<std::string, std::string> env() const {
    auto e = qtest::hermeticEnv(dir_);
    e["QUARN_SERVERS"] = servers_;
    return e;
  }

  static std::vector<std::string> pwRole(const char* userVariable = "QUARN_TEST_PG_PW_USER") {
    return {"-S", "pgpw", "-U", pgtest::envOr(userVariable)};
  }

  // Logs in as the role named by `userVariable`, typing `keys` at the question. Returns
  // whether the login succeeded (the first prompt appeared and quit ended with 0).
  bool loginWith(const std::string& keys, const char* userVariable, std::string& screen) {
    PtySession pty;
    if (!pty.start(pwRole(userVariable), env())) return false;
    if (!entryBegun(pty)) return false;
    pty.send(keys + "\r");
    bool in = pty.expect("\n1> ", 15);
    if (in) pty.send("quit\n");
    bool ended = pty.waitExit(15);
    screen = pty.screen();
    return in && ended && pty.status() == 0;
  }

  qtest::TempDir dir_;
  std::string servers_;
};

// Starts quarn and checks that the first thing on the screen is the prompt, with no
// question before it, and that quit ends the session.
void startsWithoutAQuestion(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  PtySession pty;
  ASSERT_TRUE(pty.start(args, env));
  ASSERT_TRUE(pty.expect("1> ", 15));
  EXPECT_EQ(pty.screen().find("Password"), std::string::npos) << PtySession::visible(pty.screen());
  pty.send("select 1 as one\n");
  ASSERT_TRUE(pty.expect("2> "));
  pty.send("go\n");
  ASSERT_TRUE(pty.expect("(1 row affected)"));
  pty.send("quit\n");
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 0);
}

TEST(PasswordPrompt, NeverAskedOnTheEmbeddedDatabase) {
  qtest::TempDir dir;
  auto env = qtest::hermeticEnv(dir);
  {
    SCOPED_TRACE("the default, with no servers file");
    env["QUARN_SERVERS"] = dir.path() + "/no-servers-file";
    startsWithoutAQuestion({}, env);
  }
  {
    SCOPED_TRACE("-S sqlite:PATH");
    startsWithoutAQuestion({"-S", "sqlite:" + dir.path() + "/shop.db"}, env);
  }
}

TEST_F(PasswordPg, NotAskedWhenNothingDemandsIt) {
  {
    SCOPED_TRACE("a trusted role");
    startsWithoutAQuestion({"-S", "pg", "-U", pgtest::envOr("QUARN_TEST_PG_USER")}, env());
  }
  {
    SCOPED_TRACE("PGPASSWORD");
    auto e = env();
    e["PGPASSWORD"] = pgtest::envOr("QUARN_TEST_PG_PASSWORD");
    startsWithoutAQuestion(pwRole(), e);
  }
  {
    SCOPED_TRACE("~/.pgpass");
    const std::string pgpass =
        dir_.write(".pgpass", "*:*:*:" + pgtest::envOr("QUARN_TEST_PG_PW_USER") + ":" +
                                  pgtest::envOr("QUARN_TEST_PG_PASSWORD") + "\n");
    chmod(pgpass.c_str(), 0600);
    startsWithoutAQuestion(pwRole(), env());  // HOME is the test's folder
  }
}

TEST_F(PasswordPg, AskedOnceTypedPasswordNotShownNorKept) {
  const std::string pw = pgtest::envOr("QUARN_TEST_PG_PASSWORD");
  const std::string history = dir_.path() + "/history";
  auto e = env();
  e["QUARN_HISTORY"] = history;
  e["TERM"] = "xterm";  // lines through the line editor where the build has it
  PtySession pty;
  ASSERT_TRUE(pty.start(pwRole(), e));
  ASSERT_TRUE(entryBegun(pty));
  pty.send("Xy\x7f\x08" + pw + "\r");
  ASSERT_TRUE(pty.expect("1> ", 15));
  ASSERT_TRUE(pty.waitUntilWaiting());
  pty.send("select current_user::varchar(10) as u\r");
  ASSERT_TRUE(pty.expect("2> "));
  ASSERT_TRUE(pty.waitUntilWaiting());
  pty.send("go\r");
  ASSERT_TRUE(pty.expect("(1 row affected)"));
  ASSERT_TRUE(pty.waitUntilWaiting());
  pty.send("quit\r");
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 0);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_EQ(countOf(pty.screen(), "Password: "), 1u) << PtySession::visible(pty.screen());
  for (const std::string& typed : {pw, std::string("Xy"), std::string("*")}) {
    EXPECT_EQ(pty.screen().find(typed), std::string::npos)
        << typed << " on screen: " << PtySession::visible(pty.screen());
  }
  const std::string kept = qtest::readFileText(history);
  if (QUARN_LINE_EDITOR) {
    EXPECT_NE(kept.find("select current_user"), std::string::npos) << kept;
  }
  EXPECT_EQ(kept.find(pw), std::string::npos) << kept;
}

TEST_F(PasswordPg, WrongTypedPasswordIsNotAskedAgain) {
  PtySession pty;
  ASSERT_TRUE(pty.start(pwRole(), env()));
  ASSERT_TRUE(entryBegun(pty));
  pty.send("Not-the-password\r");
  ASSERT_TRUE(pty.waitExit(15));
  EXPECT_EQ(pty.status(), 255);
  EXPECT_EQ(countOf(pty.screen(), "Password: "), 1u) << PtySession::visible(pty.screen());
  EXPECT_NE(pty.screen().find("password authentication failed"), std::string::npos)
      << PtySession::visible(pty.screen());
  EXPECT_EQ(pty.screen().find("Not-the-password"), std::string::npos);
}

TEST_F(PasswordPg, CtrlCDuringEntryEndsWithEchoOn) {
  PtySession pty;
  ASSERT_TRUE(pty.start(pwRole(), env()));
  ASSERT_TRUE(entryBegun(pty));
  pty.send("abc");
  pty.sendCtrlC();
  ASSERT_TRUE(pty.waitExit());
  EXPECT_EQ(pty.status(), 128 + 2) << "ended as by SIGINT";
  EXPECT_TRUE(pty.echoOn());
  EXPECT_EQ(pty.screen().find("1> "), std::string::npos);
}

TEST_F(PasswordPg, StaysOnTerminalWithOutputFile) {
  const std::string out = dir_.path() + "/out.txt";
  std::vector<std::string> args = pwRole();
  args.push_back("-o" + out);  // a next word "/..." is an option
  PtySession pty;
  ASSERT_TRUE(pty.start(args, env()));
  ASSERT_TRUE(entryBegun(pty));
  pty.send(pgtest::envOr("QUARN_TEST_PG_PASSWORD") + "\r");
  ASSERT_TRUE(pty.expect("\n", 15));  // written after the terminal's mode is restored
  pty.pump(0.5);                      // logged in: the prompt went to the file
  pty.send("quit\n");                 // so the terminal echoes this
  ASSERT_TRUE(pty.waitExit(15));
  EXPECT_EQ(pty.status(), 0);
  // The line end after the entry goes to the output quarn started with, the terminal.
  EXPECT_EQ(pty.screen(), "Password: \nquit\n");
  EXPECT_EQ(qtest::readFileText(out), "1> ");
}

TEST_F(PasswordPg, NoTerminalMeansNoQuestionAndNoWait) {
  qtest::ProcOptions o;
  o.env = env();
  o.unsetEnv = {"PGPASSWORD", "PGPASSFILE"};
  o.input = "quit\n";
  o.timeoutSeconds = 20;
  qtest::ProcResult r = qtest::runQuarn(pwRole(), o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_NE(r.out.find("login failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Password: "), std::string::npos) << r.out;
}

TEST_F(PasswordPg, EveryTypedCharacterIsKept) {
  const std::string p = pgtest::envOr("QUARN_TEST_PG_PASSWORD");
  const std::string p20 = pgtest::envOr("QUARN_TEST_PG_PW20_PASSWORD");
  ASSERT_EQ(p.size(), 25u);
  ASSERT_EQ(p20.size(), 20u);
  constexpr const char* k25 = "QUARN_TEST_PG_PW_USER";
  constexpr const char* k20 = "QUARN_TEST_PG_PW20_USER";
  struct Case {
    const char* name;
    const char* user;
    std::string keys;
    bool logsIn;
  } cases[] = {
      {"25 typed, 25 kept", k25, p, true},
      {"24 of 25", k25, p.substr(0, 24), false},
      {"20 of 25", k25, p.substr(0, 20), false},
      {"20 exact", k20, p20, true},
      {"25 typed for 20: not cut", k20, p20 + "VWXYZ", false},
      {"backspace 127 and 8", k25, "ab\x7f\x7f" + p.substr(0, 5) + "q\x08" + p.substr(5), true},
      {"backspace at the start ignored", k25, "\x7f\x08" + p, true},
      {"control character kept", k25, p.substr(0, 10) + "\x01" + p.substr(10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string screen;
    EXPECT_EQ(loginWith(c.keys, c.user, screen), c.logsIn) << PtySession::visible(screen);
  }
}

}  // namespace
