// pg_types.cpp: PostgreSQL type OIDs -> library type codes, and the server's text of a
// value -> the library's binary cell forms (vt.h). Part of the PostgreSQL backend; pure
// functions over the standard library, so they are tested without a server.
#include "pg/pg_types.h"

#include <charconv>
#include <cstring>

#include "vt.h"

namespace {

// Built-in type OIDs (fixed by the server's catalogue).
enum : unsigned int {
  kBoolOid = 16,
  kByteaOid = 17,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kOidOid = 26,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kMoneyOid = 790,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kNumericOid = 1700,
};

constexpr int kVarHeader = 4;  // char(n)/varchar(n) carry n + 4 as their type modifier

// Parse an integer of type T from the whole text; false on junk or overflow.
template <typename T>
bool pgParseInteger(const char* text, int len, T& value) {
  auto [end, ec] = std::from_chars(text, text + len, value);
  return ec == std::errc() && end == text + len;
}

// Store a fixed-size value's bytes in native order.
template <typename T>
void pgStore(std::string& out, T value) {
  out.assign(sizeof value, '\0');
  std::memcpy(out.data(), &value, sizeof value);
}

template <typename T>
bool pgIntegerCell(const char* text, int len, std::string& out) {
  T v{};
  if (!pgParseInteger(text, len, v)) return false;
  pgStore(out, v);
  return true;
}

template <typename T>
bool pgFloatCell(const char* text, int len, std::string& out) {
  T v{};
  auto [end, ec] = std::from_chars(text, text + len, v);
  if (ec != std::errc() || end != text + len) return false;
  pgStore(out, v);
  return true;
}

int pgHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Is the separator at `i` a decimal point: followed by one or two digits and then no digit?
bool pgIsDecimalPoint(const char* text, int len, int i) {
  int digits = 0;
  for (int j = i + 1; j < len && text[j] >= '0' && text[j] <= '9'; ++j) ++digits;
  return digits >= 1 && digits <= 2;
}

// The parts of a money text: its sign, and the digits before and after its decimal point.
struct PgMoneyText {
  bool negative = false;
  std::string whole;
  std::string fraction;
};

// Split the server's text of a money value in any common layout ("$1,234.56",
// "-$1,234.56", "($1,234.56)", "1.234,56 EUR"). The decimal point is the last '.' or ','
// that one or two digits follow; every other separator groups thousands, and every
// other character (currency symbols, blanks) is skipped. False when it holds no digit.
bool pgSplitMoney(const char* text, int len, PgMoneyText& parts) {
  int point = -1;
  for (int i = len - 1; i >= 0; --i) {
    if (text[i] == '.' || text[i] == ',') {
      if (pgIsDecimalPoint(text, len, i)) point = i;
      break;
    }
  }
  for (int i = 0; i < len; ++i) {
    const char c = text[i];
    if (c == '-' || c == '(') parts.negative = true;
    if (c < '0' || c > '9') continue;
    (point >= 0 && i > point ? parts.fraction : parts.whole).push_back(c);
  }
  return !parts.whole.empty() || !parts.fraction.empty();
}

}  // namespace

PgColumnKind pgColumnKind(unsigned int oid, int typmod) {
  switch (oid) {
    case kInt2Oid:
      return {VTSMALLINT, 2, false};
    case kInt4Oid:
      return {VTINT, 4, false};
    case kInt8Oid:
    case kOidOid:
      return {VTINTN, 8, false};
    case kFloat4Oid:  // read as 8 bytes: the six decimals then show the server's text
    case kFloat8Oid:
      return {VTFLOAT, 8, false};
    case kNumericOid:
      return {VTNUMERIC, 4, true};
    case kMoneyOid:
      return {VTMONEY, 8, false};
    case kBoolOid:
      return {VTBIT, 1, false};
    case kByteaOid:
      return {VTVARBINARY, 1, true};
    case kBpcharOid:
      if (typmod > kVarHeader) return {VTCHAR, typmod - kVarHeader, false};
      return {VTCHAR, 1, true};
    case kVarcharOid:
      if (typmod > kVarHeader) return {VTVARCHAR, typmod - kVarHeader, false};
      return {VTVARCHAR, 1, true};
    default:
      return {VTVARCHAR, 1, true};
  }
}

