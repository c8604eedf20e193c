// backend_sqlite.cpp: the embedded database backend (kSqliteBackend): "sqlite:PATH"
// targets, opened as SqliteConnection (sqlite_connection.h).
#include <memory>
#include <string>

#include "backend.h"
#include "sqlite/sqlite_connection.h"
#include <sqlite3.h>

namespace vtlib {
namespace {

using sqlite_backend::SqliteConnection;

// "sqlite:PATH" with a path ("sqlite::memory:" among them).
bool sqliteAccepts(std::string_view target) {
  return target.size() > 7 && target.substr(0, 7) == "sqlite:";
}

// Report an opening failure and release what was made.
std::unique_ptr<Connection> sqliteOpenFailed(Sink& sink, sqlite3* db, const std::string& path,
                                             const char* why) {
  std::string text = "cannot open the database " + path + ": " + why;
  sqlite3_close_v2(db);
  sink.error(VTEXCOMM, VTE_CONNECT, -1, text.c_str(), nullptr);
  return nullptr;
}

std::unique_ptr<Connection> sqliteOpen(const OpenParams& params, Sink& sink) {
  const std::string path = params.target.substr(7);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK)
    return sqliteOpenFailed(sink, db, path,
                            db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db, 1);
  // Reading the schema now turns a file that is no database into an opening error. A
  // database another program holds locked beyond the login time is opened all the same:
  // its statements report the lock (statements never wait for one).
  sqlite3_busy_timeout(db, params.loginTimeout * 1000);
  rc = sqlite3_exec(db, "pragma schema_version", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, 0);
  if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
    return sqliteOpenFailed(sink, db, path, sqlite3_errmsg(db));
  platform::ReadySignal signal;
  if (!signal.valid()) return sqliteOpenFailed(sink, db, path, "no event descriptor");
  auto conn = std::make_unique<SqliteConnection>(db, std::move(signal));
  conn->start();
  return conn;
}

}  // namespace

const BackendOps kSqliteBackend = {"sqlite", &sqliteAccepts, &sqliteOpen};

}  // namespace vtlib
