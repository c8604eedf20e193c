// pg_connect.cpp: connecting to a PostgreSQL server through libpq's non-blocking connect,
// bounded by the login time-out, and the scrubbing of secrets from reported texts.
// Part of the PostgreSQL backend of the client library.
#include "pg/pg_connect.h"

#include <poll.h>

#include <cerrno>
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

// The password inside a URI, or "" when it has none or cannot be parsed.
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

// Milliseconds left until `deadline`, at least 0; -1 (wait without limit) when unset.
int pgRemainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Wait until `sock` is ready for `events` or the deadline passes. Returns false on
// time-out or a poll failure.
bool pgWaitSocket(int sock, short events, bool limited, Clock::time_point deadline) {
  for (;;) {
    int ms = pgRemainingMs(limited, deadline);
    if (limited && ms == 0) return false;
    pollfd pfd{sock, events, 0};
    int rc = poll(&pfd, 1, ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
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
bool pgSetupStatement(PGconn* conn, const char* sql, bool limited, Clock::time_point deadline) {
  if (!PQsendQuery(conn, sql)) return false;
  for (;;) {
    int f = PQflush(conn);
    if (f < 0) return false;
    if (f == 0) break;
    if (!pgWaitSocket(PQsocket(conn), POLLIN | POLLOUT, limited, deadline)) return false;
    if (!PQconsumeInput(conn)) return false;
  }
  for (;;) {
    while (PQisBusy(conn)) {
      if (!pgWaitSocket(PQsocket(conn), POLLIN, limited, deadline)) return false;
      if (!PQconsumeInput(conn)) return false;
    }
    PGresult* res = PQgetResult(conn);
    if (res == nullptr) return PQstatus(conn) == CONNECTION_OK;
    PQclear(res);
  }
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

PgConnPtr pgConnect(const OpenParams& params, Sink& sink) {
  if (std::string why; !pgLoadLibrary(why)) {
    sink.error(VTEXCOMM, VTE_CONNECT, -1, why.c_str(), "");
    return PgConnPtr();
  }
  const std::vector<std::string> secrets = {params.password, pgUriValue(params.target, "password")};
  auto fail = [&](int vterr, const std::string& what, const char* detail) {
    std::string text = what;
    std::string more = pgOneLine(detail);
    if (!more.empty()) text += ": " + more;
    pgScrub(text, secrets);
    sink.error(VTEXCOMM, vterr, -1, text.c_str(), "");
    return PgConnPtr();
  };

  std::string timeout = std::to_string(params.loginTimeout < 2 ? 2 : params.loginTimeout);
  std::vector<const char*> keys = {"dbname"};
  std::vector<const char*> values = {params.target.c_str()};
  auto add = [&](const char* key, const char* value) {
    keys.push_back(key);
    values.push_back(value);
  };
  const std::string user = pgLoginUser(params);
  if (!user.empty()) add("user", user.c_str());
  if (!params.password.empty()) add("password", params.password.c_str());
  if (!params.appName.empty()) add("application_name", params.appName.c_str());
  if (params.loginTimeout > 0) add("connect_timeout", timeout.c_str());
  for (const auto& kv : kKeepalives) add(kv[0], kv[1]);
  keys.push_back(nullptr);
  values.push_back(nullptr);

  const bool limited = params.loginTimeout > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(params.loginTimeout);
  PgConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 1));
  if (!conn) return fail(VTE_NOMEM, "out of memory opening the server connection", nullptr);
  if (PQstatus(conn.get()) == CONNECTION_BAD)
    return fail(VTE_CONNECT, "cannot connect to the server", PQerrorMessage(conn.get()));

  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) {
      std::string text = pgOneLine(PQerrorMessage(conn.get()));
      if (pgIsLoginRefusal(conn.get(), text)) return fail(VTE_LOGIN, "login failed", text.c_str());
      return fail(VTE_CONNECT, "cannot connect to the server", text.c_str());
    }
    short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!pgWaitSocket(PQsocket(conn.get()), events, limited, deadline))
      return fail(VTE_CONNECT,
                  "cannot connect to the server: no answer within the login time-out (" +
                      std::to_string(params.loginTimeout) + " s)",
                  nullptr);
    st = PQconnectPoll(conn.get());
  }
  if (PQsetnonblocking(conn.get(), 1) != 0)
    return fail(VTE_CONNECT, "cannot connect to the server", PQerrorMessage(conn.get()));
  if (!pgSetupStatement(conn.get(), "SET lc_monetary TO 'C'", limited, deadline))
    return fail(VTE_CONNECT, "cannot connect to the server", PQerrorMessage(conn.get()));
  return conn;
}

}  // namespace vtlib
