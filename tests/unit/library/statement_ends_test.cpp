// statement_ends_test.cpp: where the embedded backend ends each statement of a batch. The
// engine decides: each case runs through vt and through a model of the sqlite3 shell
// (lines gathered until sqlite3_complete holds, each chunk prepared statement by
// statement, a chunk's rest dropped at a statement that fails to prepare), and both must
// run the same statements with the same results. Also the offsets the backend reports,
// and compute clauses on engine-split statements.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "batch_text.h"
#include "bytes.h"
#include "front.h"
#include "splitter.h"
#include "vt_fixture.h"
#include <sqlite3.h>

namespace vttest {
namespace {

// What one statement did, as text: "ok", "fail", or its column names and rows.
using Trace = std::vector<std::string>;

std::string rowText(const std::vector<std::optional<std::string>>& cells) {
  std::string out;
  for (const auto& cell : cells) out += (cell ? *cell : std::string("NULL")) + "|";
  return out;
}

// ---- the model: the sqlite3 shell reading the batch -----------------------------------

struct ShellModel {
  sqlite3* db = nullptr;
  Trace trace;
  std::vector<std::string> messages;

  ShellModel() { sqlite3_open(":memory:", &db); }
  ~ShellModel() { sqlite3_close(db); }
  ShellModel(const ShellModel&) = delete;
  ShellModel& operator=(const ShellModel&) = delete;

  void runChunk(const std::string& chunk) {
    const char* at = chunk.c_str();
    while (*at != '\0') {
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, at, -1, &stmt, &tail) != SQLITE_OK) {
        messages.push_back(sqlite3_errmsg(db));
        trace.push_back("fail");
        return;  // the rest of the chunk is dropped
      }
      at = tail;
      if (stmt == nullptr) continue;
      std::string out;
      const int n = sqlite3_column_count(stmt);
      for (int c = 0; c < n; ++c) out += std::string(sqlite3_column_name(stmt, c)) + "|";
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> cells;
        for (int c = 0; c < n; ++c) {
          const unsigned char* text = sqlite3_column_text(stmt, c);
          cells.emplace_back(text == nullptr
                                 ? std::nullopt
                                 : std::optional<std::string>(reinterpret_cast<const char*>(text)));
        }
        out += " " + rowText(cells);
      }
      if (rc != SQLITE_DONE) {
        messages.push_back(sqlite3_errmsg(db));
        trace.push_back("fail");
      } else {
        trace.push_back(n > 0 ? out : "ok");
      }
      sqlite3_finalize(stmt);
    }
  }

  void run(const std::string& text) {
    std::string chunk;
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t end = text.find('\n', from);
      end = end == std::string::npos ? text.size() : end + 1;
      chunk += text.substr(from, end - from);
      from = end;
      if (sqlite3_complete(chunk.c_str()) != 0) {
        runChunk(chunk);
        chunk.clear();
      }
    }
    runChunk(chunk);  // the end of the batch sends what is left
  }
};

// ---- the same batch through vt --------------------------------------------------------

class StatementEndsTest : public VtTest {
 protected:
  // The text of a cell as sqlite3_column_text would give it.
  std::string cellText(const vtcolinfor& col, const std::string& bytes) {
    if (col.coltype == VTCHAR || col.coltype == VTVARCHAR || col.coltype == VTTEXT) return bytes;
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto len = static_cast<std::int32_t>(bytes.size());
    std::string out(static_cast<std::size_t>(vtconvertsize(col.coltype, len)), '\0');
    const std::int32_t got = vtconvert(proc_, col.coltype, src, len, VTCHAR,
                                       reinterpret_cast<unsigned char*>(out.data()), -1);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
  }

  Trace traceOf(const std::vector<StatementRun>& runs) {
    Trace trace;
    for (const StatementRun& st : runs) {
      if (st.result != VTSUCCEED) {
        trace.push_back("fail");
        continue;
      }
      if (st.columns.empty()) {
        trace.push_back("ok");
        continue;
      }
      std::string out;
      for (const vtcolinfor& col : st.columns) out += std::string(col.colname) + "|";
      for (const auto& row : st.rows) {
        std::vector<std::optional<std::string>> cells;
        for (std::size_t c = 0; c < row.size(); ++c)
          cells.push_back(row[c] ? std::optional<std::string>(cellText(st.columns[c], *row[c]))
                                 : std::nullopt);
        out += " " + rowText(cells);
      }
      trace.push_back(out);
    }
    return trace;
  }
};

