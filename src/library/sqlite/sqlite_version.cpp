// sqlite_version.cpp: the embedded SQLite library's own version text.
#include "sqlite/sqlite_version.h"

#include <sqlite3.h>

namespace vtlib {

const char* sqliteLibraryVersion() { return sqlite3_libversion(); }

}  // namespace vtlib
