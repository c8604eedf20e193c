// compute_scan.h: finds the compute clauses at the end of one statement and parses them.
// Part of the client library's compute layer (compute.h); uses the library's SQL scanner
// (splitter.h) so that "compute" inside strings, quoted names, comments or parentheses is
// never taken for a clause. Knows no engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace vtlib {

// A column named in a compute clause: by name (or alias) or by select-list position.
struct ComputeColumnRef {
  std::string name;     // as written, quotes removed (a position: its digits)
  int position = 0;     // 1 for the first select-list column; 0 when given by name
  bool quoted = false;  // written as a quoted identifier: matched exactly, not ignoring case
};

struct ComputeAggregate {
  std::uint8_t op = 0;  // VTAOP* operator code
  ComputeColumnRef column;
};

// One clause: compute agg(col) [, agg(col)]... [by col [, col]...]
struct ComputeClause {
  std::vector<ComputeAggregate> aggregates;  // at least one
  std::vector<ComputeColumnRef> by;          // empty when the clause has no by-list
};

// What scanComputeClauses found in a statement.
struct ComputeScan {
  bool found = false;                  // the statement ends in compute clauses
  std::string statement;               // found: the statement without them
  std::vector<ComputeClause> clauses;  // found and well-formed: in the order written
  std::int32_t errorNumber = 0;        // found but malformed: kMsgCompute* number, else 0
  std::string error;                   // and the message text saying what is wrong
};

// Look for compute clauses in `statement`: they start at the first "compute" keyword outside
// strings, quoted identifiers, comments and parentheses that is followed by a word and "(",
// and run to the end of the statement. A statement without them gives found == false and
// nothing else. `backslashStrings` as for the scanner (splitter.h).
ComputeScan scanComputeClauses(std::string_view statement, Dialect dialect,
                               bool backslashStrings = false);

// The text of a column reference as a message shows it: the name, or the position number.
std::string describeColumnRef(const ComputeColumnRef& ref);

}  // namespace vtlib