struct EndsCase {
  const char* name;
  const char* setup;  // run first, on its own, by both
  const char* text;
};

const EndsCase kEndsCases[] = {
    {"strings", "", "select 'a;b';\nselect 'it''s;', ';'"},
    {"quoted names",
     "create table q (\"a;b\" int, [c;d] int, `e;f` int); insert into q values (1, 2, 3);",
     "select \"a;b\" from q; select [c;d], `e;f` from q"},
    {"line comment", "", "select 1 -- no end; here\n; select 2 -- ;\n"},
    {"block comment", "", "select /* ; */ 1; select 2 /* ;\n; */ ; select 3"},
    {"trigger body", "create table t (a int); create table log (a int);",
     "create trigger tr after insert on t begin insert into log values (new.a); "
     "update log set a = case when a > 1 then a * 10 end; end; insert into t values (2);\n"
     "select a from log"},
    {"parameter $ holding ;", "", "select $a(x;y); select 2"},
    {"parameter @ holding ;", "", "select @a(x;y); select 2"},
    {"parameter : holding ;", "", "select :a(x;y); select 2"},
    {"parameter # holding ;", "", "select #a(x;y); select 2"},
    {"parameter with :: and a quote", "", "select $a::b(';); select 'x'"},
    {"empty statements", "", "select 1;;; ;\nselect 2;"},
    {"failure drops the rest of its line", "create table c (a int); insert into c values (1);",
     "select * from missing; delete from c;\nselect count(*) from c"},
    {"failure over two lines, the third runs", "create table c (a int); insert into c values (1);",
     "select * from\nmissing;\ndelete from c;\nselect count(*) from c"},
    {"failure in a trigger body takes its whole text",
     "create table c (a int); insert into c values (1);",
     "create trigger tr after insert on nosuch begin delete from c;\nend; delete from c;\n"
     "select count(*) from c"},
    {"unterminated string takes the rest", "create table c (a int); insert into c values (1);",
     "select 'abc;\ndelete from c;\n"},
    {"parameter token cut at a line end", "", "select $a(x;\ny) from z;\nselect 5"},
};

TEST_F(StatementEndsTest, EachTextRunsTheStatementsTheEngineFinds) {
  for (const EndsCase& c : kEndsCases) {
    SCOPED_TRACE(c.name);
    ShellModel model;
    model.run(c.setup);
    model.trace.clear();
    model.messages.clear();
    model.run(c.text);

    vtprocess* proc = open("mem");
    ASSERT_NE(proc, nullptr);
    if (*c.setup != '\0') run(proc, c.setup);
    reports().clear();
    const Trace got = traceOf(run(proc, c.text));
    EXPECT_EQ(got, model.trace);
    // The engine's messages; the context lines after them (numbered 0) are the front's.
    std::vector<std::string> engine;
    for (const Report& r : reports())
      if (!r.isError && r.number != 0) engine.push_back(r.text);
    EXPECT_EQ(engine, model.messages);
  }
}

TEST_F(StatementEndsTest, ParameterHoldingSemicolonsRunsNothingElse) {
  run("create table canary (a int); insert into canary values (1), (2);");
  const std::vector<StatementRun> got = run("select $a(x;delete/**/from/**/canary;) as v");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].rows.size(), 1u);
  EXPECT_EQ(got[0].rows[0][0], std::nullopt);
  EXPECT_STREQ(got[0].columns[0].colname, "v");
  const std::vector<StatementRun> left = run("select count(*) from canary");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rows[0][0], qtest::raw<std::int32_t>(2));
  EXPECT_TRUE(reports().empty());
}

