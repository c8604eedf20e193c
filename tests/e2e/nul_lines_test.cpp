// nul_lines_test.cpp: a line holding a NUL byte, through the real binary on both
// backends (an embedded database file, and the PostgreSQL test server when it is there):
// its batch is never sent, not even the lines after it; the terminator discards it, a
// clean batch after it runs; under -b the script ends with status 1. A `:r` file holding
// one adds none of its lines, and COPY data holding one load nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/library/pg_test_env.h"
#include "proc.h"

namespace {

const std::string kNul(1, '\0');

const char kDiscarded[] =
    "quarn: the batch was discarded, not sent: a line of it held a NUL byte\n";

// "quarn: <place>: the line holds a NUL byte; its batch will not be sent\n".
std::string refusedLine(const std::string& place) {
  return "quarn: " + place + ": the line holds a NUL byte; its batch will not be sent\n";
}

enum class Backend { kEmbedded, kPostgres };

class NulLines : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kPostgres) PG_TEST_REQUIRE_SERVER();
    table_ = "nul_orders_" + std::to_string(getpid());
    servers_ = dir_.write("nul-servers", "db " + target() + "\n");
    qtest::ProcResult r =
        run("drop table if exists nul_orders\ngo\n"
            "create table nul_orders (id int)\ngo\n"
            "insert into nul_orders values (1), (2), (3)\ngo\n",
            {"-b"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  std::string target() const {
    if (GetParam() == Backend::kEmbedded) return "sqlite:" + dir_.path() + "/orders.db";
    return pgtest::serverUri();
  }

  void TearDown() override {
    if (!table_.empty()) run("drop table if exists nul_orders\ngo\n");
  }

  // Every input and file names the table nul_orders; each test has a table of its own
  // (tests run at once on one server), and the name is changed to it here.
  std::string ownTable(std::string text) const {
    const std::string name = "nul_orders";
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), table_);
      at += table_.size();
    }
    return text;
  }

  void write(const std::string& name, const std::string& content) {
    dir_.write(name, ownTable(content));
  }

  qtest::ProcResult run(const std::string& input, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"-S", "db", "-P", ""};
    if (GetParam() == Backend::kPostgres) {
      args.insert(args.end(), {"-U", pgtest::envOr("QUARN_TEST_PG_USER")});
    }
    args.insert(args.end(), more.begin(), more.end());
    qtest::ProcOptions o;
    o.input = ownTable(input);
    o.env = qtest::hermeticEnv(dir_);
    o.env["QUARN_SERVERS"] = servers_;
    o.unsetEnv = {"PGPASSWORD", "PGUSER",    "PGHOST",   "PGPORT",
                  "PGDATABASE", "PGSERVICE", "PGOPTIONS"};
    o.cwd = dir_.path();
    o.timeoutSeconds = 30;
    return qtest::runQuarn(args, o);
  }

  // The ids left in nul_orders, in order: "1 2 3".
  std::string ids() {
    qtest::ProcResult r = run("select id from nul_orders order by id\ngo\n", {"-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    return numberLines(r.out);
  }

  // The lines of `out` that hold a number and nothing else, joined by blanks.
  static std::string numberLines(const std::string& out) {
    std::string found;
    std::size_t from = 0;
    while (from < out.size()) {
      std::size_t end = out.find('\n', from);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(from, end - from);
      from = end + 1;
      const std::size_t a = line.find_first_not_of(' ');
      if (a == std::string::npos) continue;
      const std::size_t b = line.find_last_not_of(' ');
      bool digits = true;
      for (std::size_t i = a; i <= b; ++i) digits = digits && std::isdigit(line[i]) != 0;
      if (!digits) continue;
      if (!found.empty()) found += ' ';
      found += line.substr(a, b - a + 1);
    }
    return found;
  }

  qtest::TempDir dir_;
  std::string servers_;
  std::string table_;
};

// The line that would have limited the delete holds a NUL byte: nothing of the batch is
// sent, on standard input and from an -i file (named as given), and under -b the script
// ends at the terminator with status 1.
TEST_P(NulLines, LineWithANulByteSendsNothingOfItsBatch) {
  const std::string script = "delete from nul_orders\nwhere id = 2 -- checked" + kNul + "\ngo\n";
  write("nul.sql", script + "select 1\ngo\n");
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string place;
  };
  for (const Case& c : std::vector<Case>{
           {"standard input", script + "select 1\ngo\n", {"-b"}, "<stdin>:2"},
           {"-i file", "", {"-b", "-i", "nul.sql"}, "nul.sql:2"},
       }) {
    SCOPED_TRACE(c.name);
    qtest::ProcResult r = run(c.input, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1> 2> 3> ");
    EXPECT_EQ(r.err, refusedLine(c.place) + kDiscarded);
    EXPECT_EQ(ids(), "1 2 3");
  }
}

// Without -b the session goes on: the lines after the refused one belong to its batch and
// go with it at the terminator (they do not make a batch of their own), and the next,
// clean batch runs. A second NUL line in the same batch is not reported again.
TEST_P(NulLines, CleanBatchAfterADiscardedOneRuns) {
  qtest::ProcResult r = run("select 7;\nx" + kNul + "y\ndelete from nul_orders\nz" + kNul +
                            "\ngo\ndelete from nul_orders where id = 2\ngo\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1> 2> 3> 4> 5> 1> 2> (1 row affected)\n1> ");
  EXPECT_EQ(r.err, refusedLine("<stdin>:2") + kDiscarded);
  EXPECT_EQ(ids(), "1 3");
}

// The input ends while the batch is refused: one line says the batch was discarded, not
// that lines are waiting for a terminator; -b makes the status 1.
TEST_P(NulLines, EndOfInputInARefusedBatch) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "-b" : "without -b");
    qtest::ProcResult r = run("delete from nul_orders\nwhere id = 2" + kNul + "\nselect 1\n",
                              stop ? std::vector<std::string>{"-b"} : std::vector<std::string>{});
    EXPECT_EQ(r.status, stop ? 1 : 0);
    EXPECT_EQ(r.err, refusedLine("<stdin>:2") +
                         "quarn: end of input: the batch was discarded, not sent: a line of it "
                         "held a NUL byte\n");
  }
  EXPECT_EQ(ids(), "1 2 3");
}

