// vt_fixture.h: shared support of the client library tests: callbacks that record what
// they receive (and on which thread), a servers file in a temporary folder, and a helper
// that runs one batch through the vt operations and collects every statement's results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "vt.h"

namespace vttest {

// One callback call, in the order received.
struct Report {
  bool isError = false;
  int number = 0;  // message number or library error number
  int level = 0;   // message level or error severity
  int state = 0;
  std::string text;
  bool onCallerThread = true;
};

// Everything one statement delivered.
struct StatementRun {
  int result = 0;  // vtresults
  int cmdRow = 0;
  int isCount = 0;
  std::int32_t count = 0;
  int rowsEnd = 0;  // the vtnextrow result that ended the rows
  std::vector<vtcolinfor> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // cell bytes; nullopt = NULL
};

// Records of the callbacks (one test at a time).
std::vector<Report>& reports();

// Installs the recording callbacks, writes a servers file naming `mem` (an in-memory
// database), `file` (a database in the temporary folder) and extraServers(), and opens
// `server`.
class VtTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Open a further connection to `server`; null on failure.
  vtprocess* open(const char* server);
  // Send `text` as one batch, wait for the reply and read every result to its end.
  std::vector<StatementRun> run(const std::string& text);
  std::vector<StatementRun> run(vtprocess* proc, const std::string& text);
  // Wait (at most `seconds`) until vtdataready answers non-zero.
  bool waitReady(vtprocess* proc, double seconds = 10);
  // The texts of the recorded server messages.
  std::vector<std::string> messageTexts() const;

  qtest::TempDir dir_;
  std::string serversPath_;
  vtprocess* proc_ = nullptr;
  virtual const char* server() const { return "mem"; }
  // Further lines of the servers file.
  virtual std::string extraServers() const { return ""; }
};

}  // namespace vttest
