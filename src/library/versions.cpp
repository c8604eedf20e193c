// versions.cpp: what the client library tells about itself for `--version` and `--help`:
// the versions of the engines it uses and the servers file it reads. Part of the front.
#include <string>

#include "pg/pg_version.h"
#include "servers.h"
#include "sqlite/sqlite_version.h"
#include "vt.h"

const char* vtsqliteversion() { return vtlib::sqliteLibraryVersion(); }

int vtpgversion() { return vtlib::pgLibraryVersion(); }

const char* vtserversfile() {
  static std::string path;  // read on the thread that asks, and kept until the next call
  path = vtlib::serversFilePath();
  return path.c_str();
}
