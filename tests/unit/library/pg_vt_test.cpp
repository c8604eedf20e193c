// pg_vt_test.cpp: the vt operations over the PostgreSQL backend, against the test
// server: the vtresults / vtcount sequence of a batch, COPY data both ways (vttextend,
// vtcopydata), notifications, the query time-out, vtcancel of a long sleep, and logins
// through vtopen with the login record.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pg/pg_messages.h"
#include "pg_test_env.h"
#include "proc.h"
#include "vt.h"

namespace {

struct Call {
  bool isError;
  int number;
  int level;
  std::string text;
};
std::vector<Call> calls;

int onError(vtprocess*, std::int16_t severity, std::int16_t vterr, std::int16_t, const char* text,
            const char*) {
  calls.push_back({true, vterr, severity, text != nullptr ? text : ""});
  return 2;
}

int onMessage(vtprocess*, std::int32_t msgno, std::int16_t, std::int16_t level, const char* text) {
  calls.push_back({false, msgno, level, text != nullptr ? text : ""});
  return 0;
}

// Notifications as calls of number 0: "channel|payload", the level 1 when a pid came.
int onNotify(vtprocess*, const char* channel, const char* payload, std::int32_t pid) {
  calls.push_back({false, 0, pid > 0 ? 1 : 0, std::string(channel) + "|" + payload});
  return 0;
}

class PgVt : public ::testing::Test {
 protected:
  void SetUp() override {
    PG_TEST_REQUIRE_SERVER();
    calls.clear();
    vterrhandle(onError);
    vtmsghandle(onMessage);
    vtnotifyhandle(onNotify);
    ASSERT_NE(vtinit(), nullptr);
    servers_ = dir_.write("servers", "pg " + pgtest::serverUri() + "\npgpw " +
                                         pgtest::envOr("QUARN_TEST_PG_PW_URI") + "\n");
    setenv("QUARN_SERVERS", servers_.c_str(), 1);
    vtsetlogintime(5);
    vtsettime(0);
  }
  void TearDown() override {
    vtexit();
    vtsettime(0);
    vterrhandle(nullptr);
    vtmsghandle(nullptr);
    vtnotifyhandle(nullptr);
  }

  vtprocess* open(const char* server, const char* user = nullptr, const char* pw = nullptr) {
    vtloginrec* login = vtlogin();
    vtsetlname(login, "PC Client", VTSETHOST);
    if (user != nullptr) vtsetlname(login, user, VTSETUSER);
    if (pw != nullptr) vtsetlname(login, pw, VTSETPWD);
    return vtopen(login, server);
  }

