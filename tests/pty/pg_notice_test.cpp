// pg_notice_test.cpp: messages as they happen, at a real terminal against the PostgreSQL
// test server: a notice shows while its statement still waits, notifications follow the
// count line of their statement (or of the next one, when they came between batches),
// control bytes in COPY data and notifications are shown visibly, and typed COPY data lines
// are taken as data. A second connection of the test's own holds locks and sends
// notifications, so nothing depends on timing.
#include <poll.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "backend.h"
#include "proc.h"
#include "pty.h"

namespace {

// The test's own connection, driven through the backend interface.
class Peer {
 public:
  struct QuietSink final : vtlib::Sink {
    void message(const vtlib::Message&) override {}
    void error(int, int, int, const char*, const char*) override {}
  };

  bool open() {
    vtlib::OpenParams p;
    p.target = pgtest::serverUri();
    p.loginTimeout = 10;
    conn_ = vtlib::kPgBackend.open(p, sink_);
    return conn_ != nullptr;
  }

  // Runs `sql` to its end; false when it cannot be sent or takes more than 15 s a step.
  bool run(const std::string& sql) {
    if (!conn_->send(vtlib::Batch{{sql}}, sink_)) return false;
    for (vtlib::Step st; (st = conn_->step(sink_)) != vtlib::Step::kBatchEnd;) {
      if (st != vtlib::Step::kPending) continue;
      pollfd pfd{conn_->readyFd(), POLLIN, 0};
      if (poll(&pfd, 1, 15000) <= 0 && !conn_->ready()) return false;
    }
    return true;
  }

 private:
  QuietSink sink_;
  std::unique_ptr<vtlib::Connection> conn_;
};

class PgTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    ASSERT_TRUE(peer_.open());
    std::map<std::string, std::string> env = qtest::hermeticEnv(dir_);
    env["QUARN_SERVERS"] = dir_.write("pg-servers", "pg " + pgtest::serverUri() + "\n");
    ASSERT_TRUE(pty_.start({"-S", "pg", "-U", pgtest::envOr("QUARN_TEST_PG_USER"), "-P", ""}, env));
    ASSERT_TRUE(pty_.expect("1> "));
  }
  void TearDown() override {
    if (!pty_.exited() && pty_.pid() > 0) {
      pty_.send("quit\n");
      EXPECT_TRUE(pty_.waitExit(10));
    }
  }

  // Types the lines of a batch, each after its prompt, and the terminator.
  void batch(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      pty_.send(lines[i] + "\n");
      ASSERT_TRUE(pty_.expect(std::to_string(i + 2) + "> "));
    }
    pty_.send("go\n");
  }

  qtest::TempDir dir_;
  Peer peer_;
  qtest::PtySession pty_;
};

TEST_F(PgTerminal, NoticeShowsWhileItsStatementStillWaits) {
  ASSERT_TRUE(peer_.run("select pg_advisory_lock(81)"));
  batch({"do $$ begin raise notice 'before the wait'; perform pg_advisory_lock(81);",
         "raise notice 'after the wait'; end $$"});
  ASSERT_TRUE(pty_.expect("before the wait\n", 15)) << pty_.visible(pty_.screen());
  // The statement cannot go on while the lock is held: nothing else has come yet.
  EXPECT_EQ(pty_.rest(), "");
  ASSERT_TRUE(peer_.run("select pg_advisory_unlock(81)"));
  ASSERT_TRUE(pty_.expect("after the wait\n1> ", 15)) << pty_.visible(pty_.screen());
}

// Each test listens on a channel of its own: other tests on the same server notify on theirs.
TEST_F(PgTerminal, NotificationsFollowTheCountLineOfTheirStatement) {
  batch({"listen count_ch;", "select 1 as a from generate_series(1, 2);",
         "notify count_ch, 'in batch';", "select 2 as b"});
  ASSERT_TRUE(pty_.expect("(2 rows affected)\n"));
  ASSERT_TRUE(
      pty_.expect("Asynchronous notification \"count_ch\" with payload \"in batch\" received "
                  "from server process with PID "));
  ASSERT_TRUE(pty_.expect(".\n b"));
  ASSERT_TRUE(pty_.expect("(1 row affected)\n1> "));
  // Sent by another session while quarn waits for a line: after the next statement.
  ASSERT_TRUE(peer_.run("notify count_ch"));
  batch({"select 3 as c"});
  ASSERT_TRUE(
      pty_.expect("(1 row affected)\nAsynchronous notification \"count_ch\" received from "
                  "server process with PID "));
  ASSERT_TRUE(pty_.expect(".\n1> "));
}

TEST_F(PgTerminal, ControlBytesInCopyDataAndNotificationsShowVisibly) {
  batch({"listen control_ch;", "copy (select chr(27) || '[2J', chr(7) || chr(13)) to stdout;",
         "select pg_notify('control_ch', chr(27) || ']2;title' || chr(7))"});
  // Tab and line end stay; ESC, BEL and CR do not reach the terminal.
  ASSERT_TRUE(pty_.expect("\\x1b[2J\t\\x07\\r\n(1 row affected)\n")) << pty_.visible(pty_.screen());
  ASSERT_TRUE(pty_.expect("with payload \"\\x1b]2;title\\x07\" received"));
  ASSERT_TRUE(pty_.expect("1> "));
  EXPECT_EQ(pty_.screen().find('\x1b'), std::string::npos) << pty_.visible(pty_.screen());
}

TEST_F(PgTerminal, TypedCopyDataLinesAreData) {
  // Each data line gets its prompt; a quote, a terminator or a shell escape is data.
  batch({"create temp table t (a int, b text);", "copy t from stdin;", "1\t'", "2\tgo",
         "3\t!! echo shell-ran", "\\.", "select b from t order by a"});
  ASSERT_TRUE(pty_.expect("(3 rows affected)\n"));
  ASSERT_TRUE(pty_.expect(" '                 \n"));
  ASSERT_TRUE(pty_.expect(" go                \n"));
  ASSERT_TRUE(pty_.expect(" !! echo shell-ran \n\n(3 rows affected)\n1> "));
  EXPECT_EQ(pty_.screen().find("\nshell-ran"), std::string::npos);
}

}  // namespace
