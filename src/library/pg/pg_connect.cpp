// pg_connect.cpp: connecting to a PostgreSQL server through libpq's non-blocking connect,
// bounded by the login time-out, and the scrubbing of secrets from reported texts.
// Part of the PostgreSQL backend of the client library.
#include "pg/pg_connect.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "pg/pg_loader.h"
#include "platform.h"

namespace vtlib {

namespace {

using Clock = std::chrono::steady_clock;

// Connection keywords set on every connection (keepalives notice a vanished server while
// a statement runs; the user time-out bounds unacknowledged sends).
constexpr const char* kKeepalives[][2] = {
    {"keepalives", "1"},       {"keepalives_idle", "30"},     {"keepalives_interval", "10"},
    {"keepalives_count", "3"}, {"tcp_user_timeout", "30000"},
};

// The value of connection keyword `keyword` that the target URI itself carries, or "".
std::string pgUriValue(const std::string& target, const char* keyword) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(target.c_str(), &err);
  if (err != nullptr) PQfreemem(err);
  std::string value;
  if (opts == nullptr) return value;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o)
    if (std::strcmp(o->keyword, keyword) == 0 && o->val != nullptr) value = o->val;
  PQconninfoFree(opts);
  return value;
}

// The user name to log in with. The login record's wins, except where it is only the
// logged-on user's name (what the session fills in when no user was asked for) and the
// servers file's URI names a user of its own: a URI that says alice@host means alice.
std::string pgLoginUser(const OpenParams& params) {
  const std::string uriUser = pgUriValue(params.target, "user");
  if (params.user.empty() || uriUser.empty()) return params.user;
  char self[256];
  if (platform::loggedOnUser(self, sizeof self) && params.user == self) return std::string();
  return params.user;
}

// The limit of a connect attempt: the login time-out counted from the attempt's start,
// or none.
struct PgDeadline {
  bool limited = false;
  Clock::time_point at;
};

// Milliseconds left until the deadline, at least 0; -1 (wait without limit) when unset.
int pgRemainingMs(const PgDeadline& deadline) {
  if (!deadline.limited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Wait until `sock` is ready for `what` or the deadline passes. Returns false on
// time-out or a failure to wait.
bool pgWaitSocket(int sock, platform::WaitFor what, const PgDeadline& deadline) {
  const int ms = pgRemainingMs(deadline);
  if (deadline.limited && ms == 0) return false;
  return platform::waitForDescriptor(sock, ms, what) == platform::WaitResult::kReady;
}

// Does a libpq failure text say that the server refused the login (rather than that it
// could not be reached)?
bool pgIsLoginRefusal(PGconn* conn, const std::string& text) {
  static constexpr const char* kMarks[] = {
      "authentication failed", "no password supplied",    "password is required",
      "does not exist",        "not permitted to log in", "no pg_hba.conf entry",
      "SSL required",          "too many connections",
  };
  if (PQconnectionNeedsPassword(conn)) return true;
  for (const char* mark : kMarks)
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

// Run one setting statement on a fresh connection, bounded by the deadline. Failures
// are ignored (the caller copes without the setting); returns false only when the
// connection broke or the deadline passed.
bool pgSetupStatement(PGconn* conn, const char* sql, const PgDeadline& deadline) {
  if (!PQsendQuery(conn, sql)) return false;
  for (;;) {
    int f = PQflush(conn);
    if (f < 0) return false;
    if (f == 0) break;
    if (!pgWaitSocket(PQsocket(conn), platform::WaitFor::kReadOrWrite, deadline)) return false;
    if (!PQconsumeInput(conn)) return false;
  }
  for (;;) {
    while (PQisBusy(conn)) {
      if (!pgWaitSocket(PQsocket(conn), platform::WaitFor::kRead, deadline)) return false;
      if (!PQconsumeInput(conn)) return false;
    }
    PGresult* res = PQgetResult(conn);
    if (res == nullptr) return PQstatus(conn) == CONNECTION_OK;
    PQclear(res);
  }
}

// The connection keywords and values of an attempt, each list ending in null as
// PQconnectStartParams takes them. The values point into the OpenParams and into the
// strings kept here: fill it in place and do not move it.
struct PgConnectKeys {
  std::string user;     // the user name to log in with (pgLoginUser)
  std::string timeout;  // connect_timeout, in seconds
  std::vector<const char*> keys;
  std::vector<const char*> values;
};

// Fill `k` for connecting to params.target with the login record's items over the URI's,
// the application name, the connect time-out and the keepalives.
void pgFillConnectKeys(const OpenParams& params, PgConnectKeys& k) {
  k.timeout = std::to_string(params.loginTimeout < 2 ? 2 : params.loginTimeout);
  k.keys = {"dbname"};
  k.values = {params.target.c_str()};
  auto add = [&](const char* key, const char* value) {
    k.keys.push_back(key);
    k.values.push_back(value);
  };
  k.user = pgLoginUser(params);
  if (!k.user.empty()) add("user", k.user.c_str());
  if (!params.password.empty()) add("password", params.password.c_str());
  if (!params.appName.empty()) add("application_name", params.appName.c_str());
  if (params.loginTimeout > 0) add("connect_timeout", k.timeout.c_str());
  for (const auto& kv : kKeepalives) add(kv[0], kv[1]);
  k.keys.push_back(nullptr);
  k.values.push_back(nullptr);
}

// Where a connect attempt reports its failure, and the secrets kept out of the text.
struct PgAttempt {
  Sink& sink;
  std::vector<std::string> secrets;
};

// Report a failed attempt: `what`, then libpq's `detail` (may be null) on one line, with
// every secret replaced. Returns a null connection for the caller to return.
PgConnPtr pgConnectFailed(const PgAttempt& attempt, int vterr, const std::string& what,
                          const char* detail) {
  std::string text = what;
  std::string more = pgOneLine(detail);
  if (!more.empty()) text += ": " + more;
  pgScrub(text, attempt.secrets);
  attempt.sink.error(VTEXCOMM, vterr, -1, text.c_str(), "");
  return PgConnPtr();
}

// Drive libpq's non-blocking connect of `conn` until the login has ended. True when the
// connection is up; otherwise the failure (login refused, server unreachable, no answer
// before the deadline) is reported and false returned.
bool pgFinishConnect(PGconn* conn, const PgAttempt& attempt, const PgDeadline& deadline,
                     int loginTimeout) {
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) {
      std::string text = pgOneLine(PQerrorMessage(conn));
      if (pgIsLoginRefusal(conn, text))
        pgConnectFailed(attempt, VTE_LOGIN, "login failed", text.c_str());
      else
        pgConnectFailed(attempt, VTE_CONNECT, "cannot connect to the server", text.c_str());
      return false;
    }
    const platform::WaitFor what =
        st == PGRES_POLLING_READING ? platform::WaitFor::kRead : platform::WaitFor::kWrite;
    if (!pgWaitSocket(PQsocket(conn), what, deadline)) {
      pgConnectFailed(attempt, VTE_CONNECT,
                      "cannot connect to the server: no answer within the login time-out (" +
                          std::to_string(loginTimeout) + " s)",
                      nullptr);
      return false;
    }
    st = PQconnectPoll(conn);
  }
  return true;
}

}  // namespace

