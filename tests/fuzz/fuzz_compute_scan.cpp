// fuzz_compute_scan.cpp: fuzz target for the scanner that finds compute clauses at the
// end of a statement. The first byte picks the dialect, the rest is the statement.
// Checks that what it returns is consistent: the statement left is no longer than the
// one given and begins it, a malformed clause has a message, a well-formed one valid operators.
#include <cstdlib>
#include <string>

#include "compute/compute_scan.h"
#include "fuzz_input.h"
#include "vt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Reader in(data, size);
  const vtlib::Dialect dialect =
      (in.byte() & 1) != 0 ? vtlib::Dialect::kPostgres : vtlib::Dialect::kSqlite;
  const std::string text = in.rest();

  const vtlib::ComputeScan scan = vtlib::scanComputeClauses(text, dialect);
  if (!scan.found) {
    if (!scan.clauses.empty() || scan.errorNumber != 0) std::abort();
    return 0;
  }
  if (scan.statement.size() >= text.size()) std::abort();
  if (text.compare(0, scan.statement.size(), scan.statement) != 0) std::abort();
  if (scan.errorNumber != 0) {
    if (scan.error.empty() || !scan.clauses.empty()) std::abort();
    return 0;
  }
  if (scan.clauses.empty()) std::abort();
  for (const vtlib::ComputeClause& clause : scan.clauses) {
    if (clause.aggregates.empty()) std::abort();
    for (const vtlib::ComputeAggregate& agg : clause.aggregates) {
      switch (agg.op) {
        case VTAOPCNT:
        case VTAOPSUM:
        case VTAOPAVG:
        case VTAOPMIN:
        case VTAOPMAX:
          break;
        default:
          std::abort();
      }
      (void)vtlib::describeColumnRef(agg.column);
    }
    for (const vtlib::ComputeColumnRef& ref : clause.by) (void)vtlib::describeColumnRef(ref);
  }
  return 0;
}
