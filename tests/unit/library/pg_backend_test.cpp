// pg_backend_test.cpp: the PostgreSQL backend driven through its Connection interface
// against the throwaway test server: batches and counts, a failing statement, the
// types, notices (as they arrive, and among rows read ahead), read-ahead sizing and its
// byte cap, money beyond the library's form, COPY both ways, notifications, cancel, a
// killed connection and the login (passwords, and time-outs met through a relay that holds
// the server's answers back).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "backend_kit.h"
#include "pg/pg_messages.h"
#include "pg_test_env.h"
#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

using vtlib::Step;

// Records what the backend reports, into a transcript shared with the driver.
class RecSink final : public vtlib::Sink {
 public:
  explicit RecSink(std::string& log) : log_(log) {}
  // msg(number,level,text) with "|note" for each note and "@statement:position" (or
  // "@query:position") for a position.
  void message(const vtlib::Message& m) override {
    log_ += "msg(" + std::to_string(m.number) + "," + std::to_string(m.level) + "," + m.text;
    for (const std::string& note : m.notes) log_ += "|" + note;
    if (m.position >= 0)
      log_ += "@" + (m.internalQuery.empty() ? std::to_string(m.statement) : m.internalQuery) +
              ":" + std::to_string(m.position);
    log_ += ") ";
  }
  void error(int, int vterr, int, const char* text, const char*) override {
    errors.push_back(vterr);
    texts.push_back(text != nullptr ? text : "");
    log_ += "err(" + std::to_string(vterr) + ") ";
  }
  void notification(const vtlib::Notification& n) override {
    log_ += "note(" + n.channel + "," + n.payload + (n.pid > 0 ? ",pid" : ",nopid") + ") ";
  }
  std::vector<int> errors;
  std::vector<std::string> texts;

 private:
  std::string& log_;
};

// A cell as text: numbers decoded, binary values in hex, NULL as "NULL" (no data) and an
// empty value as "''" (data length 0 with data).
std::string cellText(int type, const vtrowinfor& c) {
  if (c.vtdatalen == 0) return c.vtdataptr == nullptr ? "NULL" : "''";
  const unsigned char* p = c.vtdataptr;
  auto as = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (type) {
    case VTSMALLINT:
      return std::to_string(as(std::int16_t{}));
    case VTINT:
      return std::to_string(as(std::int32_t{}));
    case VTINTN:
      return std::to_string(as(std::int64_t{}));
    case VTMONEY:
      return std::to_string(as(std::int64_t{}));
    case VTREAL: {
      char b[32];
      std::snprintf(b, sizeof b, "%g", static_cast<double>(as(float{})));
      return b;
    }
    case VTFLOAT: {
      char b[32];
      std::snprintf(b, sizeof b, "%g", as(double{}));
      return b;
    }
    case VTBIT:
      return std::to_string(p[0]);
    case VTVARBINARY: {
      std::string hex;
      char b[3];
      for (int i = 0; i < c.vtdatalen; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        hex += b;
      }
      return hex;
    }
    default:
      return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(c.vtdatalen));
  }
}

struct Session {
  std::unique_ptr<vtlib::Connection> conn;
  std::string log;
  RecSink sink{log};
};

vtlib::OpenParams paramsFor(const std::string& uri) {
  vtlib::OpenParams p;
  p.target = uri;
  p.appName = "PC Client";
  p.loginTimeout = 10;
  return p;
}

// A wait this long for one event means the backend is stuck (a lost wake-up), not slow:
// the read-ahead of 64 MiB under ThreadSanitizer on a loaded machine took 16 s.
constexpr int kStuckMs = 60000;