TEST_F(StatementEndsTest, ComputeClausesGoWithTheEngineStatementThatBeginsInTheirStatement) {
  run("create table t (a int); insert into t values (1), (2), (3);");
  // The clauses are blanked out of the engine's text; the lines and the statement after
  // them stay, and each statement gets its own clauses.
  vtcmd(proc_, "select a from t compute sum(a)\n;\nselect 'after' as x compute count(x)");
  ASSERT_EQ(vtsqlsend(proc_), VTSUCCEED);
  ASSERT_TRUE(waitReady(proc_));
  vtsqlok(proc_);
  for (const int regularRows : {3, 1}) {
    ASSERT_EQ(vtresults(proc_), VTSUCCEED);
    int regular = 0, computed = 0;
    for (int r; (r = vtnextrow(proc_)) != VTNOMOREROWS;) {
      ASSERT_NE(r, VTFAIL);
      (r == VTREGROW ? regular : computed) += 1;
    }
    EXPECT_EQ(regular, regularRows);
    EXPECT_EQ(computed, 1);
  }
  EXPECT_EQ(vtresults(proc_), VTNOMORERESULTS);
  EXPECT_TRUE(reports().empty());
  // Malformed clauses: the statement is found but not run, and fails with the layer's
  // message; the next statement on the same line runs.
  const std::vector<StatementRun> got = run("select a from t compute nosuch(a); select 7 as seven");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].result, VTFAIL);
  EXPECT_EQ(got[1].result, VTSUCCEED);
  ASSERT_EQ(got[1].rows.size(), 1u);
  ASSERT_EQ(messageTexts().size(), 1u);
}

// The backend itself: each statement's offset in the command text, and its index among
// the scanner's statements (the one its first byte lies in).
TEST(SqliteBackendOffsets, EachStatementKnowsWhereItBegins) {
  struct NullSink final : vtlib::Sink {
    void message(const vtlib::Message&) override {}
    void error(int, int, int, const char*, const char*) override {}
  } sink;
  vtconnection c;  // the front's record: the batch is cut through its recut and compute
  vtlib::OpenParams params;
  params.target = "sqlite::memory:";
  c.backend = vtlib::kSqliteBackend.open(params, sink);
  ASSERT_TRUE(c.backend);
  vtlib::Connection* conn = c.backend.get();
  const std::string text = "select 1;\n  -- note\n  select $a(;) , 2;\nselect 3";
  vtlib::Batch batch;
  ASSERT_FALSE(vtlib::buildBatch(text, *conn, *conn, c.recut, c.compute, batch));
  EXPECT_EQ(batch.text, text);
  ASSERT_EQ(batch.places.size(), 4u);  // the scanner cuts inside "$a(;)"
  ASSERT_TRUE(conn->send(std::move(batch), sink));
  std::vector<std::pair<int, std::size_t>> seen;
  for (int guard = 0; guard < 100000; ++guard) {
    const vtlib::Step step = conn->step(sink);
    if (step == vtlib::Step::kBatchEnd) break;
    if (step == vtlib::Step::kColumns)
      seen.emplace_back(conn->statementIndex(), conn->statementOffset());
    if (step == vtlib::Step::kPending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<std::pair<int, std::size_t>> want = {
      {0, 0}, {1, text.find("select $a")}, {3, text.find("select 3")}};
  EXPECT_EQ(seen, want);
}

// The library's completeness scan proposes the same line ends as sqlite3_complete.
TEST(CompleteLineEnds, AgreeWithTheEngine) {
  const char* kTexts[] = {
      "select 1;\nselect 2\n;\n",
      "select 'a;\nb';\n-- c;\n/* x\n; */ select 3; -- end\n",
      "create trigger t after insert on x begin\nselect 1;\nend;\nselect 2;\n",
      "explain create trigger t after insert on x begin select 1; end;\n",
      "select [a;\nb], `c;\nd`, \"e;\nf\";\n",
      "select $a(x;y);\n#b(;) ;\n",
      "select 1; /* open\n",
      "case when 1 then 2 end;\n;\n",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    const std::string s = text;
    std::vector<std::size_t> engine, scanner;
    for (std::size_t end = s.find('\n'); end != std::string::npos; end = s.find('\n', end + 1))
      if (sqlite3_complete(s.substr(0, end + 1).c_str()) != 0) engine.push_back(end + 1);
    for (std::size_t at = vtlib::nextCompleteLineEnd(s, 0, 0); at != std::string::npos;
         at = vtlib::nextCompleteLineEnd(s, 0, at))
      scanner.push_back(at);
    EXPECT_EQ(scanner, engine);
  }
}

}  // namespace
}  // namespace vttest
