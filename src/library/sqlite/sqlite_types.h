// sqlite_types.h: how the embedded backend describes result columns and converts stored
// values: declared type names to vt type codes and lengths, and each value to its binary
// form (vt.h). Used by the embedded backend's worker thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend_kit.h"
#include <sqlite3.h>

namespace vtlib {

// A column's type: its code and length, how the length is settled from the read-ahead
// rows (backend_kit.h), and whether the type itself follows the values.
struct ColumnType {
  std::uint8_t code = 0;
  std::int32_t length = 0;  // kFixed: the length; kLongest: the minimum
  LengthRule rule = LengthRule::kFixed;
  bool fromValues = false;  // no declared type: the type follows the first non-NULL
                            // read-ahead value (typeFromValue)
};

// The column type for a declared type name (case-insensitive); null or "" gives a type
// with fromValues set.
ColumnType typeFromDeclared(const char* declared);

// The column type of an expression whose first non-NULL value has storage class
// `storageClass` (SQLITE_INTEGER, ...); SQLITE_NULL for a column that is NULL throughout.
ColumnType typeFromValue(int storageClass);

// The name of a column's type in conversion messages: its declared type name in lower
// case ("int", "datetime"), or the library's name of `code` for an expression.
std::string declaredTypeName(const char* declared, std::uint8_t code);

// One stored value, read either from a live statement or from a copy kept for the
// read-ahead.
class ValueView {
 public:
  ValueView(sqlite3_stmt* stmt, int column)
      : stmt_(stmt), value_(nullptr), column_(column), type_(sqlite3_column_type(stmt, column)) {}
  explicit ValueView(sqlite3_value* value)
      : stmt_(nullptr), value_(value), column_(0), type_(sqlite3_value_type(value)) {}

  int type() const { return type_; }
  sqlite3_int64 integer() const;
  double real() const;
  // The value as the engine renders it as text / its bytes as a blob.
  std::string_view text() const;
  std::string_view blob() const;

 private:
  sqlite3_stmt* stmt_;
  sqlite3_value* value_;
  int column_;
  int type_;
};

// How a value went into its column's binary form.
enum class Conversion {
  kExact,   // the value in the column's form
  kAsText,  // a datetime the form cannot hold exactly (a fraction of a second; seconds in
            // smalldatetime): its whole seconds in 8 bytes, then the engine's text of it
            // (vt.h), which is what prints
  kFailed,  // the value does not convert: nothing is appended
};

// Append the binary form of `value` for a column of type `code` to `out`; `len` gets the
// data length (0 for NULL and for an empty value, which the caller tells apart by
// value.type(); 0 when the value does not convert). A character column converts every
// value: a blob as its bytes, a number as the engine's text of it.
Conversion convertValue(std::uint8_t code, const ValueView& value, std::vector<unsigned char>& out,
                        std::int32_t& len);

// Parse ISO 8601 text "YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]][Z|+HH:MM|-HH:MM]" into
// milliseconds since 1970-01-01 00:00:00 (an offset is folded in). Digits of the fraction
// beyond the milliseconds are dropped; `finer` (when given) tells whether one of them was
// not 0. False when malformed.
bool parseIsoDatetime(std::string_view text, std::int64_t& millis, bool* finer = nullptr);

}  // namespace vtlib
