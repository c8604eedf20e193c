// pg_types.h: the PostgreSQL backend's mapping from a result column's type (OID and
// type modifier) to the library's data type code and length, and the conversion of the
// server's text of a value into the cell's binary form (see vt.h). No libpq types here.
#pragma once

#include <cstdint>
#include <string>

#include "vt.h"

// How one result column is described to the formatting.
struct PgColumnKind {
  int code;              // library data type code (vt.h)
  std::int32_t length;   // fixed length in bytes, or the least length when sized from values
  bool sizedFromValues;  // length is the longest value read ahead (but at least `length`)
};

// The column kind of a column of type `oid` with modifier `typmod` (-1 when none). A
// float4 column is an 8-byte float (VTFLOAT): its value, parsed from the server's text as
// a double, prints with six decimals what the server writes (324.78 as 324.780000, where
// a 4-byte float would show its binary error, 324.779999).
PgColumnKind pgColumnKind(unsigned int oid, int typmod);

// The conversion code (beside the vt type codes) of a money column shown as numeric text
// (VTNUMERIC): its values as plain decimal text, "-92233720368547758.08".
constexpr int kPgMoneyAsNumeric = 0x1000 + VTMONEY;

// Convert the server's text form `text` (`len` bytes) of a non-NULL value of a column of
// kind `code` into the cell bytes `out` (replaced; its capacity is reused). An empty
// character or binary value leaves `out` empty; its cell points at `out` all the same,
// which tells it from a NULL. Returns false when the text is not a valid value of the
// type (`out` is then unspecified).
bool pgCellValue(int code, const char* text, int len, std::string& out);

// The server's text of a money value in any common layout ("$1,234.56", "-$1,234.56",
// "($1,234.56)", "1.234,56 EUR") as ten-thousandths of the unit, rounded half away from
// zero. Returns false when it holds no digit or does not fit in 64 signed bits (the
// server's money holds cents, so its largest values do not).
bool pgParseMoney(const char* text, int len, std::int64_t& out);

// The same text as plain decimal text into `out`: "-" for a negative value, the digits
// without leading zeros or group separators, and the decimal point as '.' with the digits
// after it ("$1,234.56" -> "1234.56", "-$0.01" -> "-0.01"). Any value fits. Returns false
// when it holds no digit.
bool pgMoneyNumericText(const char* text, int len, std::string& out);

// Decode a bytea text form (hex "\x0a1b..." or the older escape form) into `out`.
// Returns false on a malformed text.
bool pgDecodeBytea(const char* text, int len, std::string& out);
