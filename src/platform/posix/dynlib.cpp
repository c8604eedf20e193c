// dynlib.cpp: shared libraries loaded at run time (dlopen) and their entry points
// (dlsym), and the names that shared libraries have on POSIX systems.
#include "dynlib.h"

#include <dlfcn.h>

namespace platform {

std::string sharedLibraryName(const char* base, int version) {
  return std::string("lib") + base + ".so." + std::to_string(version);
}

SharedLibrary SharedLibrary::open(const char* name, std::string& error) {
  SharedLibrary lib;
  lib.handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle_ == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : name;
  }
  return lib;
}

void* SharedLibrary::find(const char* symbol) const {
  return handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
}

}  // namespace platform