// Step through the running batch to its end. The transcript lists columns, rows (or,
// without `showRows`, their number), statement ends, messages and errors. A wait of
// more than kStuckMs for the readiness descriptor ends it with "STUCK", and so does a
// backend that keeps answering kPending though its descriptor is readable.
std::string drain(Session& s, bool showRows = true, int stopAfterRows = -1) {
  long rows = 0;
  long pendings = 0;  // in a row
  for (;;) {
    Step st = s.conn->step(s.sink);
    pendings = st == Step::kPending ? pendings + 1 : 0;
    switch (st) {
      case Step::kPending: {
        pollfd pfd{s.conn->readyFd(), POLLIN, 0};
        if (pendings > 100000 || (poll(&pfd, 1, kStuckMs) <= 0 && !s.conn->ready()))
          return s.log + "STUCK";
        break;
      }
      case Step::kColumns: {
        s.log += "cols(";
        for (const auto& c : s.conn->columns())
          s.log += c.name + ":" + std::to_string(c.type) + ":" + std::to_string(c.length) + ",";
        s.log.back() = ')';
        s.log += " ";
        rows = 0;
        break;
      }
      case Step::kRow: {
        ++rows;
        if (showRows) {
          s.log += "row(";
          const auto& cols = s.conn->columns();
          for (std::size_t i = 0; i < cols.size(); ++i)
            s.log += (i ? "|" : "") + cellText(cols[i].type, s.conn->cells()[i]);
          s.log += ") ";
        }
        if (rows == stopAfterRows) return s.log;
        break;
      }
      case Step::kStatementEnd: {
        vtlib::Outcome o = s.conn->outcome();
        if (!showRows) s.log += "rows=" + std::to_string(rows) + " ";
        s.log += "end#" + std::to_string(s.conn->statementIndex()) + (o.ok ? "(ok" : "(fail");
        if (o.hasCount) s.log += ",count=" + std::to_string(o.count);
        s.log += ") ";
        break;
      }
      case Step::kCopyData:
        s.log += "copy(" + std::string(s.conn->copyData()) + ") ";
        break;
      case Step::kBatchEnd:
        return s.log + "batch";
      case Step::kCompute:
        s.log += "compute? ";
        break;
    }
  }
}

class PgBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    s.conn = vtlib::kPgBackend.open(paramsFor(pgtest::serverUri()), s.sink);
    ASSERT_NE(s.conn, nullptr) << s.log;
  }
  std::string run(std::vector<std::string> stmts, bool showRows = true) {
    s.log.clear();
    if (!s.conn->send(vtlib::Batch{std::move(stmts)}, s.sink)) return s.log + "SEND FAILED";
    return drain(s, showRows);
  }
  Session s;
};

// libpq's error texts: a message per line, its continuation lines (tab first) joined.
TEST(PgMessageLines, EachMessageOnALineOfItsOwn) {
  const struct {
    const char* text;
    std::string lines;
  } cases[] = {
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
       "abnormally\n\tbefore or while processing the request.\ninvalid socket\n",
       "server closed the connection unexpectedly This probably means the server terminated "
       "abnormally before or while processing the request.\ninvalid socket"},
      {"connection to server at \"a\" failed: refused\nconnection to server at \"b\" failed: "
       "timeout\n",
       "connection to server at \"a\" failed: refused\nconnection to server at \"b\" failed: "
       "timeout"},
      {"no line end  at   all", "no line end at all"},
      {"\n\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pgMessageLines(c.text), c.lines);
  }
  EXPECT_EQ(pgMessageLines(nullptr), "");
}

TEST_F(PgBackend, BatchOfDdlDmlAndQueriesInOrder) {
  EXPECT_EQ(run({"create temp table t (id int, name varchar(10))",
                 "insert into t values (1, 'a'), (2, '')", "select id, name from t order by id",
                 "update t set name = 'z' where id = 2", "select id from t where id > 5",
                 "delete from t", "drop table t"}),
            "end#0(ok) end#1(ok,count=2) cols(id:56:4,name:39:10) row(1|a) row(2|'') end#2(ok) "
            "end#3(ok,count=1) cols(id:56:4) end#4(ok) end#5(ok,count=2) end#6(ok) batch");
  // The same connection takes the next batch, and a statement that ends in a comment.
  EXPECT_EQ(run({"select 'x' as a -- trailing comment"}), "cols(a:39:1) row(x) end#0(ok) batch");
}

TEST_F(PgBackend, FailingStatementDoesNotStopTheBatch) {
  EXPECT_EQ(run({"select 1 as a", "select 1/0", "select 2 as b"}),
            "cols(a:56:4) row(1) end#0(ok) msg(122012,16,division by zero) end#1(fail) "
            "cols(b:56:4) row(2) end#2(ok) batch");
  // A failure inside the rows of a result set, after rows were delivered.
  EXPECT_EQ(run({"select 10 / (2 - g) as q from generate_series(1, 3) g"}),
            "cols(q:56:4) row(10) msg(122012,16,division by zero) end#0(fail) batch");
  EXPECT_EQ(run({"select * from no_such_table"}),
            "msg(" + std::to_string(pgMessageNumber("42P01")) +
                ",16,relation \"no_such_table\" does not exist@0:14) end#0(fail) batch");
}