  bool send(vtprocess* p, const std::string& text) {
    vtfreebuf(p);
    if (vtcmd(p, text.c_str()) != VTSUCCEED || vtsqlsend(p) != VTSUCCEED) return false;
    for (int i = 0; i < 5000 && vtdataready(p) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return vtsqlok(p) == VTSUCCEED;
  }

  // "r<vtresults>[c<count>][n<rows>]" per statement, then "end".
  std::string walk(vtprocess* p) {
    std::string out;
    for (int r; (r = vtresults(p)) != VTNOMORERESULTS;) {
      out += "r" + std::to_string(r);
      if (r == VTSUCCEED && vtcmdrow(p) == 1) {
        int rows = 0;
        while (vtnextrow(p) == VTREGROW) ++rows;
        out += "n" + std::to_string(rows);
      }
      if (vtiscount(p)) out += "c" + std::to_string(vtcount(p));
      out += " ";
    }
    return out + "end";
  }

  qtest::TempDir dir_;
  std::string servers_;
};

TEST_F(PgVt, BatchResultsCountsAndAFailure) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(send(p,
                   "create temp table t (id int);\n"
                   "insert into t select generate_series(1, 5);\n"
                   "select * from t;\n"
                   "delete from t where id > 3;\n"
                   "insert into t values (9) returning id;\n"
                   "select 1/0;\n"
                   "select 2\n"));
  // The failure stops nothing: "select 2" runs after it.
  EXPECT_EQ(walk(p), "r1 r1c5 r1n5c5 r1c2 r1n1c1 r0 r1n1c1 end");
  bool reported = false;
  for (const Call& c : calls)
    reported = reported || (!c.isError && c.number == pgMessageNumber("22012") && c.level == 16 &&
                            c.text == "division by zero");
  EXPECT_TRUE(reported);
  EXPECT_EQ(vtdead(p), 0);
  // The same text again: each statement committed on its own, so the failure undid
  // nothing; now the first statement fails because its table exists, and the others
  // still run.
  calls.clear();
  ASSERT_EQ(vtsqlsend(p), VTSUCCEED);
  for (int i = 0; i < 5000 && vtdataready(p) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  vtsqlok(p);
  EXPECT_EQ(walk(p), "r0 r1c5 r1n9c9 r1c3 r1n1c1 r0 r1n1c1 end");
  // The rows both sendings reported are all there.
  ASSERT_TRUE(send(p, "select * from t"));
  EXPECT_EQ(walk(p), "r1n7c7 end");
}

TEST_F(PgVt, CopyDataBothWaysThroughTheFront) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  // Whether the text ends inside COPY data, asked after each line as the session does.
  const std::pair<const char*, int> lines[] = {
      {"create temp table t (a int, b text);", 0},
      {"copy t from stdin;", 1},
      {"1\tx", 1},
      {"2\t'", 1},
      {"\\.", 0},
      {"copy (select a, b from t order by a) to stdout;", 0},
      {"copy (select 1) to stdout;", 0},
      {"select count(*) from t", 0},
  };
  vtfreebuf(p);
  for (const auto& [line, inCopy] : lines) {
    vtcmd(p, line);
    vtcmd(p, "\n");
    EXPECT_EQ(vttextend(p) == VTTEXTCOPY, inCopy != 0) << line;
  }
  ASSERT_EQ(vtsqlsend(p), VTSUCCEED);
  for (int i = 0; i < 5000 && vtdataready(p) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  vtsqlok(p);
  std::string out;
  for (int statement = 0, r; (r = vtresults(p)) != VTNOMORERESULTS; ++statement) {
    out += "r" + std::to_string(r);
    const char* data = nullptr;
    std::int32_t len = 0;
    // The second COPY's lines are left unread: vtresults skips them.
    while (statement != 3 && vtcopydata(p, &data, &len) == VTREGROW)
      out += "[" + std::string(data, static_cast<std::size_t>(len)) + "]";
    if (vtcmdrow(p) == 1)
      while (vtnextrow(p) == VTREGROW) out += "row";
    if (vtiscount(p)) out += "c" + std::to_string(vtcount(p));
    out += " ";
  }
  EXPECT_EQ(out, "r1 r1c2 r1[1\tx\n][2\t'\n]c2 r1 r1rowc1 ");

  // Data the text does not end: the statement before runs, the COPY fails unsent.
  calls.clear();
  vtfreebuf(p);
  vtcmd(p, "insert into t values (3, 'z');\ncopy t from stdin;\n4\tq\n");
  EXPECT_EQ(vttextend(p), VTTEXTCOPY);
  ASSERT_TRUE(send(p, "insert into t values (3, 'z');\ncopy t from stdin;\n4\tq\n"));
  EXPECT_EQ(walk(p), "r1c1 r0 end");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].number, 10110);
  EXPECT_EQ(calls[0].level, 16);
  ASSERT_TRUE(send(p, "select a from t where a > 2"));
  EXPECT_EQ(walk(p), "r1n1c1 end");

  // A statement that changes the string rule has the rest cut again: the COPY after it
  // keeps its data.
  ASSERT_TRUE(send(p,
                   "set standard_conforming_strings = off;\ncopy t from stdin;\n"
                   "5\tback\\\\slash\n\\.\nselect a from t where b = 'back\\\\slash';\n"
                   "set standard_conforming_strings = on"));
  EXPECT_EQ(walk(p), "r1 r1c1 r1n1c1 r1 end");
}

TEST_F(PgVt, NotificationsReachTheirCallback) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  // A channel of this test's own: other tests on the same server notify on theirs.
  ASSERT_TRUE(send(p, "listen vt_ch;\nnotify vt_ch, 'x';\nnotify vt_ch;\nselect 1"));
  EXPECT_EQ(walk(p), "r1 r1 r1 r1n1c1 end");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "vt_ch|x");
  EXPECT_EQ(calls[1].text, "vt_ch|");
  EXPECT_EQ(calls[0].level + calls[1].level, 2);  // both with the sender's pid
}

TEST_F(PgVt, QueryTimeOutCancelsTheStatementAndKeepsTheConnection) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  vtsettime(1);
  // Acknowledged at once: from then on the library's own time-out applies.
  vtfreebuf(p);
  vtcmd(p, "select pg_sleep(30);\nselect 3\n");
  ASSERT_EQ(vtsqlsend(p), VTSUCCEED);
  ASSERT_EQ(vtsqlok(p), VTSUCCEED);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(walk(p), "r0 end");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  bool timedOut = false;
  for (const Call& c : calls) timedOut = timedOut || (c.isError && c.number == VTE_TIMEOUT);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(vtdead(p), 0);
  vtsettime(0);
  ASSERT_TRUE(send(p, "select 4\n"));
  EXPECT_EQ(walk(p), "r1n1c1 end");
}

