// fault_pg_test.cpp: the fault matrix against the PostgreSQL test server, through the
// real binary. The backend is terminated at random points of a long result, and a server
// of the test's own is stopped at once in the middle of one (the rows received come out
// whole and in order, then the loss, status 255); the backend is paused with
// SIGSTOP under -t 2 (the time-out line, then after a grace period the connection is
// given up and quarn ends by itself); and the backend is killed outright mid-statement
// (each of libpq's messages on its own line). Each case is bounded by the run's deadline.
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "backend.h"
#include "proc.h"

namespace {

// A connection of the test's own for watching and steering quarn's backend.
class Control {
 public:
  explicit Control(const std::string& uri = pgtest::serverUri()) {
    vtlib::OpenParams p;
    p.target = uri;
    p.loginTimeout = 10;
    conn_ = vtlib::kPgBackend.open(p, sink_);
  }
  bool ok() const { return conn_ != nullptr; }

  // The first int4 column of every row of `sql`.
  std::vector<std::int32_t> ints(const std::string& sql) {
    std::vector<std::int32_t> out;
    if (!conn_->send(vtlib::Batch{{sql}}, sink_)) return out;
    for (vtlib::Step st; (st = conn_->step(sink_)) != vtlib::Step::kBatchEnd;) {
      if (st == vtlib::Step::kRow && conn_->cells()[0].vtdatalen == 4) {
        std::int32_t v = 0;
        std::memcpy(&v, conn_->cells()[0].vtdataptr, sizeof v);
        out.push_back(v);
      }
      if (st == vtlib::Step::kPending) {
        pollfd pfd{conn_->readyFd(), POLLIN, 0};
        poll(&pfd, 1, 1000);
      }
    }
    return out;
  }

