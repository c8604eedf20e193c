// pg_loader.cpp: loads the PostgreSQL client library on first use and defines the entry
// points the backend calls, each forwarding to the loaded library. The program is not
// linked with the library, so starting a session costs nothing for it. Each entry point
// is named once, in PG_ENTRY_POINTS; the pointer table, the lookup and the forwarding
// definitions are all made from that list.
#include "pg/pg_loader.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"
#include <libpq-fe.h>

// X(return type, name, parameters, arguments) for every client-library entry point the
// backend uses. The definitions below must match libpq-fe.h's declarations, so a wrong
// line here does not compile.
#define PG_ENTRY_POINTS(X)                                                                         \
  X(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))             \
  X(ExecStatusType, PQresultStatus, (const PGresult* res), (res))                                  \
  X(int, PQsocket, (const PGconn* conn), (conn))                                                   \
  X(char*, PQerrorMessage, (const PGconn* conn), (conn))                                           \
  X(ConnStatusType, PQstatus, (const PGconn* conn), (conn))                                        \
  X(void, PQclear, (PGresult * res), (res))                                                        \
  X(void, PQfreemem, (void* ptr), (ptr))                                                           \
  X(int, PQconsumeInput, (PGconn * conn), (conn))                                                  \
  X(char*, PQresultErrorMessage, (const PGresult* res), (res))                                     \
  X(int, PQisBusy, (PGconn * conn), (conn))                                                        \
  X(PGresult*, PQgetResult, (PGconn * conn), (conn))                                               \
  X(int, PQflush, (PGconn * conn), (conn))                                                         \
  X(int, PQsendQuery, (PGconn * conn, const char* query), (conn, query))                           \
  X(int, PQnfields, (const PGresult* res), (res))                                                  \
  X(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num),                          \
    (res, tup_num, field_num))                                                                     \
  X(int, PQgetlength, (const PGresult* res, int tup_num, int field_num),                           \
    (res, tup_num, field_num))                                                                     \
  X(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num),                           \
    (res, tup_num, field_num))                                                                     \
  X(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async))          \
  X(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg))                                  \
  X(int, PQsetSingleRowMode, (PGconn * conn), (conn))                                              \
  X(PQnoticeReceiver, PQsetNoticeReceiver, (PGconn * conn, PQnoticeReceiver proc, void* arg),      \
    (conn, proc, arg))                                                                             \
  X(int, PQputCopyEnd, (PGconn * conn, const char* errormsg), (conn, errormsg))                    \
  X(int, PQputCopyData, (PGconn * conn, const char* buffer, int nbytes), (conn, buffer, nbytes))   \
  X(PGnotify*, PQnotifies, (PGconn * conn), (conn))                                                \
  X(PGcancel*, PQgetCancel, (PGconn * conn), (conn))                                               \
  X(Oid, PQftype, (const PGresult* res, int field_num), (res, field_num))                          \
  X(void, PQfreeCancel, (PGcancel * cancel), (cancel))                                             \
  X(char*, PQfname, (const PGresult* res, int field_num), (res, field_num))                        \
  X(int, PQfmod, (const PGresult* res, int field_num), (res, field_num))                           \
  X(const char*, PQparameterStatus, (const PGconn* conn, const char* paramName),                   \
    (conn, paramName))                                                                             \
  X(void, PQfinish, (PGconn * conn), (conn))                                                       \
  X(PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg), (conninfo, errmsg)) \
  X(void, PQconninfoFree, (PQconninfoOption * connOptions), (connOptions))                         \
  X(int, PQconnectionNeedsPassword, (const PGconn* conn), (conn))                                  \
  X(PGconn*, PQconnectStartParams,                                                                 \
    (const char* const* keywords, const char* const* values, int expand_dbname),                   \
    (keywords, values, expand_dbname))                                                             \
  X(PostgresPollingStatusType, PQconnectPoll, (PGconn * conn), (conn))                             \
  X(char*, PQcmdTuples, (PGresult * res), (res))                                                   \
  X(int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize),                              \
    (cancel, errbuf, errbufsize))                                                                  \
  X(int, PQlibVersion, (void), ())

namespace vtlib {
namespace {

// libpq's interface version: the library the loader looks for is the system's name for
// libpq of this version.
constexpr int kLibraryVersion = 5;

// The loaded entry points, or null members when loading failed.
struct PgApi {
#define PG_POINTER(ret, name, params, args) decltype(&::name) name = nullptr;
  PG_ENTRY_POINTS(PG_POINTER)
#undef PG_POINTER
};

struct Loaded {
  PgApi api;
  bool ok = false;
  std::string why;
};

// Set `slot` to the library's entry point `name`; the first one missing becomes `why`.
template <typename Fn>
void pgBind(const platform::SharedLibrary& lib, Fn& slot, const char* name, std::string& why) {
  slot = reinterpret_cast<Fn>(lib.find(name));
  if (slot == nullptr && why.empty())
    why = std::string("the PostgreSQL client library lacks ") + name;
}

// Every entry point or none: a library without one of them is not used.
Loaded pgLoad() {
  Loaded l;
  std::string error;
  const std::string name = platform::sharedLibraryName("pq", kLibraryVersion);
  const platform::SharedLibrary lib = platform::SharedLibrary::open(name.c_str(), error);
  if (!lib.valid()) {
    l.why = "cannot load the PostgreSQL client library: " + error;
    return l;
  }
#define PG_LOOKUP(ret, name, params, args) pgBind(lib, l.api.name, #name, l.why);
  PG_ENTRY_POINTS(PG_LOOKUP)
#undef PG_LOOKUP
  l.ok = l.why.empty();
  return l;  // the library stays loaded for the rest of the run
}

const Loaded& loaded() {
  static const Loaded l = pgLoad();  // thread-safe, once
  return l;
}

// The entry points for the forwarding functions. pgLoadLibrary has succeeded before any
// of them is called (the backend checks it before connecting); calling one otherwise is
// a programming error that ends the process rather than jumping through null.
const PgApi& api() {
  const Loaded& l = loaded();
  if (!l.ok) {
    std::fprintf(stderr, "quarn: %s\n", l.why.c_str());
    std::abort();
  }
  return l.api;
}

}  // namespace

bool pgLoadLibrary(std::string& why) {
  const Loaded& l = loaded();
  if (!l.ok) why = l.why;
  return l.ok;
}

}  // namespace vtlib

using vtlib::api;

extern "C" {

#define PG_FORWARD(ret, name, params, args) \
  ret name params { return api().name args; }
PG_ENTRY_POINTS(PG_FORWARD)
#undef PG_FORWARD

}  // extern "C"

#undef PG_ENTRY_POINTS
