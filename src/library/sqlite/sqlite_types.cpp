// sqlite_types.cpp: declared-type mapping and value conversion of the embedded backend
// (see sqlite_types.h). For datetime an integer is seconds since 1970 and a real a Julian
// day number (the engine's own convention), counted to the millisecond; money is rounded
// half away from zero to ten-thousandths. A datetime is never rounded: one between two
// seconds (two minutes in smalldatetime) keeps the engine's text.
#include "sqlite/sqlite_types.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vt.h"

namespace vtlib {
namespace {

// Maps a declared column type, or a value's storage class, to a type code with a length rule, and
// turns engine values into the raw bytes of that code. convertValue picks a converter by the code;
// the converters lean on small parsers that return false when a value does not fit. Dates pass
// through milliseconds since 1970 and money through 64-bit ten-thousandths before they are
// narrowed to the stored width. NULL and an empty string both succeed with length 0, so a caller
// has to tell them apart by the value's type.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
  return s;
}

// Appends the value's bytes in the machine's own byte order. `len` is set, not added to, so it
// describes one value even when `out` already holds others.
template <typename T>
void appendRaw(std::vector<unsigned char>& out, T value, std::int32_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), p, p + sizeof value);
  len = sizeof value;
}

// A decimal integer text, nothing else but surrounding blanks.
bool parseIntText(std::string_view text, std::int64_t& out) {
  text = trim(text);
  if (text.empty()) return false;
  std::string buf(text);
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for this one.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(buf.c_str(), &end, 10);
  // The parse has to reach the end of the buffer: "12abc" stops after two characters and is
  // refused, as is text with a NUL byte inside.
  if (errno != 0 || end != buf.c_str() + buf.size()) return false;
  out = v;
  return true;
}

