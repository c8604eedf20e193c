// pg_cancel_test.cpp: Ctrl+C at a real terminal while a PostgreSQL server runs a long
// statement: the server is told to cancel it, the prompt comes back long before the
// statement would have ended, and the connection serves the next batch.
#include <string>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"
#include "pty.h"

namespace {

TEST(PgCancel, CtrlCStopsASleepingStatement) {
  PG_TEST_REQUIRE_SERVER();
  qtest::TempDir dir;
  std::map<std::string, std::string> env = qtest::hermeticEnv(dir);
  env["QUARN_SERVERS"] = dir.write("pg-servers", "pg " + pgtest::serverUri() + "\n");
  qtest::PtySession pty;
  ASSERT_TRUE(pty.start({"-S", "pg", "-U", pgtest::envOr("QUARN_TEST_PG_USER"), "-P", ""}, env));
  ASSERT_TRUE(pty.expect("1> "));
  pty.send("select pg_sleep(60)\n");
  ASSERT_TRUE(pty.expect("2> "));
  pty.send("go\n");
  pty.pump(1.0);  // the statement is running on the server
  pty.skipToEnd();
  pty.sendCtrlC();
  // Without a working cancel the prompt would wait for the full minute.
  ASSERT_TRUE(pty.expect("1> ", 15)) << qtest::PtySession::visible(pty.screen());
  pty.send("select 'alive' as c\n");
  ASSERT_TRUE(pty.expect("2> "));
  pty.send("go\n");
  ASSERT_TRUE(pty.expect("alive", 10));
  ASSERT_TRUE(pty.expect("1> ", 10));
  pty.send("quit\n");
  ASSERT_TRUE(pty.waitExit(10));
  EXPECT_EQ(pty.status(), 0);
}

}  // namespace