// A cancel (the console's time-out) that comes once the reply is there, before any result
// was read, tells what the statement was as one that comes while it runs.
TEST_F(PgVt, CancelAfterTheReplyArrivedTellsWhatTheStatementWas) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* text;
    int cmdRow;
  };
  const Case cases[] = {
      {"select 1", 1},
      {"create temp table after_reply (a int)", 0},
      {"select pg_sleep(0.01)", 1},
      {"insert into after_reply values (1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(send(p, c.text));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the batch's end is there too
    EXPECT_EQ(vtcancel(p), VTSUCCEED);
    EXPECT_EQ(vtresults(p), VTNOMORERESULTS);
    EXPECT_EQ(vtcmdrow(p), c.cmdRow);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(PgVt, CancelOfALongSleepReturnsAtOnce) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  vtfreebuf(p);
  vtcmd(p, "select pg_sleep(60)\n");
  ASSERT_EQ(vtsqlsend(p), VTSUCCEED);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(vtdataready(p), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vtcancel(p), VTSUCCEED);
  EXPECT_EQ(vtcancel(p), VTSUCCEED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(vtresults(p), VTNOMORERESULTS);
  EXPECT_EQ(vtcmdrow(p), 1);  // the cancelled statement was a query
  // The server really stopped: the next batch is answered long before the sleep's end.
  ASSERT_TRUE(send(p, "select 5\n"));
  EXPECT_EQ(walk(p), "r1n1c1 end");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // A statement without rows, cancelled the same way.
  vtfreebuf(p);
  vtcmd(p, "-- sleeps\ndo $$ begin perform pg_sleep(60); end $$\n");
  ASSERT_EQ(vtsqlsend(p), VTSUCCEED);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(vtcancel(p), VTSUCCEED);
  EXPECT_EQ(vtresults(p), VTNOMORERESULTS);
  EXPECT_EQ(vtcmdrow(p), 0);
  ASSERT_TRUE(send(p, "select 6\n"));
  EXPECT_EQ(walk(p), "r1n1c1 end");
}

// vtinterrupt stops a batch in its sleep: the insert before it is reported and kept,
// the sleep gives no result and no message, neither insert after it runs, and vtunsent
// counts them; through the interrupt check while vtresults waits, with and without the
// batch stop at the first failure.
std::atomic<int> interruptRaised{0};
int raisedCheck(vtprocess*) { return interruptRaised.load(); }

TEST_F(PgVt, InterruptKeepsWhatRanAndCountsWhatWasNotSent) {
  for (const bool batchStop : {false, true}) {
    SCOPED_TRACE(batchStop ? "batch stop" : "no batch stop");
    vtexit();
    vtprocess* p = open("pg");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(vtsetopt(p, VTOPT_BATCHSTOP, batchStop ? "1" : "0"), VTSUCCEED);
    ASSERT_TRUE(send(p, "create temp table stopped (a int)\n"));
    EXPECT_EQ(walk(p), "r1 end");
    calls.clear();
    interruptRaised = 0;
    vtinterrupthandle(raisedCheck);
    ASSERT_TRUE(send(p,
                     "insert into stopped values (1);\nselect pg_sleep(60);\n"
                     "insert into stopped values (2);\ninsert into stopped values (3)\n"));
    const auto start = std::chrono::steady_clock::now();
    std::thread raiser([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      interruptRaised = 1;
    });
    EXPECT_EQ(walk(p), "r1c1 end");
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(vtunsent(p), 2);
    EXPECT_TRUE(calls.empty()) << (calls.empty() ? "" : calls.front().text);
    vtinterrupthandle(nullptr);
    ASSERT_TRUE(send(p, "select a from stopped\n"));
    EXPECT_EQ(walk(p), "r1n1c1 end");  // one row: only the first insert ran
  }
}

TEST_F(PgVt, LongCommandTextIsSentWhole) {
  vtprocess* p = open("pg");
  ASSERT_NE(p, nullptr);
  // Far more than a socket takes at once: the rest goes out as the server reads.
  const std::string big(4 * 1024 * 1024, 'q');
  ASSERT_TRUE(send(p, "select length('" + big + "') as n\n"));
  ASSERT_EQ(vtresults(p), VTSUCCEED);
  ASSERT_EQ(vtnextrow(p), VTREGROW);
  ASSERT_EQ(p->vtcolinfo[0]->coltype, VTINT);
  std::int32_t n = 0;
  std::memcpy(&n, p->vtrowdata[0]->vtdataptr, sizeof n);
  EXPECT_EQ(n, 4 * 1024 * 1024);
  EXPECT_EQ(vtnextrow(p), VTNOMOREROWS);
  EXPECT_EQ(vtresults(p), VTNOMORERESULTS);
}

TEST_F(PgVt, LoginRecordUserAndPassword) {
  const std::string user = pgtest::envOr("QUARN_TEST_PG_PW_USER");
  const std::string password = pgtest::envOr("QUARN_TEST_PG_PASSWORD");
  EXPECT_EQ(open("pgpw", nullptr, "N0tThePassword"), nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, VTE_LOGIN);
  EXPECT_NE(calls[0].text.find("password authentication failed"), std::string::npos);
  EXPECT_EQ(calls[0].text.find("N0tThePassword"), std::string::npos);

  vtprocess* p = open("pgpw", nullptr, password.c_str());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(send(p, "select 1 where current_user = '" + user +
                          "' and current_setting('application_name') = 'PC Client'\n"));
  EXPECT_EQ(walk(p), "r1n1c1 end");
}

}  // namespace
