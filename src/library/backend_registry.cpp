// backend_registry.cpp: the table of the backends this build holds, one line each, and
// the lookups vtopen and the servers-file check make in it. Adding a backend means adding
// its folder, its sources in CMakeLists.txt and its line here.
#include <string>

#include "backend.h"
#include "library_ops.h"

namespace vtlib {
namespace {

const BackendEntry kBackends[] = {
    {&kSqliteBackend, "sqlite:PATH, sqlite::memory:"},
    {&kPgBackend, "a postgresql:// or postgres:// URI"},
};

}  // namespace

std::span<const BackendEntry> builtBackends() { return kBackends; }

const BackendOps* backendFor(std::string_view target) {
  for (const BackendEntry& entry : libraryOps().backends)
    if (entry.ops->accepts(target)) return entry.ops;
  return nullptr;
}

std::string targetFormsText() {
  const std::span<const BackendEntry> entries = libraryOps().backends;
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += i + 1 == entries.size() ? ", or " : ", ";
    text += entries[i].targetForms;
  }
  return text;
}

}  // namespace vtlib
