// convert.cpp: vtconvert and vtconvertsize, the library's conversion of a value in its
// binary form (vt.h) into terminated character text. Pure: no connection state is read,
// nothing is allocated. Used by the result formatting for every type it does not decode;
// integer and float text come from numtext.h, which the formatting shares.
#include <cstring>

#include "numtext.h"
#include "vt.h"

namespace {

constexpr std::int32_t kMoneyTextSize = 25;  // fits the money print width 24, plus NUL
constexpr std::int32_t kDateTextSize = 21;   // fits the datetime print width 20, plus NUL
constexpr auto kIntegerTextSize = static_cast<std::int32_t>(numtext::kIntegerTextSize);
constexpr auto kFloatTextSize = static_cast<std::int32_t>(numtext::kFloatTextSize);
constexpr std::int32_t kFailed = -1;

// Two digits, zero-padded.
void put2(unsigned v, char* dest) {
  dest[0] = static_cast<char>('0' + v / 10);
  dest[1] = static_cast<char>('0' + v % 10);
}

// Money in ten-thousandths: two decimals, rounded half away from zero. A value that
// rounds to zero prints without a sign.
std::int32_t moneyText(std::int64_t tenThousandths, char* dest) {
  const bool negative = tenThousandths < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                           : static_cast<std::uint64_t>(tenThousandths);
  const std::uint64_t cents = (magnitude + 50) / 100;
  int n = 0;
  if (negative && cents != 0) dest[n++] = '-';
  n += static_cast<int>(numtext::unsignedText(cents / 100, dest + n));
  dest[n++] = '.';
  put2(static_cast<unsigned>(cents % 100), dest + n);
  n += 2;
  dest[n] = '\0';
  return n;
}

// Days since 1970-01-01 to a proleptic Gregorian date (year 0 exists; it is 1 BC).
void civilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Seconds since 1970-01-01 00:00:00 to "YYYY-MM-DD HH:MM:SS". The year has at least four
// digits and a minus sign before year 0; years outside -9999..99999 do not fit the
// datetime print width and fail.
std::int32_t dateText(std::int64_t seconds, char* dest) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, &year, &month, &day);
  if (year < -9999 || year > 99999) {
    dest[0] = '\0';
    return kFailed;
  }
  int n = 0;
  if (year < 0) dest[n++] = '-';
  const std::uint64_t absYear = static_cast<std::uint64_t>(year < 0 ? -year : year);
  char digits[numtext::kIntegerTextSize];
  const auto nd = static_cast<int>(numtext::unsignedText(absYear, digits));
  for (int i = nd; i < 4; ++i) dest[n++] = '0';
  std::memcpy(dest + n, digits, static_cast<std::size_t>(nd));
  n += nd;
  const auto secs = static_cast<unsigned>(rest);
  dest[n++] = '-';
  put2(month, dest + n);
  dest[n + 2] = '-';
  put2(day, dest + n + 3);
  dest[n + 5] = ' ';
  put2(secs / 3600, dest + n + 6);
  dest[n + 8] = ':';
  put2(secs / 60 % 60, dest + n + 9);
  dest[n + 11] = ':';
  put2(secs % 60, dest + n + 12);
  n += 14;
  dest[n] = '\0';
  return n;
}

std::int32_t hexText(const unsigned char* src, std::int32_t len, char* dest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::int32_t i = 0; i < len; ++i) {
    dest[2 * i] = kDigits[src[i] >> 4];
    dest[2 * i + 1] = kDigits[src[i] & 0x0f];
  }
  dest[2 * len] = '\0';
  return 2 * len;
}

std::int32_t bytesText(const unsigned char* src, std::int32_t len, char* dest) {
  if (len > 0) std::memcpy(dest, src, static_cast<std::size_t>(len));
  dest[len] = '\0';
  return len;
}

// Reads a native-order value of type T from possibly unaligned bytes.
template <typename T>
T load(const unsigned char* src) {
  T v;
  std::memcpy(&v, src, sizeof v);
  return v;
}

// The byte count of an integer or float source: fixed by the type, or by srclen for
// the types whose cells vary in size.
std::int32_t fixedSize(int srctype, std::int32_t srclen) {
  switch (srctype) {
    case VTTINYINT:
    case VTBIT:
      return 1;
    case VTSMALLINT:
      return 2;
    case VTINT:
    case VTREAL:
    case VTSMALLMONEY:
    case VTSMALLDATETIME:
      return 4;
    case VTFLOAT:
    case VTMONEY:
    case VTDATETIME:
      return 8;
    case VTINTN:
    case VTFLOATN:
    case VTMONEYN:
    case VTDATETIMEN:
      return srclen < 0 ? (srctype == VTINTN ? 4 : 8) : srclen;
    default:
      return kFailed;
  }
}