bool parseRealText(std::string_view text, double& out) {
  text = trim(text);
  if (text.empty()) return false;
  std::string buf(text);
  char* end = nullptr;
  double v = std::strtod(buf.c_str(), &end);
  // strtod also accepts "inf" and "nan", and turns "1e999" into infinity; the finite test refuses
  // all three.
  if (end != buf.c_str() + buf.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool toInteger(const ValueView& v, std::int64_t& out) {
  double d = 0;
  switch (v.type()) {
    case SQLITE_INTEGER:
      out = v.integer();
      return true;
    case SQLITE_FLOAT:
      d = v.real();
      break;
    case SQLITE_TEXT:
      // Integer text is tried first because a double holds whole numbers exactly only up to 2^53:
      // 9007199254740993 would lose its last digit. Text such as "5.0" or "1e3" then goes through
      // the real parser and passes if it is whole.
      if (parseIntText(v.text(), out)) return true;
      if (!parseRealText(v.text(), d)) return false;
      break;
    default:
      return false;
  }
  // The bounds are -2^63 and 2^63 as doubles. The lower one fits 64 bits and is allowed; the upper
  // one is one too many, hence the >=. Casting a double outside this range is undefined, so the
  // test must come before the cast.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 ||
      d >= 9.2233720368547758e18)
    return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

bool toReal(const ValueView& v, double& out) {
  switch (v.type()) {
    case SQLITE_INTEGER:
      // Integers beyond 2^53 are rounded to the nearest double here.
      out = static_cast<double>(v.integer());
      return true;
    case SQLITE_FLOAT:
      out = v.real();
      return true;
    case SQLITE_TEXT:
      return parseRealText(v.text(), out);
    default:
      return false;
  }
}

// A real number scaled by `scale` and rounded half away from zero, if it fits 64 bits.
bool scaleReal(double d, double scale, std::int64_t& out) {
  double scaled = std::round(d * scale);
  // Tested after scaling, since a finite input can still leave the 64-bit range, or become
  // infinite, once multiplied.
  if (!std::isfinite(scaled) || scaled < -9.2233720368547758e18 || scaled >= 9.2233720368547758e18)
    return false;
  out = static_cast<std::int64_t>(scaled);
  return true;
}

// Exact decimal text ("-12.34567") to ten-thousandths, rounded half away from zero.
bool parseMoneyText(std::string_view text, std::int64_t& out) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t units = 0;
  int fracDigits = 0;
  bool seenDot = false;
  bool roundUp = false;
  bool anyDigit = false;
  for (char c : text) {
    if (c == '.' && !seenDot) {
      seenDot = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    anyDigit = true;
    // Only the fifth decimal decides the rounding; setting the count to 5 makes later digits pass
    // without effect. For "-12.34567" the units reach 123456, the 7 sets roundUp, and the result
    // is -123457.
    if (seenDot && fracDigits >= 4) {  // beyond the form's precision: only rounds
      if (fracDigits == 4) roundUp = c >= '5';
      fracDigits = 5;
      continue;
    }
    // The sign is kept aside and the magnitude built as a positive number, so an amount too large
    // for 64 bits is caught at the digit that overflows.
    if (__builtin_mul_overflow(units, std::int64_t{10}, &units) ||
        __builtin_add_overflow(units, std::int64_t{c - '0'}, &units))
      return false;
    if (seenDot) ++fracDigits;
  }
  // Refuses empty text, a lone sign and a lone dot.
  if (!anyDigit) return false;
  // Pads to four decimals: "12.5" arrives as 125 with one decimal and leaves as 125000. After
  // extra digits the count is 5 and nothing is padded.
  for (; fracDigits < 4; ++fracDigits) {
    if (__builtin_mul_overflow(units, std::int64_t{10}, &units)) return false;
  }
  if (roundUp && __builtin_add_overflow(units, std::int64_t{1}, &units)) return false;
  out = negative ? -units : units;
  return true;
}

bool toMoney(const ValueView& v, std::int64_t& out) {
  switch (v.type()) {
    case SQLITE_INTEGER: {
      std::int64_t n = v.integer();
      // On overflow `out` holds a wrapped number, so it means something only when the result is
      // true.
      return !__builtin_mul_overflow(n, std::int64_t{10000}, &out);
    }
    case SQLITE_FLOAT:
      return scaleReal(v.real(), 10000.0, out);
    case SQLITE_TEXT: {
      // The decimal parser keeps plain amounts clear of binary fractions. Text it refuses, such as
      // "1.5e3", is read as a double and scaled, here to 15000000.
      if (parseMoneyText(v.text(), out)) return true;
      double d = 0;
      return parseRealText(v.text(), d) && scaleReal(d, 10000.0, out);
    }
    default:
      return false;
  }
}

// Milliseconds from the start of the Julian day count to 1970-01-01 00:00:00
// (Julian day 2440587.5).
constexpr std::int64_t kJulianMillisTo1970 = 210866760000000;

// Milliseconds since 1970 from an integer number of seconds, from a real Julian day
// number, as the engine's julianday() gives it, or from ISO 8601 text; `finer` tells
// whether ISO text held digits beyond the milliseconds that were not 0.
bool toMillis(const ValueView& v, std::int64_t& out, bool& finer) {
  finer = false;
  switch (v.type()) {
    case SQLITE_INTEGER:
      return !__builtin_mul_overflow(v.integer(), std::int64_t{1000}, &out);
    case SQLITE_FLOAT: {
      std::int64_t julianMillis = 0;
      return scaleReal(v.real(), 86400000.0, julianMillis) &&
             !__builtin_sub_overflow(julianMillis, kJulianMillisTo1970, &out);
    }
    case SQLITE_TEXT:
      return parseIsoDatetime(v.text(), out, &finer);
    default:
      return false;
  }
}

// Divide rounding towards -infinity, for any sign of n.
std::int64_t divFloor(std::int64_t n, std::int64_t d) {
  const std::int64_t q = n / d;
  return n % d < 0 ? q - 1 : q;
}

bool toBit(const ValueView& v, std::uint8_t& out) {
  // The words are matched in any case and with blanks around them. Other text has to be a number,
  // so "yes" is refused, while "0.5" gives 1 because anything but zero counts as set.
  if (v.type() == SQLITE_TEXT) {
    std::string t = lower(trim(v.text()));
    if (t == "true") {
      out = 1;
      return true;
    }
    if (t == "false") {
      out = 0;
      return true;
    }
  }
  double d = 0;
  if (!toReal(v, d)) return false;
  out = d != 0 ? 1 : 0;
  return true;
}

bool isNumericText(std::string_view text) {
  double d = 0;
  return parseRealText(text, d);
}

// An empty value appends nothing and has length 0; its cell is still not NULL.
void appendBytes(std::vector<unsigned char>& out, std::string_view bytes, std::int32_t& len) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  len = static_cast<std::int32_t>(bytes.size());
}

// `month` must be 1 to 12, as it indexes the table; parseIsoDatetime tests the month before it
// calls this.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, so that a leap day falls at its end and does not shift the
  // months before it.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division a
  // floor, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, y is 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// Read exactly `count` digits at text[pos]; advances pos.
bool digits(std::string_view text, std::size_t& pos, int count, int& out) {
  out = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    // On failure `pos` stays at the offending character and `out` holds a partial number, so a
    // caller has to give up at once.
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    out = out * 10 + (text[pos] - '0');
  }
  return true;
}

}  // namespace

