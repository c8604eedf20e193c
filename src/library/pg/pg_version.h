// pg_version.h: the version of the PostgreSQL client library, for `--version`.
#pragma once

namespace vtlib {

// PQlibVersion of the client library, loaded through pg_loader.h when it is not loaded
// yet; 0 when it cannot be loaded or does not tell.
int pgLibraryVersion();

}  // namespace vtlib
