// pg_types.h: the PostgreSQL backend's mapping from a result column's type (OID and
// type modifier) to the library's data type code and length, and the conversion of the
// server's text of a value into the cell's binary form (see vt.h). No libpq types here.
#pragma once

#include <cstdint>
#include <string>

// How one result column is described to the formatting.
struct PgColumnKind {
  int code;              // library data type code (vt.h)
  std::int32_t length;   // fixed length in bytes, or the least length when sized from values
  bool sizedFromValues;  // length is the longest value read ahead (but at least `length`)
};

// The column kind of a column of type `oid` with modifier `typmod` (-1 when none).
PgColumnKind pgColumnKind(unsigned int oid, int typmod);

// Convert the server's text form `text` (`len` bytes) of a non-NULL value of a column of
// kind `code` into the cell bytes `out` (replaced; its capacity is reused). An empty
// character or binary value leaves `out` empty; its cell points at `out` all the same,
// which tells it from a NULL. Returns false when the text is not a valid value of the
// type (`out` is then unspecified).
bool pgCellValue(int code, const char* text, int len, std::string& out);

// The server's text of a money value in any common layout ("$1,234.56", "-$1,234.56",
// "($1,234.56)", "1.234,56 EUR") as ten-thousandths of the unit, rounded half away from
// zero. Returns false when it holds no digit or overflows.
bool pgParseMoney(const char* text, int len, std::int64_t& out);

// Decode a bytea text form (hex "\x0a1b..." or the older escape form) into `out`.
// Returns false on a malformed text.
bool pgDecodeBytea(const char* text, int len, std::string& out);
