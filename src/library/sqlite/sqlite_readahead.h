// sqlite_readahead.h: the rows read ahead of a result, and the columns described from
// them: each column's type and length, and the names the conversion failures are counted
// under. Internal to the embedded database backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "backend_kit.h"
#include <sqlite3.h>

namespace vtlib::sqlite_backend {

// Copies of the rows read ahead of a result (rows x columns), released with it.
struct SqliteReadAhead {
  explicit SqliteReadAhead(int n) : columns(n) {}
  ~SqliteReadAhead() {
    for (sqlite3_value* v : values) sqlite3_value_free(v);
  }
  SqliteReadAhead(const SqliteReadAhead&) = delete;
  SqliteReadAhead& operator=(const SqliteReadAhead&) = delete;

  sqlite3_value* at(int row, int column) const {
    return values[static_cast<std::size_t>(row * columns + column)];
  }

  int columns;
  std::vector<sqlite3_value*> values;
  ReadAheadLimit limit;
  bool outOfMemory = false;
};

// Copy rows of `stmt`, the current one (`rc` is its step's result) and those after it,
// into `ahead` until the read-ahead is full, the rows end or memory runs out. Returns the
// result of the last step.
int sqliteReadAhead(sqlite3_stmt* stmt, int rc, SqliteReadAhead& ahead);

// The values of one statement's columns that could not be converted to their types,
// counted per column (they are delivered as NULL) and reported at the statement's end.
struct SqliteFailures {
  std::vector<std::string> typeNames;  // each column's type, as the messages name it
  std::vector<std::int64_t> counts;

  // One conversion count message per column that had failures, in column order.
  void report(const std::vector<ColumnDesc>& desc, std::vector<Message>& out) const {
    for (std::size_t c = 0; c < counts.size(); ++c)
      if (counts[c] > 0)
        out.push_back(conversionCountMessage(desc[c].name, typeNames[c], counts[c]));
  }
};

// The columns of `stmt`, typed by their declared types or, for an expression, by its
// first non-NULL read-ahead value; `rules` gets how each column's length is settled and
// `failures` the type names for the statement's conversion counts. A column holding a
// read-ahead value that does not convert to its type, or a datetime its form cannot hold
// exactly, is described as varchar instead: the engine stores any value in any column,
// and its values are then shown as the engine's text rather than as NULL or rounded.
std::vector<ColumnDesc> sqliteDescribe(sqlite3_stmt* stmt, const SqliteReadAhead& ahead,
                                       std::vector<LengthRule>& rules, SqliteFailures& failures);

}  // namespace vtlib::sqlite_backend