TEST_F(PgBackend, PositionsDetailHintAndContextOfAnError) {
  const std::string undefinedColumn = std::to_string(pgMessageNumber("42703"));
  // The position counts characters: "é" takes two bytes.
  EXPECT_EQ(run({"create temp table texts (id int, name text)", "select 'é',\n  nme from texts"}),
            "end#0(ok) msg(" + undefinedColumn +
                ",16,column \"nme\" does not exist|HINT: Perhaps you meant to reference the "
                "column \"texts.name\".@1:15) end#1(fail) batch");
  EXPECT_EQ(run({"create temp table u (k int primary key)", "insert into u values (1), (1)"}),
            "end#0(ok) msg(" + std::to_string(pgMessageNumber("23505")) +
                ",16,duplicate key value violates unique constraint \"u_pkey\"|DETAIL: Key "
                "(k)=(1) already exists.) end#1(fail) batch");
  // A position in a query the server made itself, and the CONTEXT that says where.
  EXPECT_EQ(run({"do $$ begin perform nme from texts; end $$"}),
            "msg(" + undefinedColumn +
                ",16,column \"nme\" does not exist|HINT: Perhaps you meant to reference the "
                "column \"texts.name\".|CONTEXT: PL/pgSQL function inline_code_block line 1 at "
                "PERFORM@SELECT nme from texts:7) end#0(fail) batch");
}

TEST_F(PgBackend, EveryTypeWithItsCodeLengthAndCell) {
  EXPECT_EQ(run({"select 1::int2 as i2, -2::int4 as i4, 9000000000::int8 as i8, "
                 "4000000000::oid as o, 1.5::float4 as f4, -2.25::float8 as f8, "
                 "12.340::numeric as n, '-1234.5'::money as m, true as b, 'ab'::char(4) as c, "
                 "'abc'::varchar(7) as vc, 'hello'::text as t, 'nm'::name as nm, "
                 "'\\x00ff'::bytea as by, date '2024-01-02' as d, null::int4 as nul, "
                 "''::text as et, ''::bytea as eb, 'x'::varchar as vn"}),
            "cols(i2:52:2,i4:56:4,i8:38:8,o:38:8,f4:62:8,f8:62:8,n:108:6,m:60:8,b:50:1,c:47:4,"
            "vc:39:7,t:39:5,nm:39:2,by:37:2,d:39:10,nul:56:4,et:39:1,eb:37:1,vn:39:1) "
            "row(1|-2|9000000000|4000000000|1.5|-2.25|12.340|-12345000|1|ab  |abc|hello|nm|00ff|"
            "2024-01-02|NULL|''|''|x) end#0(ok) batch");
  // NULLs of every kind arrive with data length 0 and no data; a column sized from its
  // values is at least 4 long when one of them is NULL, so that "NULL" fits.
  EXPECT_EQ(run({"select null::int2 as a, null::money as b, null::bool as c, null::bytea as d, "
                 "null::numeric as e, null::char(3) as f, null::text as g"}),
            "cols(a:52:2,b:60:8,c:50:1,d:37:4,e:108:4,f:47:3,g:39:4) "
            "row(NULL|NULL|NULL|NULL|NULL|NULL|NULL) end#0(ok) batch");
  EXPECT_EQ(run({"select z from (values ('x'), (null)) v(z)"}),
            "cols(z:39:4) row(x) row(NULL) end#0(ok) batch");
}

TEST_F(PgBackend, LengthsFromTheFirstThousandRows) {
  // Row 1500 is longer than any of the first 1000, and must not widen the column.
  EXPECT_EQ(run({"select case when g = 1500 then repeat('y', 50) else repeat('x', g % 10) end "
                 "as v, decode(repeat('ab', g % 7), 'hex') as w from generate_series(1, 2000) g"},
                false),
            "cols(v:39:9,w:37:6) rows=2000 end#0(ok) batch");
}

TEST_F(PgBackend, ReadAheadStopsAtItsByteCap) {
  // 64 rows of 1 MiB fill the read-ahead's byte cap, so the twice as long row 65 must not
  // widen the column (it would if the read-ahead went on to the end of the 65 rows).
  const std::size_t rowBytes = vtlib::kReadAheadBytes / 64;
  const std::string sql = "select repeat('x', case when g = 65 then " +
                          std::to_string(2 * rowBytes) + " else " + std::to_string(rowBytes) +
                          " end) as v from generate_series(1, 65) g";
  EXPECT_EQ(run({sql}, false),
            "cols(v:39:" + std::to_string(rowBytes) + ") rows=65 end#0(ok) batch");
}

// The server's money holds cents in 64 bits, the library's money form ten-thousandths:
// a column whose read-ahead values all fit is money (60); one that holds a larger value
// is numeric text (108), every value exact.
TEST_F(PgBackend, MoneyBeyondTheLibraryFormIsNumericText) {
  const std::string values =
      "(values (1, '-92233720368547758.08'::money), (2, '92233720368547758.07'), (3, '0'), "
      "(4, '-0.01'), (5, null)) v(k, m)";
  EXPECT_EQ(run({"select m from " + values + " order by k"}),
            "cols(m:108:21) row(-92233720368547758.08) row(92233720368547758.07) row(0.00) "
            "row(-0.01) row(NULL) end#0(ok) batch");
  EXPECT_EQ(run({"select m from " + values + " where k > 2 order by k"}),
            "cols(m:60:8) row(0) row(-100) row(NULL) end#0(ok) batch");
}

