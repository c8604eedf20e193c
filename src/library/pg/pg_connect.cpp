// pg_connect.cpp: connecting to a PostgreSQL server through libpq's non-blocking connect,
// bounded by the login time-out, with the passwords scrubbed from every reported text.
// Part of the PostgreSQL backend of the client library.
#include "pg/pg_connect.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pg/pg_loader.h"
#include "pg/pg_messages.h"
#include "platform.h"
#include "scrub.h"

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

// How the setting statement of a fresh connection ended.
enum class PgSetup {
  kDone,      // it ran (a refused setting included: the caller copes without it)
  kBroken,    // the connection broke; libpq's error message says why
  kTimedOut,  // the deadline passed first
};

// Run one setting statement on a fresh connection, bounded by the deadline.
PgSetup pgSetupStatement(PGconn* conn, const char* sql, const PgDeadline& deadline) {
  if (!PQsendQuery(conn, sql)) return PgSetup::kBroken;
  for (;;) {
    int f = PQflush(conn);
    if (f < 0) return PgSetup::kBroken;
    if (f == 0) break;
    if (!pgWaitSocket(PQsocket(conn), platform::WaitFor::kReadOrWrite, deadline))
      return PgSetup::kTimedOut;
    if (!PQconsumeInput(conn)) return PgSetup::kBroken;
  }
  for (;;) {
    while (PQisBusy(conn)) {
      if (!pgWaitSocket(PQsocket(conn), platform::WaitFor::kRead, deadline))
        return PgSetup::kTimedOut;
      if (!PQconsumeInput(conn)) return PgSetup::kBroken;
    }
    PGresult* res = PQgetResult(conn);
    if (res == nullptr) return PQstatus(conn) == CONNECTION_OK ? PgSetup::kDone : PgSetup::kBroken;
    PQclear(res);
  }
}

// The login time-out of an attempt in seconds (0: no limit): the target URI's own
// connect_timeout when it gives one (0 or less meaning no limit, as for libpq), else
// the login record's.
int pgLoginSeconds(const OpenParams& params) {
  const std::string uri = pgUriValue(params.target, "connect_timeout");
  if (uri.empty()) return params.loginTimeout;
  char* end = nullptr;
  const long seconds = std::strtol(uri.c_str(), &end, 10);
  if (end == uri.c_str() || *end != '\0') return params.loginTimeout;  // libpq refuses it
  if (seconds <= 0) return 0;
  return seconds > INT32_MAX ? INT32_MAX : static_cast<int>(seconds);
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
// the application name (the default host name only where the URI gives none), the connect time-out
// (`loginSeconds`, unless the URI gives its own) and the keepalives.
void pgFillConnectKeys(const OpenParams& params, int loginSeconds, PgConnectKeys& k) {
  k.timeout = std::to_string(loginSeconds < 2 ? 2 : loginSeconds);
  k.keys = {"dbname"};
  k.values = {params.target.c_str()};
  auto add = [&](const char* key, const char* value) {
    k.keys.push_back(key);
    k.values.push_back(value);
  };
  k.user = pgLoginUser(params);
  if (!k.user.empty()) add("user", k.user.c_str());
  if (!params.password.empty()) add("password", params.password.c_str());
  // The session's default host name stands in for a name the URI (or PGAPPNAME) does
  // not give; a host name the user gave replaces the URI's.
  if (!params.appName.empty())
    add(params.appName == VTDEFAULTHOST ? "fallback_application_name" : "application_name",
        params.appName.c_str());
  if (loginSeconds > 0 && pgUriValue(params.target, "connect_timeout").empty())
    add("connect_timeout", k.timeout.c_str());
  for (const auto& kv : kKeepalives) add(kv[0], kv[1]);
  k.keys.push_back(nullptr);
  k.values.push_back(nullptr);
}

// Where a connect attempt reports its failure, and what holds the passwords kept out of
// the text.
struct PgAttempt {
  Sink& sink;
  const std::string& target;    // the URI, which may carry passwords
  const std::string& password;  // the login record's
};

// Report a failed attempt: `what`, then libpq's `detail` (may be null) on one line, with
// every secret replaced. Returns a null connection for the caller to return.
PgConnPtr pgConnectFailed(const PgAttempt& attempt, int vterr, const std::string& what,
                          const char* detail) {
  std::string text = what;
  std::string more = pgOneLine(detail);
  if (!more.empty()) text += ": " + more;
  scrubSecrets(text, attempt.target, attempt.password);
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
  const PgAttempt attempt{sink, params.target, params.password};
  const int loginSeconds = pgLoginSeconds(params);
  PgConnectKeys k;
  pgFillConnectKeys(params, loginSeconds, k);

  const PgDeadline deadline{loginSeconds > 0, Clock::now() + std::chrono::seconds(loginSeconds)};
  PgConnPtr conn(PQconnectStartParams(k.keys.data(), k.values.data(), 1));
  if (!conn)
    return pgConnectFailed(attempt, VTE_NOMEM, "out of memory opening the server connection",
                           nullptr);
  if (PQstatus(conn.get()) == CONNECTION_BAD)
    return pgConnectFailed(attempt, VTE_CONNECT, "cannot connect to the server",
                           PQerrorMessage(conn.get()));
  if (!pgFinishConnect(conn.get(), attempt, deadline, loginSeconds)) {
    if (needsPassword != nullptr) *needsPassword = PQconnectionNeedsPassword(conn.get()) != 0;
    return PgConnPtr();
  }
  const PgSetup setup = PQsetnonblocking(conn.get(), 1) != 0
                            ? PgSetup::kBroken
                            : pgSetupStatement(conn.get(), "SET lc_monetary TO 'C'", deadline);
  switch (setup) {
    case PgSetup::kDone:
      return conn;
    case PgSetup::kBroken:
      return pgConnectFailed(attempt, VTE_CONNECT,
                             "cannot connect to the server: the session setup after the login "
                             "failed",
                             PQerrorMessage(conn.get()));
    case PgSetup::kTimedOut:
      break;
  }
  return pgConnectFailed(attempt, VTE_CONNECT,
                         "cannot connect to the server: logged in, but the session setup got no "
                         "answer within the login time-out (" +
                             std::to_string(loginSeconds) + " s)",
                         nullptr);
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
