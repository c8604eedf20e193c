// pg_loader.cpp: loads the PostgreSQL client library on first use (dlopen) and defines
// the entry points the backend calls, each forwarding to the loaded library. The program
// is not linked with the library, so starting a session costs nothing for it.
#include "pg/pg_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include <libpq-fe.h>

namespace vtlib {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";

// The loaded entry points, or null members when loading failed.
struct PgApi {
  decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQsocket) PQsocket = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQfreemem) PQfreemem = nullptr;
  decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
  decltype(&::PQresultErrorMessage) PQresultErrorMessage = nullptr;
  decltype(&::PQisBusy) PQisBusy = nullptr;
  decltype(&::PQgetResult) PQgetResult = nullptr;
  decltype(&::PQflush) PQflush = nullptr;
  decltype(&::PQsendQuery) PQsendQuery = nullptr;
  decltype(&::PQnfields) PQnfields = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQgetlength) PQgetlength = nullptr;
  decltype(&::PQgetisnull) PQgetisnull = nullptr;
  decltype(&::PQgetCopyData) PQgetCopyData = nullptr;
  decltype(&::PQsetnonblocking) PQsetnonblocking = nullptr;
  decltype(&::PQsetSingleRowMode) PQsetSingleRowMode = nullptr;
  decltype(&::PQsetNoticeReceiver) PQsetNoticeReceiver = nullptr;
  decltype(&::PQputCopyEnd) PQputCopyEnd = nullptr;
  decltype(&::PQnotifies) PQnotifies = nullptr;
  decltype(&::PQgetCancel) PQgetCancel = nullptr;
  decltype(&::PQftype) PQftype = nullptr;
  decltype(&::PQfreeCancel) PQfreeCancel = nullptr;
  decltype(&::PQfname) PQfname = nullptr;
  decltype(&::PQfmod) PQfmod = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQconninfoParse) PQconninfoParse = nullptr;
  decltype(&::PQconninfoFree) PQconninfoFree = nullptr;
  decltype(&::PQconnectionNeedsPassword) PQconnectionNeedsPassword = nullptr;
  decltype(&::PQconnectStartParams) PQconnectStartParams = nullptr;
  decltype(&::PQconnectPoll) PQconnectPoll = nullptr;
  decltype(&::PQcmdTuples) PQcmdTuples = nullptr;
  decltype(&::PQcancel) PQcancel = nullptr;
};

struct Loaded {
  PgApi api;
  bool ok = false;
  std::string why;
};

// Every entry point or none: a library without one of them is not used.
Loaded load() {
  Loaded l;
  void* lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* err = dlerror();
    l.why = std::string("cannot load the PostgreSQL client library: ") +
            (err != nullptr ? err : kLibraryName);
    return l;
  }
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
    if (slot == nullptr && l.why.empty())
      l.why = std::string("the PostgreSQL client library lacks ") + name;
  };
  bind(l.api.PQresultErrorField, "PQresultErrorField");
  bind(l.api.PQresultStatus, "PQresultStatus");
  bind(l.api.PQsocket, "PQsocket");
  bind(l.api.PQerrorMessage, "PQerrorMessage");
  bind(l.api.PQstatus, "PQstatus");
  bind(l.api.PQclear, "PQclear");
  bind(l.api.PQfreemem, "PQfreemem");
  bind(l.api.PQconsumeInput, "PQconsumeInput");
  bind(l.api.PQresultErrorMessage, "PQresultErrorMessage");
  bind(l.api.PQisBusy, "PQisBusy");
  bind(l.api.PQgetResult, "PQgetResult");
  bind(l.api.PQflush, "PQflush");
  bind(l.api.PQsendQuery, "PQsendQuery");
  bind(l.api.PQnfields, "PQnfields");
  bind(l.api.PQgetvalue, "PQgetvalue");
  bind(l.api.PQgetlength, "PQgetlength");
  bind(l.api.PQgetisnull, "PQgetisnull");
  bind(l.api.PQgetCopyData, "PQgetCopyData");
  bind(l.api.PQsetnonblocking, "PQsetnonblocking");
  bind(l.api.PQsetSingleRowMode, "PQsetSingleRowMode");
  bind(l.api.PQsetNoticeReceiver, "PQsetNoticeReceiver");
  bind(l.api.PQputCopyEnd, "PQputCopyEnd");
  bind(l.api.PQnotifies, "PQnotifies");
  bind(l.api.PQgetCancel, "PQgetCancel");
  bind(l.api.PQftype, "PQftype");
  bind(l.api.PQfreeCancel, "PQfreeCancel");
  bind(l.api.PQfname, "PQfname");
  bind(l.api.PQfmod, "PQfmod");
  bind(l.api.PQfinish, "PQfinish");
  bind(l.api.PQconninfoParse, "PQconninfoParse");
  bind(l.api.PQconninfoFree, "PQconninfoFree");
  bind(l.api.PQconnectionNeedsPassword, "PQconnectionNeedsPassword");
  bind(l.api.PQconnectStartParams, "PQconnectStartParams");
  bind(l.api.PQconnectPoll, "PQconnectPoll");
  bind(l.api.PQcmdTuples, "PQcmdTuples");
  bind(l.api.PQcancel, "PQcancel");
  l.ok = l.why.empty();
  return l;  // the library stays loaded for the rest of the run
}