// A value after the read-ahead that does not fit its column's form is NULL; the
// statement's end reports, for each such column, how many there were.
TEST_F(PgBackend, UnconvertibleValuesAfterTheReadAheadAreCountedAtTheEnd) {
  const std::string sql =
      "select g, case when g > 1000 then '92233720368547758.07'::money else g::money end as m, "
      "case when g = 1002 then '-92233720368547758.08'::money end as n "
      "from generate_series(1, 1003) g order by g";
  std::string out = run({sql, sql});
  EXPECT_NE(out.find("row(1000|10000000|NULL) row(1001|NULL|NULL) row(1002|NULL|NULL) "
                     "row(1003|NULL|NULL) msg(10100,10,3 values of column 'm' could not be "
                     "converted to money and were shown as NULL) msg(10100,10,1 value of column "
                     "'n' could not be converted to money and was shown as NULL) end#0(ok) "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("row(1003|NULL|NULL) msg(10100,10,3 values of column 'm' could not be "
                     "converted to money and were shown as NULL) msg(10100,10,1 value of column "
                     "'n' could not be converted to money and was shown as NULL) end#1(ok) batch"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("cannot be converted"), std::string::npos) << out;
}

TEST_F(PgBackend, NoticesAndWarningsInOrderWithDetailAndHint) {
  EXPECT_EQ(run({"do $$ begin raise notice 'n1'; raise warning 'w1'; "
                 "raise notice 'x' using detail = 'd', hint = 'h'; end $$",
                 "select 1 as a",
                 "do $$ begin raise exception 'custom' using errcode = 'P0001'; end $$"}),
            "msg(100000,0,n1) msg(101000,10,w1) msg(100000,0,x|DETAIL: d|HINT: h) end#0(ok) "
            "cols(a:56:4) row(1) end#1(ok) msg(" +
                std::to_string(pgMessageNumber("P0001")) +
                ",16,custom|CONTEXT: PL/pgSQL function inline_code_block line 1 at RAISE) "
                "end#2(fail) batch");
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

TEST_F(PgBackend, CopyToStdoutGivesItsLinesThenItsCount) {
  EXPECT_EQ(run({"copy (select g, 'x' || chr(9) || 'y' from generate_series(1, 2) g) to stdout",
                 "select 3 as a"}),
            "copy(1\tx\\ty\n) copy(2\tx\\ty\n) end#0(ok,count=2) cols(a:56:4) row(3) end#1(ok) "
            "batch");
  // Many times the lines the queue holds at once: all of them, in order.
  std::string expected;
  for (int i = 1; i <= 5000; ++i) expected += "copy(" + std::to_string(i) + "\n) ";
  EXPECT_EQ(run({"copy (select g from generate_series(1, 5000) g) to stdout"}),
            expected + "end#0(ok,count=5000) batch");
  // Server files pass through: the server writes and reads them itself.
  EXPECT_EQ(run({"create temp table f (x int)",
                 "copy (select 41 union all select 42) to "
                 "'/tmp/quarn_pg_copy_test.txt'",
                 "copy f from '/tmp/quarn_pg_copy_test.txt'", "select sum(x)::int4 as s from f"}),
            "end#0(ok) end#1(ok,count=2) end#2(ok,count=2) cols(s:56:4) row(83) end#3(ok) batch");
}

TEST_F(PgBackend, CopyFromStdinSendsTheDataTheBatchHolds) {
  // Many times what one piece of output takes.
  std::string data;
  for (int i = 1; i <= 300000; ++i) data += std::to_string(i) + "\tv'" + std::to_string(i) + "\n";
  vtlib::Batch batch{{"create temp table c (x int, y text)", "copy c from stdin",
                      "select count(*)::int4 as n, sum(x)::int8 as s, max(y) as m from c"}};
  batch.copyIn.push_back({1, data, true});
  s.log.clear();
  ASSERT_TRUE(s.conn->send(std::move(batch), s.sink));
  EXPECT_EQ(drain(s),
            "end#0(ok) end#1(ok,count=300000) cols(n:56:4,s:38:8,m:39:7) "
            "row(300000|45000150000|v'99999) end#2(ok) batch");

  // A line the server refuses fails the statement with the server's message.
  batch = vtlib::Batch{{"copy c from stdin"}};
  batch.copyIn.push_back({0, "1\tok\nnot a number\tz\n", true});
  s.log.clear();
  ASSERT_TRUE(s.conn->send(std::move(batch), s.sink));
  const std::string refused = drain(s);
  EXPECT_NE(refused.find(",16,invalid input syntax for type integer"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("end#0(fail) batch"), std::string::npos) << refused;

  // Data the batch does not end: the statements before run, the COPY is not sent.
  batch = vtlib::Batch{{"insert into c values (0, 'z')", "copy c from stdin", "select 1"}};
  batch.copyIn.push_back({1, "", false});
  s.log.clear();
  ASSERT_TRUE(s.conn->send(std::move(batch), s.sink));
  EXPECT_EQ(drain(s),
            "end#0(ok,count=1) msg(10110,16,The batch ends before the line \\. that ends the "
            "data of COPY FROM STDIN; the statement was not run.) end#1(fail) batch");

  // A COPY the batch holds no data for is failed on the server.
  const std::string none = run({"copy c from stdin"});
  EXPECT_NE(none.find("the batch holds no data for this COPY FROM STDIN"), std::string::npos)
      << none;
  EXPECT_NE(none.find("end#0(fail) batch"), std::string::npos) << none;
  EXPECT_EQ(run({"select count(*)::int4 as n from c"}), "cols(n:56:4) row(300001) end#0(ok) batch");
}

TEST_F(PgBackend, NotificationsFollowTheEndOfTheirStatement) {
  // A channel of this test's own: other tests on the same server notify on theirs.
  EXPECT_EQ(
      run({"listen backend_ch", "notify backend_ch, 'x'", "notify backend_ch", "select 1 as a"}),
      "end#0(ok) end#1(ok) note(backend_ch,x,pid) end#2(ok) note(backend_ch,,pid) "
      "cols(a:56:4) row(1) end#3(ok) batch");
  // One sent by another session between batches follows the next statement.
  Session other;
  other.conn = vtlib::kPgBackend.open(paramsFor(pgtest::serverUri()), other.sink);
  ASSERT_NE(other.conn, nullptr);
  ASSERT_TRUE(other.conn->send(vtlib::Batch{{"notify backend_ch, 'late'"}}, other.sink));
  EXPECT_EQ(drain(other), "end#0(ok) batch");
  EXPECT_EQ(run({"select 2 as a", "select 3 as b"}),
            "cols(a:56:4) row(2) end#0(ok) note(backend_ch,late,pid) cols(b:56:4) row(3) end#1(ok) "
            "batch");
}

TEST_F(PgBackend, NoticesArriveWhileTheirStatementStillRuns) {
  // Another session holds the lock the statement waits for after its first notice, so the
  // statement cannot end before the test lets it.
  Session holder;
  holder.conn = vtlib::kPgBackend.open(paramsFor(pgtest::serverUri()), holder.sink);
  ASSERT_NE(holder.conn, nullptr);
  ASSERT_TRUE(holder.conn->send(vtlib::Batch{{"select pg_advisory_lock(4711)"}}, holder.sink));
  ASSERT_EQ(drain(holder, false), "cols(pg_advisory_lock:39:1) rows=1 end#0(ok) batch");

  s.log.clear();
  ASSERT_TRUE(s.conn->send(vtlib::Batch{{"do $$ begin raise notice 'first'; "
                                         "perform pg_advisory_lock(4711); "
                                         "raise notice 'second'; end $$"}},
                           s.sink));
  // As the front does while it waits for the first reply.
  for (int waits = 0;; ++waits) {
    s.conn->deliverMessages(s.sink);
    if (s.log.find("first") != std::string::npos) break;
    pollfd pfd{s.conn->readyFd(), POLLIN, 0};
    ASSERT_TRUE(waits < 1000 && poll(&pfd, 1, 15000) > 0) << "no notice: " << s.log;
  }
  EXPECT_EQ(s.log, "msg(100000,0,first) ");
  EXPECT_FALSE(s.conn->ready());  // a queue of notices alone is taken, not left waiting

  ASSERT_TRUE(holder.conn->send(vtlib::Batch{{"select pg_advisory_unlock(4711)"}}, holder.sink));
  drain(holder);
  EXPECT_EQ(drain(s), "msg(100000,0,first) msg(100000,0,second) end#0(ok) batch");
}

TEST_F(PgBackend, NoticesAmongRowsNeverStallTheReadAhead) {
  // Three notices a row fill the bounded notice queue long before the read-ahead's rows.
  ASSERT_EQ(
      run({"create function pg_temp.noisy(i int) returns int language plpgsql as "
           "$$ begin raise notice 'a'; raise notice 'b'; raise notice 'c'; return i; end $$"}),
      "end#0(ok) batch");
  const std::string out =
      run({"select pg_temp.noisy(g) as v from generate_series(1, 3000) g"}, false);
  EXPECT_EQ(countOf(out, "msg(100000,0,"), 9000u);
  EXPECT_NE(out.find("rows=3000 end#0(ok) batch"), std::string::npos) << out.substr(0, 300);
}

TEST_F(PgBackend, CancelStopsTheServerAndLeavesTheNextBatchAlone) {
  s.conn->cancel();  // nothing runs: harmless
  ASSERT_TRUE(s.conn->send(vtlib::Batch{{"select pg_sleep(60)"}}, s.sink));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(s.conn->ready());
  s.conn->cancel();
  s.conn->cancel();
  // The next batch runs only once the cancelled one has ended on the server: without a
  // real cancel it would wait out the sleep and the drain would report STUCK.
  EXPECT_EQ(run({"select 7 as a"}), "cols(a:56:4) row(7) end#0(ok) batch");
  EXPECT_EQ(run({"select 8 as a"}), "cols(a:56:4) row(8) end#0(ok) batch");
  // Cancel in the middle of a long result, then a new batch.
  s.log.clear();
  ASSERT_TRUE(
      s.conn->send(vtlib::Batch{{"select generate_series(1, 100000000)::int8 as g"}}, s.sink));
  drain(s, false, 5000);
  s.conn->cancel();
  EXPECT_EQ(s.conn->step(s.sink), Step::kBatchEnd);
  EXPECT_EQ(run({"select 9 as a"}), "cols(a:56:4) row(9) end#0(ok) batch");
}

TEST_F(PgBackend, KilledConnectionKeepsEarlierRowsAndReportsTheLoss) {
  ASSERT_EQ(run({"select pg_backend_pid()::text as p"}).substr(0, 10), "cols(p:39:");
  std::string pid = s.log.substr(s.log.find("row(") + 4);
  pid = pid.substr(0, pid.find(')'));

  s.log.clear();
  ASSERT_TRUE(
      s.conn->send(vtlib::Batch{{"select generate_series(1, 100000000)::int8 as g"}}, s.sink));
  ASSERT_EQ(drain(s, false, 3000).find("STUCK"), std::string::npos);

  Session killer;
  killer.conn = vtlib::kPgBackend.open(paramsFor(pgtest::serverUri()), killer.sink);
  ASSERT_NE(killer.conn, nullptr);
  ASSERT_TRUE(
      killer.conn->send(vtlib::Batch{{"select pg_terminate_backend(" + pid + ")"}}, killer.sink));
  EXPECT_EQ(drain(killer), "cols(pg_terminate_backend:50:1) row(1) end#0(ok) batch");

  // Rows keep coming in order until the loss; then the statement fails and the batch ends.
  long expect = 3001;
  bool inOrder = true;
  Step st;
  while ((st = s.conn->step(s.sink)) == Step::kRow || st == Step::kPending) {
    if (st == Step::kPending) {
      pollfd pfd{s.conn->readyFd(), POLLIN, 0};
      ASSERT_GT(poll(&pfd, 1, 15000), 0);
      continue;
    }
    std::int64_t v = 0;
    std::memcpy(&v, s.conn->cells()[0].vtdataptr, sizeof v);
    inOrder = inOrder && v == expect++;
  }
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(st, Step::kStatementEnd);
  EXPECT_FALSE(s.conn->outcome().ok);
  EXPECT_TRUE(s.conn->dead());
  // The server says goodbye unless it was blocked writing rows when it was told to end;
  // the loss is reported either way, after the message.
  const std::string goodbye = "msg(" + std::to_string(pgMessageNumber("57P01")) +
                              ",20,terminating connection due to administrator command) ";
  const std::string log = s.log.substr(s.log.find("cols("));
  EXPECT_TRUE(log == "cols(g:38:8) " + goodbye + "err(10005) " || log == "cols(g:38:8) err(10005) ")
      << s.log;
  EXPECT_EQ(s.conn->step(s.sink), Step::kBatchEnd);
  EXPECT_FALSE(s.conn->send(vtlib::Batch{{"select 1"}}, s.sink));
}

TEST(PgLogin, PasswordsOverrideTheUriAndNeverShowInErrors) {
  PG_TEST_REQUIRE_SERVER();
  const std::string pwUri = pgtest::envOr("QUARN_TEST_PG_PW_URI");
  const std::string user = pgtest::envOr("QUARN_TEST_PG_PW_USER");
  const std::string password = pgtest::envOr("QUARN_TEST_PG_PASSWORD");
  ASSERT_FALSE(pwUri.empty() || user.empty() || password.empty());

  struct Case {
    std::string uri, user, password, secret;
    bool ok;
  };
  const std::string hostPart = pwUri.substr(pwUri.find('@'));  // "@127.0.0.1:port/db"
  const Case cases[] = {
      {pwUri, "", "Wr0ngPassw0rd", "Wr0ngPassw0rd", false},
      {"postgresql://" + user + ":UriSecret99" + hostPart, "", "", "UriSecret99", false},
      {"postgresql://" + user + ":UriSecret99" + hostPart, "", password, "UriSecret99", true},
      {pgtest::serverUri(), user, password, password, true},  // user overrides the URI's
      {pwUri, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri + " user=" + c.user);
    Session s;
    vtlib::OpenParams p = paramsFor(c.uri);
    p.user = c.user;
    p.password = c.password;
    s.conn = vtlib::kPgBackend.open(p, s.sink);
    if (!c.ok) {
      EXPECT_EQ(s.conn, nullptr);
      ASSERT_EQ(s.sink.errors.size(), 1u);
      EXPECT_EQ(s.sink.errors[0], VTE_LOGIN);
      EXPECT_NE(s.sink.texts[0].find("password"), std::string::npos) << s.sink.texts[0];
      if (!c.secret.empty()) {
        EXPECT_EQ(s.sink.texts[0].find(c.secret), std::string::npos);
      }
      continue;
    }
    ASSERT_NE(s.conn, nullptr) << s.log;
    ASSERT_TRUE(s.conn->send(vtlib::Batch{{"select current_user::text as u, "
                                           "current_setting('application_name') as a"}},
                             s.sink));
    EXPECT_EQ(drain(s), "cols(u:39:8,a:39:9) row(" + user + "|PC Client) end#0(ok) batch");
  }
}

// Passwords are scrubbed from login failures by the target's own text, also when libpq
// cannot parse it, and only there: a short wrong password leaves the message readable.
TEST(PgLogin, MalformedTargetsAndShortPasswordsShowNoSecret) {
  PG_TEST_REQUIRE_SERVER();
  const std::string pwUri = pgtest::envOr("QUARN_TEST_PG_PW_URI");
  const std::string user = pgtest::envOr("QUARN_TEST_PG_PW_USER");
  const std::string hostPart = pwUri.substr(pwUri.find('@'));  // "@127.0.0.1:port/db"
  struct Case {
    std::string uri, password, secret, shown;
  };
  const Case cases[] = {
      {"postgresql://u:hunter2@[127.0.0.1:5/x", "", "hunter2",
       "\"postgresql://u:****@[127.0.0.1:5/x\""},
      {"postgresql://" + user + ":hun%zzter2" + hostPart, "", "hun", "\"****\""},
      {pwUri + "?password=s3%zzcr", "", "s3", "\"****\""},
      {pwUri, "o", "****", "login failed: connection to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Session s;
    vtlib::OpenParams p = paramsFor(c.uri);
    p.password = c.password;
    s.conn = vtlib::kPgBackend.open(p, s.sink);
    EXPECT_EQ(s.conn, nullptr);
    ASSERT_EQ(s.sink.texts.size(), 1u);
    const std::string& text = s.sink.texts[0];
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

TEST(PgLogin, UnreachableAndSilentServersFailWithinTheLoginTimeout) {
  PG_TEST_REQUIRE_SERVER();
  // A listener that never answers: the attempt must give up at the login time-out.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string silent = "postgresql://u@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/d";

  struct Case {
    std::string uri;
    int loginTimeout;
    const char* words;
  };
  const Case cases[] = {
      {silent, 1, "login time-out (1 s)"},
      {silent + "?connect_timeout=1", 10, "login time-out (1 s)"},  // the URI's own wins
      {"postgresql://u@127.0.0.1:1/d", 5, "cannot connect to the server"},
      {"postgresql://u@[::1/d", 5, "cannot connect to the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Session s;
    vtlib::OpenParams p = paramsFor(c.uri);
    p.loginTimeout = c.loginTimeout;
    s.conn = vtlib::kPgBackend.open(p, s.sink);
    EXPECT_EQ(s.conn, nullptr);
    ASSERT_EQ(s.sink.errors.size(), 1u);
    EXPECT_EQ(s.sink.errors[0], VTE_CONNECT);
    EXPECT_NE(s.sink.texts[0].find(c.words), std::string::npos) << s.sink.texts[0];
  }
  close(fd);
}

// A relay on a loopback port of its own between one client and the test server, for
// logins that meet a slow or stalled server: the server's bytes are held back for
// `delayMs` after the client connects, and with `holdAfterStartup` nothing of the
// client's after its startup packet reaches the server (the login ends, and the first
// statement gets no answer). It stops when destroyed.
class PgRelay {
 public:
  PgRelay(int delayMs, bool holdAfterStartup) : delayMs_(delayMs), hold_(holdAfterStartup) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_, 1) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~PgRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_, client_, server_})
      if (fd >= 0) close(fd);
  }
  // The URI of the test server's trusted role through the relay (no TLS negotiation, so
  // the first packet is the startup packet), with `more` parameters after it.
  std::string uri(const std::string& more = "") const {
    const std::string real = pgtest::serverUri();
    const std::size_t at = real.find('@'), slash = real.find('/', at);
    return real.substr(0, at + 1) + "127.0.0.1:" + std::to_string(port_) + real.substr(slash) +
           "?sslmode=disable&gssencmode=disable" + more;
  }

 private:
  static int serverPort() {
    const std::string real = pgtest::serverUri();
    const std::size_t colon = real.find(':', real.find('@'));
    return std::atoi(real.c_str() + colon + 1);
  }
  // Copy what `from` has to `to`; false at its end or on an error.
  static bool pass(int from, int to) {
    char buf[4096];
    const ssize_t n = read(from, buf, sizeof buf);
    return n > 0 && write(to, buf, static_cast<std::size_t>(n)) == n;
  }
  void run() {
    pollfd l{listen_, POLLIN, 0};
    while (!stop_ && poll(&l, 1, 50) <= 0) {
    }
    if (stop_) return;
    client_ = accept(listen_, nullptr, nullptr);
    server_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(serverPort()));
    if (client_ < 0 || server_ < 0 || connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a))
      return;
    const auto start = std::chrono::steady_clock::now();
    std::size_t startupLeft = 0;  // bytes of the startup packet still to pass on
    bool startupSeen = false;
    while (!stop_) {
      const bool delayed =
          std::chrono::steady_clock::now() - start < std::chrono::milliseconds(delayMs_);
      pollfd fds[2] = {{client_, POLLIN, 0},
                       {server_, static_cast<short>(delayed ? 0 : POLLIN), 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0 && !pass(server_, client_)) return;
      if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
      if (!hold_) {
        if (!pass(client_, server_)) return;
        continue;
      }
      if (!startupSeen) {
        unsigned char head[4];
        if (recv(client_, head, sizeof head, MSG_PEEK) < 4) continue;
        startupLeft = (std::size_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        startupSeen = true;
      }
      if (startupLeft > 0) {
        char buf[4096];
        const ssize_t n = read(client_, buf, std::min(sizeof buf, startupLeft));
        if (n <= 0 || write(server_, buf, static_cast<std::size_t>(n)) != n) return;
        startupLeft -= static_cast<std::size_t>(n);
      } else {
        char buf[4096];  // held: read and dropped
        if (read(client_, buf, sizeof buf) <= 0) return;
      }
    }
  }

  int delayMs_;
  bool hold_;
  int listen_ = -1, client_ = -1, server_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A login that ends but whose session setup gets no answer says so; a slow server is
// given the URI's connect_timeout instead of the login time.
TEST(PgLogin, TimeOutsSayWhereAndTheUrisConnectTimeoutApplies) {
  PG_TEST_REQUIRE_SERVER();
  {
    PgRelay stalled(0, true);
    Session s;
    vtlib::OpenParams p = paramsFor(stalled.uri());
    p.loginTimeout = 1;
    s.conn = vtlib::kPgBackend.open(p, s.sink);
    EXPECT_EQ(s.conn, nullptr);
    ASSERT_EQ(s.sink.texts.size(), 1u);
    EXPECT_EQ(s.sink.errors[0], VTE_CONNECT);
    EXPECT_NE(s.sink.texts[0].find("logged in, but the session setup got no answer within the "
                                   "login time-out (1 s)"),
              std::string::npos)
        << s.sink.texts[0];
  }
  struct Case {
    std::string more;
    bool ok;
  } cases[] = {{"", false}, {"&connect_timeout=10", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    PgRelay slow(3000, false);  // answers after 3 s, past the 2 s login time
    Session s;
    vtlib::OpenParams p = paramsFor(slow.uri(c.more));
    p.loginTimeout = 2;
    s.conn = vtlib::kPgBackend.open(p, s.sink);
    if (!c.ok) {
      EXPECT_EQ(s.conn, nullptr);
      ASSERT_EQ(s.sink.texts.size(), 1u);
      EXPECT_NE(s.sink.texts[0].find("no answer within the login time-out (2 s)"),
                std::string::npos)
          << s.sink.texts[0];
      continue;
    }
    ASSERT_NE(s.conn, nullptr) << s.log;
    ASSERT_TRUE(s.conn->send(vtlib::Batch{{"select 5 as v"}}, s.sink));
    EXPECT_EQ(drain(s), "cols(v:56:4) row(5) end#0(ok) batch");
  }
}

}  // namespace
