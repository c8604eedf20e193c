// backend_registry_test.cpp: the backend registry: which backend takes a target, the
// target forms the servers-file message lists, and that the servers-file check follows the
// registry in force.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "library_ops.h"
#include "servers.h"

namespace {

using vtlib::BackendEntry;
using vtlib::BackendOps;

TEST(BackendRegistry, EachTargetFindsItsBackend) {
  struct Case {
    const char* target;
    const BackendOps* expected;
  };
  // Backends are compared by address, so each target must lead to the very same BackendOps object.
  // A prefix alone is not enough for SQLite, and an unknown scheme or an empty target gives a null
  // pointer.
  const Case cases[] = {
      {"sqlite:/tmp/x.db", &vtlib::kSqliteBackend},
      {"sqlite::memory:", &vtlib::kSqliteBackend},
      {"sqlite:", nullptr},  // no path
      {"postgresql://u@h/db", &vtlib::kPgBackend},
      {"postgres://h", &vtlib::kPgBackend},
      {"mysql://h", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(vtlib::backendFor(c.target), c.expected);
  }
}

TEST(BackendRegistry, TargetFormsListEveryBackendInOrder) {
  EXPECT_EQ(vtlib::targetFormsText(),
            "sqlite:PATH, sqlite::memory:, or a postgresql:// or postgres:// URI");
  const BackendEntry three[] = {
      {&vtlib::kSqliteBackend, "A"}, {&vtlib::kSqliteBackend, "B"}, {&vtlib::kPgBackend, "C"}};
  vtlib::LibraryOps ops = vtlib::defaultLibraryOps();
  for (std::size_t n : {1u, 3u}) {
    // The span only refers to the array, so three is declared outside the loop and outlives each
    // scoped override. With n at 1 only "A" is in force; with 3 the same backend appears twice and
    // both forms are still listed.
    ops.backends = std::span<const BackendEntry>(three, n);
    vtlib::ScopedLibraryOps scoped(ops);
    EXPECT_EQ(vtlib::targetFormsText(), n == 1 ? "A" : "A, B, or C");
  }
  EXPECT_EQ(vtlib::backendFor("postgres://h"), &vtlib::kPgBackend);  // restored
}

TEST(BackendRegistry, ServersFileCheckFollowsTheRegistryInForce) {
  const BackendEntry onlyPg[] = {{&vtlib::kPgBackend, "a postgresql:// URI"}};
  vtlib::LibraryOps ops = vtlib::defaultLibraryOps();
  // With PostgreSQL as the sole entry, a sqlite: target that the default registry accepts is
  // refused, and the message takes its "must be" wording from this entry's text.
  ops.backends = onlyPg;
  vtlib::ScopedLibraryOps scoped(ops);
  std::vector<vtlib::ServerEntry> entries;
  std::string error;
  EXPECT_TRUE(vtlib::parseServers("p postgres://h/db\n", "F", entries, error)) << error;
  EXPECT_FALSE(vtlib::parseServers("s sqlite:/x.db\n", "F", entries, error));
  EXPECT_EQ(error, "servers file F, line 1: the target of server 's' must be a postgresql:// URI");
}

}  // namespace
