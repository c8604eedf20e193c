// pg_connect.h: opening a PostgreSQL connection for the backend (login items over the
// URI's, the login time-out as the limit of the whole attempt, keepalives), with no
// password in any text it reports (scrub.h).
#pragma once

#include <memory>
#include <string>

#include "backend.h"
#include <libpq-fe.h>

namespace vtlib {

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnCloser>;

// Open a connection to params.target, a postgresql:// or postgres:// URI. The login
// record's user and password replace the URI's when not empty; params.appName becomes
// the application name (but the default host name, VTDEFAULTHOST, gives way to the
// URI's application_name or PGAPPNAME). Waits at most params.loginTimeout seconds (0: no
// limit) for the whole attempt, or the URI's own connect_timeout when it gives one. On success the
// connection is up, non-blocking, with lc_monetary set to C for the session (so money arrives in
// one known layout; a server that refuses keeps its own, which the money parser also reads). On
// failure reports VTE_LOGIN (the server refused the login), VTE_CONNECT (unreachable, malformed
// URI, time-out) or VTE_NOMEM through `sink` with no password in the text, and returns null. A
// time-out says where it happened: before the login ended, or in the session setup after it. When
// the server demands a password that none of the login record, the URI, PGPASSWORD and the password
// file supplied, and params.askPassword is set, that failure is not reported: the question is asked
// once and, when it gives a password, the login is tried once more with it.
PgConnPtr pgConnect(const OpenParams& params, Sink& sink);

}  // namespace vtlib