// A :r file holding a NUL byte adds none of its lines: the batch stays as it was and
// runs at its terminator; under -b the script ends at the :r with status 1.
TEST_P(NulLines, ReadFileWithANulByteAddsNoLine) {
  write("inc.sql", "delete from nul_orders\nwhere id = 2" + kNul + "\n");
  const std::string refused =
      "quarn: inc.sql:2: the line holds a NUL byte; no line of the file was taken\n";
  qtest::ProcResult r = run("select 5 as a;\n:r inc.sql\ngo\n", {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(numberLines(r.out), "5") << r.out;
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(ids(), "1 2 3");

  r = run("select 5 as a;\n:r inc.sql\ngo\n", {"-n", "-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(ids(), "1 2 3");
}

INSTANTIATE_TEST_SUITE_P(Backends, NulLines,
                         ::testing::Values(Backend::kEmbedded, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                           return param.param == Backend::kEmbedded ? "Embedded" : "Postgres";
                         });

// COPY data with a NUL byte in a row: the batch holding the COPY is not sent, so the COPY
// loads none of its rows (the row is not dropped from it); a clean COPY after it loads.
// The data's end line holding one leaves the rest of the input in the data, up to its end.
class NulCopy : public NulLines {};

TEST_P(NulCopy, CopyDataWithANulByteLoadsNothing) {
  const std::string copy = "copy nul_orders from stdin;\n4\n5" + kNul + "\n6\n\\.\ngo\n";
  qtest::ProcResult r = run(copy + "copy nul_orders from stdin;\n7\n\\.\ngo\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, refusedLine("<stdin>:3") + kDiscarded);
  EXPECT_EQ(ids(), "1 2 3 7");

  r = run(copy + "select 1\ngo\n", {"-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusedLine("<stdin>:3") + kDiscarded);
  EXPECT_EQ(ids(), "1 2 3 7");

  r = run("copy nul_orders from stdin;\n8\n\\." + kNul + "\ngo\nselect 1\ngo\n", {"-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusedLine("<stdin>:3") +
                       "quarn: end of input: the batch was discarded, not sent: a line of it "
                       "held a NUL byte\n");
  EXPECT_EQ(ids(), "1 2 3 7");
}

INSTANTIATE_TEST_SUITE_P(Backends, NulCopy, ::testing::Values(Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>&) { return "Postgres"; });

// Writes `content` into the FIFO `path` once a reader has opened it (within 20 s).
void feedFifo(const std::string& path, const std::string& content) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int fd = -1;
  while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd < 0) return;
  // Less than a pipe holds: one write takes it all.
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

// A :r file that cannot be rewound (a FIFO) is checked from memory: its lines are taken
// as they came, or with a NUL byte in one of them, none is.
TEST(NulReadPipe, FileThatCannotBeRewoundIsTakenWholeOrNotAtAll) {
  qtest::TempDir dir;
  const std::string fifo = dir.path() + "/pipe.sql";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string content, out, err;
  };
  for (const Case& c : std::vector<Case>{
           {"clean", "select 1\n\nselect 2",
            "1> 2> 5> 1> select 0\n2> select 1\n3> \n4> select 2\n5> ",
            "quarn: end of input: the last 4 lines were not sent (no \"go\" line)\n"},
           {"NUL byte in line 2", "select 1\nx" + kNul + "y\nselect 2\n",
            "1> 2> 2> 1> select 0\n2> ",
            "quarn: pipe.sql:2: the line holds a NUL byte; no line of the file was taken\n"
            "quarn: end of input: the last line was not sent (no \"go\" line)\n"},
       }) {
    SCOPED_TRACE(c.name);
    std::thread writer(feedFifo, fifo, c.content);
    qtest::ProcOptions o;
    o.input = "select 0\n:r pipe.sql\ned\n";
    o.env = qtest::hermeticEnv(dir);
    o.env["EDITOR"] = "true";
    o.cwd = dir.path();
    o.timeoutSeconds = 20;
    qtest::ProcResult r = qtest::runQuarn({"-P", ""}, o);
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