const Loaded& loaded() {
  static const Loaded l = load();  // thread-safe, once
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

char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return api().PQresultErrorField(res, fieldcode);
}

ExecStatusType PQresultStatus(const PGresult* res) {
  return api().PQresultStatus(res);
}

int PQsocket(const PGconn* conn) {
  return api().PQsocket(conn);
}

char* PQerrorMessage(const PGconn* conn) {
  return api().PQerrorMessage(conn);
}

ConnStatusType PQstatus(const PGconn* conn) {
  return api().PQstatus(conn);
}

void PQclear(PGresult* res) {
  api().PQclear(res);
}

void PQfreemem(void* ptr) {
  api().PQfreemem(ptr);
}

int PQconsumeInput(PGconn* conn) {
  return api().PQconsumeInput(conn);
}

char* PQresultErrorMessage(const PGresult* res) {
  return api().PQresultErrorMessage(res);
}

int PQisBusy(PGconn* conn) {
  return api().PQisBusy(conn);
}

PGresult* PQgetResult(PGconn* conn) {
  return api().PQgetResult(conn);
}

int PQflush(PGconn* conn) {
  return api().PQflush(conn);
}

int PQsendQuery(PGconn* conn, const char* query) {
  return api().PQsendQuery(conn, query);
}

int PQnfields(const PGresult* res) {
  return api().PQnfields(res);
}

char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return api().PQgetvalue(res, tup_num, field_num);
}

int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return api().PQgetlength(res, tup_num, field_num);
}

int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return api().PQgetisnull(res, tup_num, field_num);
}

int PQgetCopyData(PGconn* conn, char** buffer, int async) {
  return api().PQgetCopyData(conn, buffer, async);
}

int PQsetnonblocking(PGconn* conn, int arg) {
  return api().PQsetnonblocking(conn, arg);
}

int PQsetSingleRowMode(PGconn* conn) {
  return api().PQsetSingleRowMode(conn);
}

PQnoticeReceiver PQsetNoticeReceiver(PGconn* conn, PQnoticeReceiver proc, void* arg) {
  return api().PQsetNoticeReceiver(conn, proc, arg);
}

int PQputCopyEnd(PGconn* conn, const char* errormsg) {
  return api().PQputCopyEnd(conn, errormsg);
}

PGnotify* PQnotifies(PGconn* conn) {
  return api().PQnotifies(conn);
}

PGcancel* PQgetCancel(PGconn* conn) {
  return api().PQgetCancel(conn);
}

Oid PQftype(const PGresult* res, int field_num) {
  return api().PQftype(res, field_num);
}

void PQfreeCancel(PGcancel* cancel) {
  api().PQfreeCancel(cancel);
}

char* PQfname(const PGresult* res, int field_num) {
  return api().PQfname(res, field_num);
}

int PQfmod(const PGresult* res, int field_num) {
  return api().PQfmod(res, field_num);
}

void PQfinish(PGconn* conn) {
  api().PQfinish(conn);
}

PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
  return api().PQconninfoParse(conninfo, errmsg);
}

void PQconninfoFree(PQconninfoOption* connOptions) {
  api().PQconninfoFree(connOptions);
}

int PQconnectionNeedsPassword(const PGconn* conn) {
  return api().PQconnectionNeedsPassword(conn);
}

PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values, int expand_dbname) {
  return api().PQconnectStartParams(keywords, values, expand_dbname);
}

PostgresPollingStatusType PQconnectPoll(PGconn* conn) {
  return api().PQconnectPoll(conn);
}

char* PQcmdTuples(PGresult* res) {
  return api().PQcmdTuples(res);
}

int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) {
  return api().PQcancel(cancel, errbuf, errbufsize);
}

}  // extern "C"
