// batch_cancel_test.cpp: Ctrl+C at random moments of a running batch at a real terminal,
// on the embedded database and on the PostgreSQL test server. Whatever the moment, no
// statement runs that quarn did not report: a statement after the stopped one is never
// sent, a statement's changes are in the table exactly when quarn printed its count, and
// the line on standard error counts the statements that were not sent. A COPY of many
// rows stopped at random moments loads all of them or none, and quarn's output says
// which. Each run's timing is random; only what was printed and stored is asserted.
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using qtest::PtySession;

// quarn at a terminal on the embedded database or the PostgreSQL test server, started
// again when a Ctrl+C meant for a batch reached it after the batch, at prompt 1, and
// ended it.
class CancelSession {
 protected:
  ::testing::AssertionResult open(bool pg) {
    pg_ = pg;
    env_ = qtest::hermeticEnv(dir_);
    const std::string target = pg ? pgtest::serverUri() : "sqlite:" + dir_.path() + "/cancel.db";
    env_["QUARN_SERVERS"] = dir_.write("cancel-servers", "db " + target + "\n");
    std::printf("seed %u\n", seed_);
    return start();
  }
  ::testing::AssertionResult start() {
    std::vector<std::string> args{"-P", "", "-S", "db"};
    if (pg_) args.insert(args.end(), {"-U", pgtest::envOr("QUARN_TEST_PG_USER")});
    pty_ = std::make_unique<PtySession>();
    if (!pty_->start(args, env_)) return ::testing::AssertionFailure() << "cannot start quarn";
    return pty_->expect("1> ");
  }

  // Sends `text` (lines ending in a terminator line "go"), then Ctrl+C after `delayUs`
  // microseconds (none when negative). Returns what quarn printed after the echo of the
  // lines up to its next prompt 1, or up to its end, after which it is started again.
  std::string run(const std::string& text, long delayUs = -1) {
    pty_->skipToEnd();
    const std::size_t from = pty_->screen().size();
    pty_->send(text);
    if (delayUs >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      pty_->sendCtrlC();
    }
    const bool found = pty_->expect("1> ", 30);
    // What quarn printed after the terminal's echo of the lines sent.
    std::string out = pty_->screen().substr(from);
    const std::size_t go = ("\n" + out).find("\ngo\n");
    if (go != std::string::npos) out.erase(0, go + 3);
    if (!found) {
      EXPECT_TRUE(pty_->waitExit(10)) << PtySession::visible(out);
      EXPECT_EQ(pty_->status(), 0) << PtySession::visible(out);
      EXPECT_TRUE(start());
    }
    return out;
  }
  // The integer a one-row, one-column query prints. A Ctrl+C of the run before may still
  // reach quarn at prompt 1 (ending it) or the query (stopping it): it is asked again.
  long number(const std::string& query) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string out = run(query + "\ngo\n");
      std::smatch m;
      if (std::regex_search(out, m, std::regex("\n *(-?[0-9]+) *\n"))) return std::stol(m[1]);
    }
    ADD_FAILURE() << "no number from " << query;
    return -1;
  }

  bool pg_ = false;
  qtest::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<PtySession> pty_;
  // QUARN_TEST_SEED repeats a run's moments.
  unsigned seed_ = std::getenv("QUARN_TEST_SEED") != nullptr
                       ? static_cast<unsigned>(std::stoul(std::getenv("QUARN_TEST_SEED")))
                       : std::random_device{}();
};

class InterruptMidBatch : public CancelSession, public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (pg()) PG_TEST_REQUIRE_SERVER();
    ASSERT_TRUE(open(pg()));
  }
  bool pg() const { return std::string(GetParam()) == "pg"; }

  // An insert of one row (key `k`, 'slow') that runs for a while first.
  std::string slowStatement(const std::string& t, const std::string& k) const {
    return "insert into " + t + " select " + k + ", 'slow' from " +
           (pg() ? std::string("pg_sleep(0.25)")
                 : std::string("(with recursive c(x) as (select 1 union all select x + 1 from c "
                               "where x < 400000) select count(*) from c)")) +
           ";";
  }
};

class PgCancelCopy : public CancelSession, public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    ASSERT_TRUE(open(true));
  }
};

bool has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

// The line standard error gave, "" when none.
std::string cancelLine(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("quarn: batch cancelled[^\n]*\n"))) return "";
  return m[0];
}