sqlite3_int64 ValueView::integer() const {
  // A view reads either a column of a statement's current row or a separate value, and a non-null
  // stmt_ selects the first. The other accessors choose the same way.
  return stmt_ != nullptr ? sqlite3_column_int64(stmt_, column_) : sqlite3_value_int64(value_);
}

double ValueView::real() const {
  return stmt_ != nullptr ? sqlite3_column_double(stmt_, column_) : sqlite3_value_double(value_);
}

std::string_view ValueView::text() const {
  const unsigned char* p =
      stmt_ != nullptr ? sqlite3_column_text(stmt_, column_) : sqlite3_value_text(value_);
  // The length is asked for after the text, because fetching the text may convert the value, and
  // the byte count must be that of the converted form. The view points into engine memory and is
  // good only until the row moves on or the value is converted again or freed.
  int n = stmt_ != nullptr ? sqlite3_column_bytes(stmt_, column_) : sqlite3_value_bytes(value_);
  return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), n);
}

std::string_view ValueView::blob() const {
  const void* p =
      stmt_ != nullptr ? sqlite3_column_blob(stmt_, column_) : sqlite3_value_blob(value_);
  int n = stmt_ != nullptr ? sqlite3_column_bytes(stmt_, column_) : sqlite3_value_bytes(value_);
  // The engine returns a null pointer for a zero-length blob as well as for NULL; both become an
  // empty view.
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

bool parseIsoDatetime(std::string_view text, std::int64_t& millis, bool* finer) {
  text = trim(text);
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !digits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !digits(text, pos, 2, day))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  std::int64_t fraction = 0;  // milliseconds
  bool finerDigit = false;    // a digit beyond them that is not 0
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T' || text[pos] == 't')) {
    ++pos;
    if (!digits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !digits(text, pos, 2, minute))
      return false;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!digits(text, pos, 2, second)) return false;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::int64_t scale = 100;  // digits beyond milliseconds are dropped
        bool any = false;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          fraction += (text[pos] - '0') * scale;
          finerDigit = finerDigit || (scale == 0 && text[pos] != '0');
          scale /= 10;
          ++pos;
          any = true;
        }
        if (!any) return false;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  std::int64_t offsetMinutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(text, pos, 2, oh)) return false;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!digits(text, pos, 2, om) || oh > 23 || om > 59) return false;
    offsetMinutes = sign * (oh * 60 + om);
  }
  if (pos != text.size()) return false;
  std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         second - offsetMinutes * 60;
  millis = seconds * 1000 + fraction;
  if (finer != nullptr) *finer = finerDigit;
  return true;
}

