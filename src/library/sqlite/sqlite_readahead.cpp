// sqlite_readahead.cpp: the read-ahead of a result and the description of its columns
// (see sqlite_readahead.h).
#include "sqlite/sqlite_readahead.h"

#include "sqlite/sqlite_types.h"

namespace vtlib::sqlite_backend {

// Copy rows of `stmt`, the current one (`rc` is its step's result) and those after it,
// into `ahead` until the read-ahead is full, the rows end or memory runs out. Returns the
// result of the last step.
int sqliteReadAhead(sqlite3_stmt* stmt, int rc, SqliteReadAhead& ahead) {
  while (rc == SQLITE_ROW && !ahead.limit.full()) {
    std::size_t bytes = 0;
    for (int c = 0; c < ahead.columns; ++c) {
      sqlite3_value* copy = sqlite3_value_dup(sqlite3_column_value(stmt, c));
      if (copy == nullptr) {
        ahead.outOfMemory = true;
        return rc;
      }
      bytes += static_cast<std::size_t>(sqlite3_value_bytes(copy));
      ahead.values.push_back(copy);
    }
    ahead.limit.addRow(bytes);
    rc = sqlite3_step(stmt);
  }
  return rc;
}

namespace {

// True when a value of the column at `c` in the read-ahead cannot be converted to
// `code`, or (a datetime) cannot be held by its form exactly.
bool sqliteAnyUnconvertible(const SqliteReadAhead& ahead, int c, std::uint8_t code) {
  if (code == VTCHAR || code == VTVARCHAR || code == VTTEXT) return false;  // takes all
  std::vector<unsigned char> scratch;
  for (int r = 0; r < ahead.limit.rows(); ++r) {
    std::int32_t len = 0;
    scratch.clear();
    if (convertValue(code, ValueView(ahead.at(r, c)), scratch, len) != Conversion::kExact)
      return true;
  }
  return false;
}

}  // namespace

// The columns of `stmt`, typed by their declared types or, for an expression, by its
// first non-NULL read-ahead value; `rules` gets how each column's length is settled and
// `failures` the type names for the statement's conversion counts. A column holding a
// read-ahead value that does not convert to its type, or a datetime its form cannot hold
// exactly, is described as varchar instead: the engine stores any value in any column,
// and its values are then shown as the engine's text rather than as NULL or rounded.
std::vector<ColumnDesc> sqliteDescribe(sqlite3_stmt* stmt, const SqliteReadAhead& ahead,
                                       std::vector<LengthRule>& rules, SqliteFailures& failures) {
  const int n = ahead.columns;
  std::vector<ColumnDesc> desc(n);
  rules.assign(n, LengthRule::kFixed);
  failures.typeNames.assign(n, std::string());
  failures.counts.assign(n, 0);
  for (int c = 0; c < n; ++c) {
    const char* declared = sqlite3_column_decltype(stmt, c);
    ColumnType type = typeFromDeclared(declared);
    if (type.fromValues) {
      int storage = SQLITE_NULL;
      for (int r = 0; r < ahead.limit.rows() && storage == SQLITE_NULL; ++r)
        storage = sqlite3_value_type(ahead.at(r, c));
      type = typeFromValue(storage);
    }
    if (sqliteAnyUnconvertible(ahead, c, type.code)) type = typeFromValue(SQLITE_TEXT);
    const char* name = sqlite3_column_name(stmt, c);
    desc[c] = ColumnDesc{name != nullptr ? name : "", type.code, type.length};
    rules[c] = type.rule;
    failures.typeNames[c] = declaredTypeName(declared, type.code);
  }
  return desc;
}

}  // namespace vtlib::sqlite_backend