  // The pid of the active backend of application `app`, waiting up to 20 s; 0 if none.
  std::int32_t activeBackend(const std::string& app) {
    for (int i = 0; i < 200; ++i) {
      std::vector<std::int32_t> pids =
          ints("select pid from pg_stat_activity where state = 'active' and application_name = '" +
               app + "'");
      if (!pids.empty()) return pids[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  void terminate(std::int32_t pid) {
    ints("select pg_terminate_backend(" + std::to_string(pid) + ")::int4");
  }

 private:
  struct NullSink final : vtlib::Sink {
    void message(const vtlib::Message&) override {}
    void error(int, int, int, const char*, const char*) override {}
  } sink_;
  std::unique_ptr<vtlib::Connection> conn_;
};

class FaultPg : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    servers_ = dir_.write("pg-servers", "pg " + pgtest::serverUri() + "\n");
  }

  // Quarn on the server "pg" of the servers file (the shared test server unless a test
  // has written its own).
  qtest::ProcResult runPg(const std::string& input, const std::string& app,
                          std::vector<std::string> more = {}) {
    qtest::ProcOptions o;
    o.input = input;
    o.env = qtest::hermeticEnv(dir_);
    o.env["QUARN_SERVERS"] = servers_;
    o.unsetEnv = {"PGPASSWORD", "PGUSER",    "PGHOST",   "PGPORT",
                  "PGDATABASE", "PGSERVICE", "PGOPTIONS"};
    o.cwd = dir_.path();
    o.timeoutSeconds = 60;
    std::vector<std::string> args{"-S", "pg", "-U", "quarn_test", "-P", "", "-H", app};
    args.insert(args.end(), more.begin(), more.end());
    return qtest::runQuarn(args, o);
  }

  qtest::TempDir dir_;
  std::string servers_;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The line of row g of the long query below.
std::string rowLine(long g) {
  const std::string n = std::to_string(g);
  return std::string(12 - n.size(), ' ') + n + " abcdefghij ";
}

// Rows stream from the first one on: a join of two short series, not one long series
// that the server would build whole before sending a row.
constexpr char kLongQuery[] =
    "select (a - 1) * 10000 + b as g, 'abcdefghij'::varchar(10) as z "
    "from generate_series(1, 10000) a, generate_series(1, 10000) b\ngo\n"
    "select 'never'\ngo\n";

// The output of kLongQuery cut off by a lost connection: prompts, then the headings and
// whole rows in order (when the result had begun), the server's goodbye at most once (a
// warning may overtake the last row or two: the server's client library hands it over as
// soon as it is read), then the loss, with any further message of the client library on a
// line of its own after it; status 255, the next batch never sent.
void expectRowsThenLoss(const qtest::ProcResult& r) {
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("never"), std::string::npos);
  ASSERT_EQ(r.out.rfind("1> 2> ", 0), 0u) << r.out.substr(0, 200);
  const std::vector<std::string> lines = linesOf(r.out.substr(6));
  ASSERT_FALSE(lines.empty());
  std::size_t i = 0;
  long rows = 0;
  int goodbyes = 0;
  const bool headed = lines[0] == " g           z          ";
  if (headed) {
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[1], " ----------- ---------- ");
    i = 2;
  }
  for (; i < lines.size() && lines[i].rfind("Vantrel: ", 0) != 0; ++i) {
    if (lines[i].rfind("Msg ", 0) == 0) {
      ++goodbyes;
      ASSERT_LT(i + 1, lines.size()) << r.out;
      EXPECT_EQ(lines[i + 1].rfind("terminating connection due to ", 0), 0u) << lines[i + 1];
      ++i;
      continue;
    }
    ASSERT_TRUE(headed) << lines[i];
    ASSERT_EQ(lines[i], rowLine(++rows)) << "line " << i;
  }
  EXPECT_LE(goodbyes, 1);
  ASSERT_LT(i, lines.size()) << r.out;
  EXPECT_NE(lines[i].find("Vantrel: the connection to the server was lost"), std::string::npos)
      << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  // libpq's further messages on the loss follow, each on a line of its own.
  for (++i; i < lines.size(); ++i) EXPECT_EQ(lines[i], "invalid socket");
}

TEST_F(FaultPg, BackendTerminatedAtRandomPointsOfALongResult) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayMs(0, 1500);
  for (int point = 0; point < 25; ++point) {
    const int delay = delayMs(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill after " + std::to_string(delay) + " ms");
    const std::string app = "quarn-fault-" + std::to_string(point);
    Control control;
    ASSERT_TRUE(control.ok());
    auto run = std::async(std::launch::async, [&] { return runPg(kLongQuery, app); });
    const std::int32_t pid = control.activeBackend(app);
    ASSERT_NE(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    control.terminate(pid);
    expectRowsThenLoss(run.get());
  }
}

// A throwaway server of the test's own (scripts/pg-test-server), stopped when it dies.
class PrivateServer {
 public:
  explicit PrivateServer(const qtest::TempDir& dir) : dir_(dir.path() + "/pg") {
    // The server runs as an account of its own, which must reach its directory.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    qtest::ProcOptions o;
    o.timeoutSeconds = 120;
    const qtest::ProcResult r = qtest::runProgram(kScript, {"start", dir_}, o);
    started_ = r.status == 0;
    if (!started_) std::fprintf(stderr, "%s%s", r.out.c_str(), r.err.c_str());
    const std::string env = qtest::readFileText(dir_ + "/env");
    const std::string key = "QUARN_TEST_PG_URI='";
    const std::size_t at = env.find(key);
    if (at != std::string::npos) {
      uri_ = env.substr(at + key.size(), env.find('\'', at + key.size()) - at - key.size());
    }
    postmaster_ = std::atoi(qtest::readFileText(dir_ + "/data/postmaster.pid").c_str());
  }
  ~PrivateServer() {
    qtest::ProcOptions o;
    o.timeoutSeconds = 60;
    qtest::runProgram(kScript, {"stop", dir_}, o);
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool up() const { return started_ && !uri_.empty() && postmaster_ > 0; }
  const std::string& uri() const { return uri_; }
  // Immediate shutdown: the postmaster ends every backend at once, without a checkpoint.
  bool stopAtOnce() const { return kill(postmaster_, SIGQUIT) == 0; }

 private:
  static constexpr const char* kScript = QUARN_SOURCE_DIR "/scripts/pg-test-server";
  std::string dir_;
  std::string uri_;
  pid_t postmaster_ = 0;
  bool started_ = false;
};

TEST_F(FaultPg, ServerStoppedAtOnceInTheMiddleOfAResult) {
  PrivateServer server(dir_);
  ASSERT_TRUE(server.up());
  servers_ = dir_.write("pg-servers", "pg " + server.uri() + "\n");
  Control control(server.uri());
  ASSERT_TRUE(control.ok());
  const std::string app = "quarn-fault-server";
  auto run = std::async(std::launch::async, [&] { return runPg(kLongQuery, app); });
  ASSERT_NE(control.activeBackend(app), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(server.stopAtOnce());
  expectRowsThenLoss(run.get());
}

// The backend killed outright (SIGKILL, no goodbye) while a statement runs: libpq gives
// two messages, the loss and then its failed wait on the closed socket; each prints on a
// line of its own, and the next batch is never sent. A private server, since the others'
// backends are ended too while the server recovers.
TEST_F(FaultPg, BackendKilledMidStatementEachMessageEndsItsLine) {
  PrivateServer server(dir_);
  ASSERT_TRUE(server.up());
  servers_ = dir_.write("pg-servers", "pg " + server.uri() + "\n");
  Control control(server.uri());
  ASSERT_TRUE(control.ok());
  const std::string app = "quarn-fault-kill";
  auto run = std::async(std::launch::async, [&] {
    return runPg("select 1 as a from pg_sleep(30)\ngo\nselect 'never'\ngo\n", app);
  });
  const std::int32_t pid = control.activeBackend(app);
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0) << std::strerror(errno);
  const qtest::ProcResult r = run.get();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "1> 2> Vantrel: the connection to the server was lost: server closed the connection "
            "unexpectedly This probably means the server terminated abnormally before or while "
            "processing the request.\n"
            "invalid socket\n");
}

// A backend that stops answering: the time-out comes, the cancel finds no one to act on
// it, and after a grace period the connection is given up and quarn ends on its own.
TEST_F(FaultPg, BackendPausedUnderTimeOut) {
  Control control;
  ASSERT_TRUE(control.ok());
  const std::string app = "quarn-fault-stop";
  auto run = std::async(std::launch::async, [&] {
    return runPg("select 1 as a from pg_sleep(30)\ngo\nselect 'never'\ngo\n", app, {"-t", "2"});
  });
  const std::int32_t pid = control.activeBackend(app);
  ASSERT_NE(pid, 0);
  if (kill(pid, SIGSTOP) != 0) {
    run.wait();
    GTEST_SKIP() << "cannot stop the server's backend: " << std::strerror(errno);
  }
  const qtest::ProcResult r = run.get();
  kill(pid, SIGCONT);
  control.terminate(pid);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 255);
  // The time-out, the cancelled query's count, then the next batch waits out the grace
  // period behind it and gets the loss.
  EXPECT_EQ(r.out,
            "1> 2> Morvane connection timed out\n"
            "\n"
            "(0 rows affected)\n"
            "1> 2> Vantrel: the connection to the server was lost: the server did not answer "
            "the cancel within 10 seconds\n");
}

}  // namespace