ColumnType typeFromDeclared(const char* declared) {
  // The last field marks the type as still open; sqliteDescribe then settles it from the first
  // non-NULL value it has read ahead.
  if (declared == nullptr || trim(declared).empty()) return {0, 0, LengthRule::kFixed, true};
  const std::string full = lower(trim(declared));
  // The name is cut at the parenthesis and trimmed again, so "VARCHAR (20)" gives the base
  // "varchar" and n = 20. Without a parenthesis n stays -1, and the character and binary types
  // below are sized from their values.
  std::string base = full.substr(0, full.find('('));
  base = std::string(trim(base));
  std::int32_t n = -1;
  if (std::size_t open = full.find('('); open != std::string::npos) {
    long v = std::strtol(full.c_str() + open + 1, nullptr, 10);
    n = v > 0 && v < INT32_MAX ? static_cast<std::int32_t>(v) : 1;
  }
  using R = LengthRule;
  // Whole names are compared before the substring tests further down, because "tinyint",
  // "smallint" and "bigint" all contain "int". Plain "int" and "integer" have no entry here and
  // are caught by that later test.
  if (base == "tinyint") return {VTTINYINT, 1, R::kFixed};
  if (base == "smallint") return {VTSMALLINT, 2, R::kFixed};
  if (base == "bigint") return {VTINTN, 8, R::kFixed};
  if (base == "real" || base == "float" || base == "double" || base == "double precision")
    return {VTFLOAT, 8, R::kFixed};
  if (base == "money") return {VTMONEY, 8, R::kFixed};
  if (base == "smallmoney") return {VTSMALLMONEY, 4, R::kFixed};
  if (base == "datetime") return {VTDATETIME, 8, R::kFixed};
  if (base == "smalldatetime") return {VTSMALLDATETIME, 4, R::kFixed};
  if (base == "bit" || base == "boolean") return {VTBIT, 1, R::kFixed};
  if (base == "char" || base == "nchar" || base == "character")
    return n > 0 ? ColumnType{VTCHAR, n, R::kFixed} : ColumnType{VTCHAR, 1, R::kLongest};
  if (base == "varchar" || base == "nvarchar")
    return n > 0 ? ColumnType{VTVARCHAR, n, R::kFixed} : ColumnType{VTVARCHAR, 1, R::kLongest};
  // The engine's schemas declare nearly every string column text: sized from its values,
  // as PostgreSQL's text is. Only ntext asks for the long-text type by name.
  if (base == "text" || base == "clob") return {VTVARCHAR, 1, R::kLongest};
  if (base == "ntext") return {VTTEXT, sizeof(vttextvalue), R::kFixed};
  if (base == "image") return {VTIMAGE, sizeof(vttextvalue), R::kFixed};
  if (base == "binary")
    return n > 0 ? ColumnType{VTBINARY, n, R::kFixed} : ColumnType{VTBINARY, 1, R::kLongest};
  if (base == "varbinary")
    return n > 0 ? ColumnType{VTVARBINARY, n, R::kFixed} : ColumnType{VTVARBINARY, 1, R::kLongest};
  if (base == "blob") return {VTVARBINARY, 1, R::kLongest};
  // Decimals travel as the engine's text, so their length follows the longest value and not the
  // declared precision.
  if (base == "decimal" || base == "numeric") return {VTNUMERIC, 4, R::kLongest};
  // The engine's own affinity rules for every other name.
  if (full.find("int") != std::string::npos) return {VTINTN, 4, R::kIntFits};
  // Order matters for names that match twice, since the first test to hit wins. "native
  // character(70)" arrives here, and its 70 is not used: the length comes from the values.
  if (full.find("char") != std::string::npos || full.find("clob") != std::string::npos ||
      full.find("text") != std::string::npos)
    return {VTVARCHAR, 1, R::kLongest};
  if (full.find("blob") != std::string::npos) return {VTVARBINARY, 1, R::kLongest};
  if (full.find("real") != std::string::npos || full.find("floa") != std::string::npos ||
      full.find("doub") != std::string::npos)
    return {VTFLOAT, 8, R::kFixed};
  // NUMERIC affinity (date, time, timestamp, ...): such columns mostly hold text, so they
  // carry the engine's text as variable-length character values.
  return {VTVARCHAR, 1, R::kLongest};
}

std::string declaredTypeName(const char* declared, std::uint8_t code) {
  // A declared name keeps its length, so " VARCHAR(20) " is reported as "varchar(20)". It is also
  // kept when sqliteDescribe has fallen back to varchar; the code matters only where nothing was
  // declared.
  if (declared == nullptr || trim(declared).empty()) return typeName(code);
  return lower(trim(declared));
}

ColumnType typeFromValue(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER:
      return {VTINTN, 4, LengthRule::kIntFits};
    case SQLITE_FLOAT:
      return {VTFLOAT, 8, LengthRule::kFixed};
    case SQLITE_TEXT:
      return {VTVARCHAR, 1, LengthRule::kLongest};
    case SQLITE_BLOB:
      return {VTVARBINARY, 1, LengthRule::kLongest};
    default:
      // Reached for NULL, as when sqliteDescribe found no non-NULL value in the rows read ahead,
      // or no rows.
      return {VTVARCHAR, 4, LengthRule::kFixed};
  }
}

