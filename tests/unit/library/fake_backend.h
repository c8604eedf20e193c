// fake_backend.h: a test-only backend behind the backend interface, for the front's
// tests. Its connections answer from a script (canned columns, rows, messages and ends),
// with injected errors, a lost connection and slow answers on a clock of the fake's own
// that only the front's waits move, so time-outs are tested without sleeping. Reached
// through the backend registry by the target "fake:" while a FakeBackendScope lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "library_ops.h"

namespace fakebackend {

using Cell = std::optional<std::string>;  // a value's bytes in its binary form; nullopt: NULL
using Row = std::vector<Cell>;

// One statement's answer, in the order a backend gives it: after `delayMs` its columns
// (when it has any), then each row `rowDelayMs` after the one before, then its end.
struct FakeStatement {
  std::vector<vtlib::ColumnDesc> columns;  // empty: a statement without rows
  std::vector<Row> rows;
  std::vector<vtlib::Message> messages;  // given with the statement's end
  bool ok = true;                        // false: the statement ends failed
  std::optional<std::int32_t> count;     // rows changed, for a statement without rows
  int delayMs = 0;                       // before its first event
  int rowDelayMs = 0;                    // before each row
  int loseAfterRows = -1;                // the connection is lost after this many rows
                                         // (0: before the columns); -1: never
  bool setsBackslashStrings = false;     // after its end a backslash escapes inside a
                                         // string (as `set standard_conforming_strings =
                                         // off` does): backslashStrings() turns true
};

// The server the fake connections talk to: what they answer, what they were asked, and
// the fake clock. One at a time, owned by a FakeBackendScope.
struct FakeServer {
  // ---- set by the test ----
  std::deque<std::vector<FakeStatement>> answers;  // one script per batch sent; a batch
                                                   // beyond them ends at once, without rows
  std::optional<std::string> openError;            // vtopen fails with VTE_CONNECT and this
  bool sendFails = false;                          // the next send fails with VTE_IO

  // ---- seen by the test ----
  std::vector<std::vector<std::string>> batches;  // the statements of each batch sent
  std::vector<std::vector<std::string>> recuts;   // the statements of a batch after each
                                                  // re-cut the connection had made
  int cancels = 0;                                // cancel() calls while a batch ran
  int waitedMs = 0;                               // fake time the front waited, in total
  bool connectionDead = false;                    // the open connection is broken

  // Break the open connection now, as a peer that went away between batches: dead()
  // turns true without any report.
  void breakConnection() { connectionDead = true; }

  std::chrono::steady_clock::time_point now;  // the fake clock
};

// The fake backend's registry line: "fake:" targets.
extern const vtlib::BackendOps kFakeBackend;

// While it lives, the registry holds the embedded backend and the fake one, and the
// front's clock and waits are the fake server's: a wait of N ms moves the clock N ms at
// once. Requires: one at a time; every connection is closed (vtexit) before it ends.
class FakeBackendScope {
 public:
  FakeBackendScope();
  ~FakeBackendScope();
  FakeBackendScope(const FakeBackendScope&) = delete;
  FakeBackendScope& operator=(const FakeBackendScope&) = delete;

  FakeServer& server() { return server_; }

 private:
  FakeServer server_;
  std::optional<vtlib::ScopedLibraryOps> ops_;
};

}  // namespace fakebackend