std::int32_t integerText(const unsigned char* src, std::int32_t size, bool unsignedByte,
                         char* dest) {
  std::int64_t v = 0;
  switch (size) {
    case 1:
      v = unsignedByte ? src[0] : static_cast<std::int8_t>(src[0]);
      break;
    case 2:
      v = load<std::int16_t>(src);
      break;
    case 4:
      v = load<std::int32_t>(src);
      break;
    case 8:
      v = load<std::int64_t>(src);
      break;
    default:
      dest[0] = '\0';
      return kFailed;
  }
  return static_cast<std::int32_t>(numtext::integerText(v, dest));
}

std::int32_t floatText(const unsigned char* src, std::int32_t size, char* dest) {
  double v = 0;
  if (size == 4) {
    v = load<float>(src);
  } else if (size == 8) {
    v = load<double>(src);
  } else {
    dest[0] = '\0';
    return kFailed;
  }
  return static_cast<std::int32_t>(numtext::fixed6Text(v, dest));
}

}  // namespace

std::int32_t vtconvertsize(int srctype, std::int32_t srclen) {
  switch (srctype) {
    case VTCHAR:
    case VTVARCHAR:
    case VTTEXT:
    case VTNUMERIC:
      return srclen < 0 ? kFailed : srclen + 1;
    case VTBINARY:
    case VTVARBINARY:
    case VTIMAGE:
      return srclen < 0 ? kFailed : 2 * srclen + 1;
    case VTBIT:
      return 2;
    case VTMONEY:
    case VTSMALLMONEY:
    case VTMONEYN:
      return kMoneyTextSize;
    case VTDATETIME:
    case VTSMALLDATETIME:
    case VTDATETIMEN:
      return kDateTextSize;
    case VTINTN:
    case VTTINYINT:
    case VTSMALLINT:
    case VTINT:
      return kIntegerTextSize;
    case VTREAL:
    case VTFLOAT:
    case VTFLOATN:
      return kFloatTextSize;
    default:
      return kFailed;
  }
}

std::int32_t vtconvert(vtprocess* /*vtproc*/, int srctype, const unsigned char* src,
                       std::int32_t srclen, int desttype, unsigned char* dest,
                       std::int32_t destlen) {
  if (dest == nullptr) return kFailed;
  char* out = reinterpret_cast<char*>(dest);
  out[0] = '\0';
  if (desttype != VTCHAR || destlen != -1 || src == nullptr) return kFailed;
  switch (srctype) {
    case VTCHAR:
    case VTVARCHAR:
    case VTTEXT:
    case VTNUMERIC:
      if (srclen < 0)
        srclen = static_cast<std::int32_t>(std::strlen(reinterpret_cast<const char*>(src)));
      return bytesText(src, srclen, out);
    case VTBINARY:
    case VTVARBINARY:
    case VTIMAGE:
      return srclen < 0 ? kFailed : hexText(src, srclen, out);
    case VTBIT:
      out[0] = src[0] != 0 ? '1' : '0';
      out[1] = '\0';
      return 1;
    default:
      break;
  }
  const std::int32_t size = fixedSize(srctype, srclen);
  switch (srctype) {
    case VTMONEY:
    case VTSMALLMONEY:
    case VTMONEYN:
      if (size == 8) return moneyText(load<std::int64_t>(src), out);
      if (size == 4) return moneyText(load<std::int32_t>(src), out);
      return kFailed;
    case VTDATETIME:
    case VTSMALLDATETIME:
    case VTDATETIMEN:
      if (size == 8) return dateText(load<std::int64_t>(src), out);
      if (size == 4) return dateText(std::int64_t{load<std::int32_t>(src)} * 60, out);
      return kFailed;
    case VTINTN:
    case VTTINYINT:
    case VTSMALLINT:
    case VTINT:
      return integerText(src, size, srctype == VTTINYINT || srctype == VTINTN, out);
    case VTREAL:
    case VTFLOAT:
    case VTFLOATN:
      return floatText(src, size, out);
    default:
      return kFailed;
  }
}