TEST_P(InterruptMidBatch, NoStatementRunsUnreportedAndNoneAfterTheStoppedOne) {
  const std::string t = pg() ? "public.cancel_runs" : "cancel_runs";
  if (pg()) run("drop table if exists " + t + "\ngo\n");
  run("create table " + t + " (k int, v text)\ngo\n");
  // Three rows first, one after the slow part, two last: the count lines tell the inserts
  // apart.
  auto batch = [&](int k) {
    const std::string key = std::to_string(k);
    return "insert into " + t + " values (" + key + ", 'first'), (" + key + ", 'first'), (" + key +
           ", 'first');\n" + slowStatement(t, key) + "\ninsert into " + t + " values (" + key +
           ", 'after-cancel'), (" + key + ", 'after-cancel')\ngo\n";
  };
  // The first run is not interrupted: it gives the batch's running time.
  const auto begin = Clock::now();
  const std::string whole = run(batch(0));
  const long took =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
  ASSERT_TRUE(has(whole, "(3 rows affected)") && has(whole, "(1 row affected)") &&
              has(whole, "(2 rows affected)"))
      << PtySession::visible(whole);

  std::mt19937 random(seed_);
  std::uniform_int_distribution<long> moment(0, took);
  int stoppedInSlow = 0;
  for (int k = 1; k <= 24; ++k) {
    SCOPED_TRACE("run " + std::to_string(k) + ", seed " + std::to_string(seed_));
    const std::string out = run(batch(k), moment(random));
    const std::string key = std::to_string(k);
    const long first =
        number("select count(*) from " + t + " where k = " + key + " and v = 'first'");
    const long last =
        number("select count(*) from " + t + " where k = " + key + " and v = 'after-cancel'");
    const long slow = number("select count(*) from " + t + " where k = " + key + " and v = 'slow'");
    const bool firstPrinted = has(out, "(3 rows affected)");
    const bool slept = has(out, "(1 row affected)");
    const bool lastPrinted = has(out, "(2 rows affected)");
    // A statement's rows are there exactly when its count was printed.
    EXPECT_EQ(first, firstPrinted ? 3 : 0) << PtySession::visible(out);
    EXPECT_EQ(slow, slept ? 1 : 0) << PtySession::visible(out);
    EXPECT_EQ(last, lastPrinted ? 2 : 0) << PtySession::visible(out);
    // The stop's own message from the engine is not shown.
    EXPECT_FALSE(has(out, "Msg ")) << PtySession::visible(out);
    const std::string said = cancelLine(out);
    if (said.empty()) {
      // The Ctrl+C came after the batch, and everything ran; or while quarn still read
      // its terminator, which discarded the batch unsent.
      EXPECT_TRUE((firstPrinted && slept && lastPrinted) ||
                  (!firstPrinted && !slept && !lastPrinted))
          << PtySession::visible(out);
    } else if (!firstPrinted) {  // stopped in (or before) the first statement
      EXPECT_TRUE(said == "quarn: batch cancelled; 2 statements of the batch were not sent\n" ||
                  said == "quarn: batch cancelled; 3 statements of the batch were not sent\n")
          << PtySession::visible(out);
    } else if (!slept) {  // stopped in (or just before) the slow statement
      ++stoppedInSlow;
      EXPECT_EQ(last, 0) << PtySession::visible(out);
      EXPECT_TRUE(said == "quarn: batch cancelled; 1 statement of the batch was not sent\n" ||
                  said == "quarn: batch cancelled; 2 statements of the batch were not sent\n")
          << PtySession::visible(out);
    } else if (lastPrinted) {
      EXPECT_EQ(said, "quarn: batch cancelled\n");
    } else {  // stopped in the last insert, or before it went out
      EXPECT_TRUE(said == "quarn: batch cancelled\n" ||
                  said == "quarn: batch cancelled; 1 statement of the batch was not sent\n")
          << PtySession::visible(out);
    }
  }
  // Most moments fall inside the slow statement; a run that never stopped there tested
  // nothing of it.
  EXPECT_GT(stoppedInSlow, 0);
  if (pg()) run("drop table " + t + "\ngo\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, InterruptMidBatch, ::testing::Values("sqlite", "pg"));

// A COPY ... FROM STDIN of many rows, read with :r and stopped at random moments: the
// table holds all its rows, and quarn printed their count, or none and no count.
TEST_F(PgCancelCopy, StoppedCopyLoadsAllOrNothingAndSaysWhich) {
  constexpr int kRows = 200000;
  std::string data = "copy public.cancel_copy from stdin;\n";
  for (int i = 0; i < kRows; ++i) data += std::to_string(i) + "\tsome text of the row\n";
  data += "\\.\n";
  const std::string file = dir_.write("load.sql", data);
  const std::string loadedLine = "(" + std::to_string(kRows) + " rows affected)";
  run("drop table if exists public.cancel_copy\ngo\n");
  run("create table public.cancel_copy (k int, v text)\ngo\n");
  // :r puts the COPY and its data into the batch; the prompt after it wraps past 65535.
  auto read = [&] {
    run("truncate public.cancel_copy\ngo\n");
    pty_->send(":r " + file + "\n");
    ASSERT_TRUE(pty_->expect(std::to_string((kRows + 3) % 65536) + "> ", 20));
  };
  // How long the load takes, uninterrupted: the shorter of two.
  long took = 0;
  for (int i = 0; i < 2; ++i) {
    read();
    const auto begin = Clock::now();
    ASSERT_TRUE(has(run("go\n"), loadedLine));
    const long us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
    took = i == 0 ? us : std::min(took, us);
  }
  std::mt19937 random(seed_);
  std::uniform_int_distribution<long> moment(0, took);
  int none = 0;
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("run " + std::to_string(k) + ", seed " + std::to_string(seed_));
    read();
    const std::string out = run("go\n", moment(random));
    const bool loaded = has(out, loadedLine);
    EXPECT_EQ(number("select count(*) from public.cancel_copy"), loaded ? kRows : 0)
        << PtySession::visible(out);
    EXPECT_FALSE(has(out, "Msg ")) << PtySession::visible(out);
    if (!loaded) {
      // Stopped while it loaded, or before it was sent; or (no line) the Ctrl+C came while
      // quarn still read the terminator, and the batch was discarded unsent.
      ++none;
      const std::string said = cancelLine(out);
      EXPECT_TRUE(said == "quarn: batch cancelled\n" || said.empty() ||
                  said == "quarn: batch cancelled; 1 statement of the batch was not sent\n")
          << PtySession::visible(out);
    }
  }
  EXPECT_GT(none, 0);  // some moments fell inside the load
  run("drop table public.cancel_copy\ngo\n");
}

}  // namespace