namespace {

// tinyint, smallint and integer: the value in the type's range, integer 4 or 8 bytes.
bool convertInteger(std::uint8_t code, const ValueView& value, std::vector<unsigned char>& out,
                    std::int32_t& len) {
  std::int64_t i = 0;
  if (!toInteger(value, i)) return false;
  if (code == VTTINYINT) {
    // tinyint is unsigned, unlike the other integer types here.
    if (i < 0 || i > 255) return false;
    appendRaw(out, static_cast<std::uint8_t>(i), len);
  } else if (code == VTSMALLINT) {
    if (i < INT16_MIN || i > INT16_MAX) return false;
    appendRaw(out, static_cast<std::int16_t>(i), len);
  } else if (i >= INT32_MIN && i <= INT32_MAX) {
    // The width depends on the value: 5 takes 4 bytes and 3000000000 takes 8 under the same code,
    // so a reader must go by `len`.
    appendRaw(out, static_cast<std::int32_t>(i), len);
  } else {
    appendRaw(out, i, len);
  }
  return true;
}

// money and smallmoney: ten-thousandths of the unit, in 8 or 4 bytes.
bool convertMoney(std::uint8_t code, const ValueView& value, std::vector<unsigned char>& out,
                  std::int32_t& len) {
  std::int64_t i = 0;
  if (!toMoney(value, i)) return false;
  if (code == VTMONEY) {
    appendRaw(out, i, len);
    return true;
  }
  // In ten-thousandths, 32 bits reach from -214748.3648 to 214748.3647.
  if (i < INT32_MIN || i > INT32_MAX) return false;
  appendRaw(out, static_cast<std::int32_t>(i), len);
  return true;
}

// datetime: seconds in 8 bytes, within the years the datetime text can show (-9999 to
// 99999), so that a number far outside them is shown as the number it is; smalldatetime:
// minutes in 4 bytes. A value between two seconds (datetime) or two minutes
// (smalldatetime) is never rounded to one of them: its cell holds its whole seconds in
// 8 bytes and then the engine's text of it, which is what prints (Conversion::kAsText).
Conversion convertDatetime(std::uint8_t code, const ValueView& value,
                           std::vector<unsigned char>& out, std::int32_t& len) {
  std::int64_t millis = 0;
  bool finer = false;
  if (!toMillis(value, millis, finer)) return Conversion::kFailed;
  const std::int64_t seconds = divFloor(millis, 1000);
  if (seconds < daysFromCivil(-9999, 1, 1) * 86400 ||
      seconds >= daysFromCivil(100000, 1, 1) * 86400)
    return Conversion::kFailed;
  const std::int64_t minutes = divFloor(millis, 60000);
  if (code == VTSMALLDATETIME && (minutes < INT32_MIN || minutes > INT32_MAX))
    return Conversion::kFailed;
  const std::int64_t unit = code == VTDATETIME ? 1000 : 60000;
  if (!finer && millis % unit == 0) {
    if (code == VTDATETIME)
      appendRaw(out, seconds, len);
    else
      appendRaw(out, static_cast<std::int32_t>(minutes), len);
    return Conversion::kExact;
  }
  const std::string_view text = value.text();
  if (text.size() > static_cast<std::size_t>(INT32_MAX) - sizeof seconds)
    return Conversion::kFailed;
  appendRaw(out, seconds, len);
  out.insert(out.end(), text.begin(), text.end());
  len += static_cast<std::int32_t>(text.size());
  return Conversion::kAsText;
}

// Every type but the datetimes: false when the value does not convert.
bool convertOther(std::uint8_t code, const ValueView& value, std::vector<unsigned char>& out,
                  std::int32_t& len) {
  switch (code) {
    case VTTINYINT:
    case VTSMALLINT:
    case VTINTN:
      return convertInteger(code, value, out, len);
    case VTFLOAT: {
      double d = 0;
      if (!toReal(value, d)) return false;
      appendRaw(out, d, len);
      return true;
    }
    case VTMONEY:
    case VTSMALLMONEY:
      return convertMoney(code, value, out, len);
    case VTBIT: {
      std::uint8_t bit = 0;
      if (!toBit(value, bit)) return false;
      appendRaw(out, bit, len);
      return true;
    }
    case VTNUMERIC:
      if (value.type() == SQLITE_BLOB ||
          (value.type() == SQLITE_TEXT && !isNumericText(value.text())))
        return false;
      appendBytes(out, value.text(), len);
      return true;
    case VTCHAR:
    case VTVARCHAR:
    case VTTEXT:
      appendBytes(out, value.type() == SQLITE_BLOB ? value.blob() : value.text(), len);
      return true;
    case VTBINARY:
    case VTVARBINARY:
    case VTIMAGE:
      appendBytes(out, value.blob(), len);
      return true;
    default:
      return false;
  }
}

}  // namespace

Conversion convertValue(std::uint8_t code, const ValueView& value, std::vector<unsigned char>& out,
                        std::int32_t& len) {
  len = 0;
  if (value.type() == SQLITE_NULL) return Conversion::kExact;
  if (code == VTDATETIME || code == VTSMALLDATETIME) return convertDatetime(code, value, out, len);
  return convertOther(code, value, out, len) ? Conversion::kExact : Conversion::kFailed;
}

}  // namespace vtlib