std::string pgOneLine(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = (*p == '\n' || *p == '\t' || *p == '\r') ? ' ' : *p;
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void pgScrub(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 4))
      text.replace(at, s.size(), "****");
  }
}

namespace {

// Holds a connect attempt's reports until it is known whether they are wanted: they are
// not when the attempt failed only for want of a password, which is then asked for.
class HeldReports final : public Sink {
 public:
  void message(const Message& msg) override { messages_.push_back(msg); }
  void error(int severity, int vterr, int oserr, const char* text, const char* ostext) override {
    errors_.push_back(
        {severity, vterr, oserr, text != nullptr ? text : "", ostext != nullptr ? ostext : ""});
  }
  void passOn(Sink& sink) const {
    for (const Message& m : messages_) sink.message(m);
    for (const Error& e : errors_)
      sink.error(e.severity, e.vterr, e.oserr, e.text.c_str(), e.ostext.c_str());
  }

 private:
  struct Error {
    int severity, vterr, oserr;
    std::string text, ostext;
  };
  std::vector<Message> messages_;
  std::vector<Error> errors_;
};

// One connect attempt. When it fails and `needsPassword` is given, *needsPassword tells
// whether the server demanded a password that nothing supplied.
PgConnPtr pgConnectOnce(const OpenParams& params, Sink& sink, bool* needsPassword) {
  const PgAttempt attempt{sink, {params.password, pgUriValue(params.target, "password")}};
  PgConnectKeys k;
  pgFillConnectKeys(params, k);

  const PgDeadline deadline{params.loginTimeout > 0,
                            Clock::now() + std::chrono::seconds(params.loginTimeout)};
  PgConnPtr conn(PQconnectStartParams(k.keys.data(), k.values.data(), 1));
  if (!conn)
    return pgConnectFailed(attempt, VTE_NOMEM, "out of memory opening the server connection",
                           nullptr);
  if (PQstatus(conn.get()) == CONNECTION_BAD)
    return pgConnectFailed(attempt, VTE_CONNECT, "cannot connect to the server",
                           PQerrorMessage(conn.get()));
  if (!pgFinishConnect(conn.get(), attempt, deadline, params.loginTimeout)) {
    if (needsPassword != nullptr) *needsPassword = PQconnectionNeedsPassword(conn.get()) != 0;
    return PgConnPtr();
  }
  if (PQsetnonblocking(conn.get(), 1) != 0 ||
      !pgSetupStatement(conn.get(), "SET lc_monetary TO 'C'", deadline))
    return pgConnectFailed(attempt, VTE_CONNECT, "cannot connect to the server",
                           PQerrorMessage(conn.get()));
  return conn;
}

}  // namespace

PgConnPtr pgConnect(const OpenParams& params, Sink& sink) {
  if (std::string why; !pgLoadLibrary(why)) {
    sink.error(VTEXCOMM, VTE_CONNECT, -1, why.c_str(), "");
    return PgConnPtr();
  }
  if (!params.askPassword) return pgConnectOnce(params, sink, nullptr);
  // First with what the login record, the URI and libpq's own sources give; only a
  // server that demands a password none of them supplied makes the question asked.
  HeldReports first;
  bool needsPassword = false;
  PgConnPtr conn = pgConnectOnce(params, first, &needsPassword);
  if (conn || !needsPassword) {
    first.passOn(sink);
    return conn;
  }
  OpenParams again = params;
  again.askPassword = nullptr;
  if (!params.askPassword(again.password)) {
    first.passOn(sink);
    return conn;
  }
  conn = pgConnectOnce(again, sink, nullptr);
  std::fill(again.password.begin(), again.password.end(), '\0');
  return conn;
}

}  // namespace vtlib
