// dynlib.h: loading a shared library at run time and finding its entry points, for the
// parts of quarn that use a library only when asked to (a database engine's client).
// Included through platform.h.
#pragma once

#include <string>

namespace platform {

// The file name the system gives the shared library `base` of interface version
// `version`: "lib" + base + ".so." + version on POSIX ("libpq.so.5"), "lib" + base + ".dll"
// on Win32 ("libpq.dll"), where a library's name carries no version.
std::string sharedLibraryName(const char* base, int version);

// A loaded shared library. A library once loaded stays loaded for the rest of the run,
// so entry points found in it stay valid; there is no unload. Copyable (a handle only).
class SharedLibrary {
 public:
  // Load the library called `name` (found where the system looks for shared libraries),
  // with every symbol bound at once and none of them added to the program's own. On
  // failure returns a handle that is not valid and sets `error` to the loader's reason
  // (or to `name` when the loader gives none).
  static SharedLibrary open(const char* name, std::string& error);

  bool valid() const { return handle_ != nullptr; }
  // The address of the entry point or variable `symbol`, or null when the library has no
  // such symbol (or the handle is not valid).
  void* find(const char* symbol) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
