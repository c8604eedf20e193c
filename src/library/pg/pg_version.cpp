// pg_version.cpp: the PostgreSQL client library's own version number, through the
// loader (pg_loader.cpp), which loads the library when no connection has done so yet.
#include "pg/pg_version.h"

#include <string>

#include "pg/pg_loader.h"
#include <libpq-fe.h>

namespace vtlib {

int pgLibraryVersion() {
  std::string why;
  if (!pgLoadLibrary(why)) return 0;
  return PQlibVersion();
}

}  // namespace vtlib
