// failure_report_test.cpp: what the vt front makes of a failing statement, over the
// scripted fake backend: the message, the context lines of its position (the batch line
// with the script line it came from, or the engine's own query) and its notes, each a
// message numbered 0 of the message's level; and the batch stop option, under which the
// statements after a failure are never sent and vtunsent counts them, on the fake and
// on the embedded database.
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "fake_backend.h"
#include "vt_fixture.h"

namespace vttest {
namespace {

using fakebackend::FakeStatement;

FakeStatement ok() { return FakeStatement{}; }

FakeStatement failing(vtlib::Message msg) {
  FakeStatement st;
  st.ok = false;
  st.messages = {std::move(msg)};
  return st;
}

vtlib::Message message(const char* text, std::int16_t level = 16) {
  vtlib::Message m;
  m.number = 4711;
  m.state = 3;
  m.level = level;
  m.text = text;
  return m;
}

class FailureReportTest : public VtTest {
 protected:
  void SetUp() override {
    scope_.emplace();
    VtTest::SetUp();
  }
  void TearDown() override {
    VtTest::TearDown();
    scope_.reset();
  }
  const char* server() const override { return "fake"; }
  std::string extraServers() const override { return "fake fake:server\n"; }
  fakebackend::FakeServer& fake() { return scope_->server(); }

  // Put `lines` into the command text, each with its origin (null name: typed).
  struct Line {
    const char* text;
    const char* name;
    std::int32_t scriptLine;
  };
  void fill(const std::vector<Line>& lines) {
    vtfreebuf(proc_);
    for (const Line& l : lines) {
      ASSERT_EQ(vtcmdorigin(proc_, l.name, l.scriptLine), VTSUCCEED);
      ASSERT_EQ(vtcmd(proc_, (std::string(l.text) + "\n").c_str()), VTSUCCEED);
    }
  }
  // Send the text and read every result; the vtresults codes, in order.
  std::vector<int> sendAndRead() {
    std::vector<int> codes;
    EXPECT_EQ(vtsqlsend(proc_), VTSUCCEED);
    vtsqlok(proc_);
    for (int rc = vtresults(proc_); rc != VTNOMORERESULTS; rc = vtresults(proc_)) {
      codes.push_back(rc);
      while (vtnextrow(proc_) == VTREGROW) {
      }
    }
    return codes;
  }
  // The messages received, as "number/level/state:text".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Report& r : reports())
      if (!r.isError)
        out.push_back(std::to_string(r.number) + "/" + std::to_string(r.level) + "/" +
                      std::to_string(r.state) + ":" + r.text);
    return out;
  }

  std::optional<fakebackend::FakeBackendScope> scope_;
};

TEST_F(FailureReportTest, MessageThenContextLinesThenNotes) {
  vtlib::Message m = message("no such column: nme");
  m.statement = 1;
  m.position = 9;  // "nme" in statement 1, "select\n  nme ..."
  m.notes = {"DETAIL: it is not there", "HINT: one\ntwo"};
  fill({{"select 1;", nullptr, 0}, {"select", "file.sql", 56}, {"  nme from t", "file.sql", 57}});
  fake().answers.push_back({ok(), failing(m)});
  EXPECT_EQ(sendAndRead(), (std::vector<int>{VTSUCCEED, VTFAIL}));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "4711/16/3:no such column: nme",
                            "0/16/3:LINE 3 (file.sql:57):   nme from t",
                            "0/16/3:" + std::string(24, ' ') + "^",
                            "0/16/3:DETAIL: it is not there",
                            "0/16/3:HINT: one",
                            "0/16/3:two",
                        }));
}

