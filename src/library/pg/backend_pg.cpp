// backend_pg.cpp: the PostgreSQL backend of the client library (kPgBackend):
// "postgresql://" and "postgres://" targets, opened as PgConnection (pg_connection.h).
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "backend.h"
#include "pg/pg_connection.h"
#include "platform.h"

namespace vtlib {
namespace {

using pg_backend::PgConnection;

bool pgAccepts(std::string_view target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Connection> pgOpen(const OpenParams& params, Sink& sink) {
  PgConnPtr conn = pgConnect(params, sink);
  if (!conn) return nullptr;
  // The caller's readiness signal, and the reader's wait: the socket or a wake-up.
  platform::ReadySignal signal;
  platform::ReadySignal wake;
  bool made = signal.valid() && wake.valid();
  int err = made ? 0 : errno;
  platform::ReadyGroup group;
  if (made) {
    made = group.valid() && group.add(PQsocket(conn.get())) && group.add(wake.fd());
    if (!made) err = errno;
  }
  if (!made) {
    sink.error(VTEXRESOURCE, VTE_NOMEM, err, "cannot make the connection's readiness descriptor",
               std::strerror(err));
    return nullptr;
  }
  auto pg = std::make_unique<PgConnection>(std::move(conn), std::move(signal), std::move(wake),
                                           std::move(group));
  try {
    pg->start();
  } catch (const std::system_error&) {
    sink.error(VTEXRESOURCE, VTE_INIT, -1, "cannot start the connection's reader thread", "");
    return nullptr;
  }
  return pg;
}

}  // namespace

const BackendOps kPgBackend = {"postgresql", pgAccepts, pgOpen};

}  // namespace vtlib