bool pgParseMoney(const char* text, int len, std::int64_t& out) {
  PgMoneyText parts;
  if (!pgSplitMoney(text, len, parts)) return false;
  // The magnitude in ten-thousandths, checked at every step: the value must fit in 64
  // signed bits, whose negative side holds one more.
  const std::uint64_t limit = std::uint64_t{INT64_MAX} + (parts.negative ? 1 : 0);
  std::uint64_t units = 0;
  auto push = [&](int digit) {
    if (units > (limit - static_cast<std::uint64_t>(digit)) / 10) return false;
    units = units * 10 + static_cast<std::uint64_t>(digit);
    return true;
  };
  for (char c : parts.whole)
    if (!push(c - '0')) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!push(i < parts.fraction.size() ? parts.fraction[i] - '0' : 0)) return false;
  if (parts.fraction.size() > 4 && parts.fraction[4] >= '5') {  // half away from zero
    if (units == limit) return false;
    ++units;
  }
  out = parts.negative ? static_cast<std::int64_t>(0 - units) : static_cast<std::int64_t>(units);
  return true;
}

bool pgMoneyNumericText(const char* text, int len, std::string& out) {
  PgMoneyText parts;
  if (!pgSplitMoney(text, len, parts)) return false;
  std::size_t lead = 0;  // leading zeros of the whole part, but keep one digit
  while (lead + 1 < parts.whole.size() && parts.whole[lead] == '0') ++lead;
  out.clear();
  if (parts.negative) out.push_back('-');
  if (parts.whole.empty())
    out.push_back('0');
  else
    out.append(parts.whole, lead, std::string::npos);
  if (!parts.fraction.empty()) out.append(".").append(parts.fraction);
  return true;
}

bool pgDecodeBytea(const char* text, int len, std::string& out) {
  out.clear();
  if (len >= 2 && text[0] == '\\' && text[1] == 'x') {
    if ((len - 2) % 2 != 0) return false;
    out.reserve(static_cast<std::size_t>(len - 2) / 2);
    for (int i = 2; i < len; i += 2) {
      int hi = pgHexDigit(text[i]), lo = pgHexDigit(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
  }
  // Escape form: "\\" is a backslash, "\ooo" an octal byte, anything else itself.
  for (int i = 0; i < len; ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < len && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    if (i + 3 >= len) return false;
    int v = 0;
    for (int j = 1; j <= 3; ++j) {
      char d = text[i + j];
      if (d < '0' || d > '7') return false;
      v = v * 8 + (d - '0');
    }
    if (v > 255) return false;
    out.push_back(static_cast<char>(v));
    i += 3;
  }
  return true;
}

bool pgCellValue(int code, const char* text, int len, std::string& out) {
  switch (code) {
    case VTSMALLINT:
      return pgIntegerCell<std::int16_t>(text, len, out);
    case VTINT:
      return pgIntegerCell<std::int32_t>(text, len, out);
    case VTINTN:
      return pgIntegerCell<std::int64_t>(text, len, out);
    case VTREAL:
      return pgFloatCell<float>(text, len, out);
    case VTFLOAT:
      return pgFloatCell<double>(text, len, out);
    case VTBIT:
      if (len != 1 || (text[0] != 't' && text[0] != 'f')) return false;
      out.assign(1, text[0] == 't' ? '\1' : '\0');
      return true;
    case VTMONEY: {
      std::int64_t v = 0;
      if (!pgParseMoney(text, len, v)) return false;
      pgStore(out, v);
      return true;
    }
    case kPgMoneyAsNumeric:
      return pgMoneyNumericText(text, len, out);
    case VTVARBINARY:
      return pgDecodeBytea(text, len, out);
    default:
      out.assign(text, static_cast<std::size_t>(len));
      return true;
  }
}
