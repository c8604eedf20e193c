// sqlite_version.h: the version of the embedded SQLite library, for `--version`.
#pragma once

namespace vtlib {

// sqlite3_libversion of the library linked in, e.g. "3.40.1".
const char* sqliteLibraryVersion();

}  // namespace vtlib