TEST_F(FailureReportTest, ContextOfATypedLineAndOfTheEnginesOwnQuery) {
  vtlib::Message typed = message("near \"x\": syntax error", 10);
  typed.statement = 0;
  typed.position = 7;
  vtlib::Message internal = message("column \"q\" does not exist");
  internal.position = 7;
  internal.statement = 0;
  internal.internalQuery = "select\nfrom q where q > 1";
  vtlib::Message outside = message("somewhere else");
  outside.statement = 0;
  outside.position = 500;  // past the text: no context
  fill({{"select x", nullptr, 0}});
  fake().answers.push_back({failing(typed)});
  fake().answers.push_back({failing(internal)});
  fake().answers.push_back({failing(outside)});
  for (int i = 0; i < 3; ++i) sendAndRead();
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "4711/10/3:near \"x\": syntax error",
                            "0/10/3:LINE 1: select x",
                            "0/10/3:" + std::string(15, ' ') + "^",
                            "4711/16/3:column \"q\" does not exist",
                            "0/16/3:QUERY: from q where q > 1",
                            "0/16/3:       ^",
                            "4711/16/3:somewhere else",
                        }));
}

TEST_F(FailureReportTest, OriginsStartAgainWithTheNextText) {
  vtlib::Message m = message("bad");
  m.statement = 0;
  m.position = 0;
  fill({{"bad", "a.sql", 3}});
  fake().answers.push_back({failing(m)});
  sendAndRead();
  // After the sending, the next line begins a new text: the old origin is gone.
  ASSERT_EQ(vtcmdorigin(proc_, nullptr, 0), VTSUCCEED);
  ASSERT_EQ(vtcmd(proc_, "bad\n"), VTSUCCEED);
  fake().answers.push_back({failing(m)});
  sendAndRead();
  const std::vector<std::string> got = messages();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1], "0/16/3:LINE 1 (a.sql:3): bad");
  EXPECT_EQ(got[4], "0/16/3:LINE 1: bad");
}

TEST_F(FailureReportTest, EveryStatementRunsWithoutTheBatchStop) {
  fill({{"a; b; c", nullptr, 0}});
  fake().answers.push_back({ok(), failing(message("b failed")), ok()});
  EXPECT_EQ(sendAndRead(), (std::vector<int>{VTSUCCEED, VTFAIL, VTSUCCEED}));
  EXPECT_EQ(fake().batches, (std::vector<std::vector<std::string>>{{"a;", "b;", "c"}}));
  EXPECT_EQ(vtunsent(proc_), 0);
}

// A statement goes with the ';' that ends it and the blanks before it (a line comment
// before the ';' included); its compute clause leaves blanks, line ends kept, so that an
// offset into what the engine got is still one into the text.
TEST_F(FailureReportTest, StatementsGoWithTheirSemicolonAndComputeClausesAsBlanks) {
  fill({{"select x compute sum(x)\n ; b -- c", nullptr, 0}, {";c", nullptr, 0}});
  fake().answers.push_back({ok(), ok(), ok()});
  sendAndRead();
  EXPECT_EQ(fake().batches, (std::vector<std::vector<std::string>>{
                                {"select x " + std::string(14, ' ') + "\n ;", "b -- c\n;", "c"}}));
}

TEST_F(FailureReportTest, BatchStopSendsNothingAfterTheFirstFailure) {
  struct Case {
    const char* name;
    FakeStatement second;
  } cases[] = {
      {"a failed statement", failing(message("b failed"))},
      {"a level-11 message",
       [] {
         FakeStatement st;
         st.messages = {message("b complained", 11)};
         return st;
       }()},
  };
  ASSERT_EQ(vtsetopt(proc_, VTOPT_BATCHSTOP, "1"), VTSUCCEED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().batches.clear();
    fill({{"a;", nullptr, 0}, {"b; c;", nullptr, 0}, {"d", nullptr, 0}});
    fake().answers.push_back({ok()});
    fake().answers.push_back({c.second});
    std::vector<int> codes = sendAndRead();
    EXPECT_EQ(codes.size(), 2u);
    EXPECT_EQ(fake().batches, (std::vector<std::vector<std::string>>{{"a;"}, {"b;"}}));
    EXPECT_EQ(vtunsent(proc_), 2);
  }
  // A level-10 message is no failure; and every statement runs when nothing fails.
  fake().batches.clear();
  fill({{"a; b", nullptr, 0}});
  FakeStatement warned;
  warned.messages = {message("careful", 10)};
  fake().answers.push_back({warned});
  fake().answers.push_back({ok()});
  EXPECT_EQ(sendAndRead(), (std::vector<int>{VTSUCCEED, VTSUCCEED}));
  EXPECT_EQ(fake().batches, (std::vector<std::vector<std::string>>{{"a;"}, {"b"}}));
  EXPECT_EQ(vtunsent(proc_), 0);
}

