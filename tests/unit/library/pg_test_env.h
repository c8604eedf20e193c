// pg_test_env.h: what the PostgreSQL tests need from their environment: the test
// server's URIs (set by scripts/pg-test-server's env file). Without them a test skips,
// unless QUARN_REQUIRE_PG=1 says that a server must be there.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace pgtest {

inline std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The trusted role's URI, or "" after GTEST_SKIP / a failure when there is none.
inline std::string serverUri() { return envOr("QUARN_TEST_PG_URI"); }

inline bool serverRequired() { return envOr("QUARN_REQUIRE_PG") == "1"; }

}  // namespace pgtest

// Skip (or fail, when a server is required) the current test unless the test server's
// URIs are in the environment.
#define PG_TEST_REQUIRE_SERVER()                                              \
  do {                                                                        \
    if (pgtest::serverUri().empty()) {                                        \
      if (pgtest::serverRequired()) FAIL() << "QUARN_TEST_PG_URI is not set"; \
      GTEST_SKIP() << "no test server (QUARN_TEST_PG_URI unset)";             \
    }                                                                         \
  } while (0)
