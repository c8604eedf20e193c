// pg_version.cpp: the PostgreSQL client library's own version number. The library is
// loaded through the loader (pg_loader.cpp), whose table holds only the entry points the
// backend calls; the version's entry point is looked up in the loaded library here.
#include "pg/pg_version.h"

#include <dlfcn.h>

#include <string>

#include "pg/pg_loader.h"

namespace vtlib {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";  // the name pg_loader.cpp loads

}  // namespace

int pgLibraryVersion() {
  std::string why;
  if (!pgLoadLibrary(why)) return 0;
  void* lib = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (lib == nullptr) return 0;
  using Version = int (*)();
  auto version = reinterpret_cast<Version>(dlsym(lib, "PQlibVersion"));
  const int number = version != nullptr ? version() : 0;
  dlclose(lib);  // drops only this lookup's reference: the loader keeps the library
  return number;
}

}  // namespace vtlib