TEST_F(FailureReportTest, BatchStopPlacesPositionsInTheWholeBatch) {
  ASSERT_EQ(vtsetopt(proc_, VTOPT_BATCHSTOP, "1"), VTSUCCEED);
  vtlib::Message m = message("no such column: nme");
  m.statement = 0;  // the connection runs one statement at a time
  m.position = 7;
  fill({{"select 1;", nullptr, 0}, {"select nme", "s.sql", 2}});
  fake().answers.push_back({ok()});
  fake().answers.push_back({failing(m)});
  sendAndRead();
  const std::vector<std::string> got = messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "0/16/3:LINE 2 (s.sql:2): select nme");
  EXPECT_EQ(got[2], "0/16/3:" + std::string(25, ' ') + "^");
}

TEST_F(FailureReportTest, BatchStopCountsWhatACancelLeftUnsent) {
  ASSERT_EQ(vtsetopt(proc_, VTOPT_BATCHSTOP, "1"), VTSUCCEED);
  fill({{"a; b; c", nullptr, 0}});
  FakeStatement slow;
  slow.delayMs = 60000;
  fake().answers.push_back({slow});
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  EXPECT_EQ(vtcancel(proc_), VTSUCCEED);
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_EQ(vtunsent(proc_), 2);
  // The option is off again: the whole batch goes at once.
  ASSERT_EQ(vtsetopt(proc_, VTOPT_BATCHSTOP, "0"), VTSUCCEED);
  fake().batches.clear();
  sendAndRead();
  EXPECT_EQ(fake().batches, (std::vector<std::vector<std::string>>{{"a;", "b;", "c"}}));
  EXPECT_EQ(vtunsent(proc_), 0);
}

// The embedded database, whose engine finds its statements' ends itself, runs a batch
// under the stop in lockstep: its own ends stay, and nothing after a failure runs even
// though its worker would otherwise run ahead of the reader.
using EmbeddedBatchStopTest = VtTest;

TEST_F(EmbeddedBatchStopTest, EnginesOwnEndsAndNothingAfterTheFailure) {
  run("create table c (a int)");
  ASSERT_EQ(vtsetopt(proc_, VTOPT_BATCHSTOP, "1"), VTSUCCEED);
  // The failure comes first, so a worker that ran ahead would have run the insert long
  // before the front read the failure.
  std::vector<StatementRun> got = run("select * from nosuch;\ninsert into c values (1)");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, VTFAIL);
  EXPECT_EQ(vtunsent(proc_), 1);
  // The scanner cuts inside "$a(x;y)": four statements to it, three to the engine.
  got =
      run("select $a(x;y) as v; insert into c values (2); select * from nosuch;\n"
          "insert into c values (3)");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].result, VTSUCCEED);
  EXPECT_EQ(got[0].rows.size(), 1u);
  EXPECT_EQ(got[1].result, VTSUCCEED);
  EXPECT_EQ(got[2].result, VTFAIL);
  EXPECT_EQ(vtunsent(proc_), 1);
  // Only the insert before the failure ran; a batch without a failure runs whole.
  const std::vector<StatementRun> count = run("select sum(a) from c; select 2");
  ASSERT_EQ(count.size(), 2u);
  ASSERT_EQ(count[0].rows.size(), 1u);
  EXPECT_EQ(count[0].rows[0][0], qtest::raw<std::int32_t>(2));
  EXPECT_EQ(vtunsent(proc_), 0);
}

}  // namespace
}  // namespace vttest
