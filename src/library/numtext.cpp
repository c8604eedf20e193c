// numtext.cpp: integer and "%.6f" text (numtext.h). The common float case is formed
// exactly in integer arithmetic, magnitudes from 2^63 up go to the C library, and NaN and
// the infinities are written as words.
#include "numtext.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace numtext {

namespace {

// "00" to "99": two digits a step halve the divisions.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of v (1 to 20).
std::size_t digitCount(std::uint64_t v) {
  std::size_t n = 1;
  std::uint64_t bound = 10;
  while (n < 20 && v >= bound) {
    ++n;
    bound *= 10;
  }
  return n;
}

}  // namespace

// The digits are written from the end backwards once their number is known, straight
// into dest: no scratch buffer and no copy.
std::size_t unsignedText(std::uint64_t v, char* dest) {
  const std::size_t n = digitCount(v);
  char* p = dest + n;
  *p = '\0';
  while (v >= 100) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
  }
  if (v >= 10) {
    p[-2] = kDigitPairs[v * 2];
    p[-1] = kDigitPairs[v * 2 + 1];
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return n;
}

std::size_t integerText(std::int64_t v, char* dest) {
  if (v >= 0) return unsignedText(static_cast<std::uint64_t>(v), dest);
  dest[0] = '-';
  return 1 + unsignedText(0 - static_cast<std::uint64_t>(v), dest + 1);
}

namespace {

// Exact "%.6f" text of d for a finite value below 2^63 in magnitude. d = m * 2^e exactly;
// d * 10^6 = m * 10^6 * 2^e is formed in 128 bits and rounded to nearest with ties to
// even, as the C library's formatted output does. Returns 0 when the value is outside
// that range.
std::size_t exactFixed6(double d, char* dest) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7ff) return 0;  // infinity, NaN
  int e = exponent - 1075;
  if (exponent != 0) {
    mantissa |= std::uint64_t{1} << 52;
  } else {
    e = -1074;  // subnormal
  }
  if (e > 10) return 0;                          // 2^63 and above
  __extension__ typedef unsigned __int128 u128;  // the product needs up to 83 bits
  u128 scaled = static_cast<u128>(mantissa) * 1000000u;
  if (e >= 0) {
    scaled <<= e;
  } else if (e > -127) {
    const int shift = -e;
    const u128 rest = scaled & ((static_cast<u128>(1) << shift) - 1);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    scaled >>= shift;
    if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
  } else {
    scaled = 0;  // below 2^-74: rounds to zero
  }
  const auto whole = static_cast<std::uint64_t>(scaled / 1000000u);
  auto frac = static_cast<std::uint32_t>(scaled % 1000000u);
  char* p = dest;
  if (negative) *p++ = '-';
  p += unsignedText(whole, p);
  *p++ = '.';
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  p[6] = '\0';
  return static_cast<std::size_t>(p + 6 - dest);
}

// Copy the terminated `word` to dest; returns its length.
std::size_t wordText(const char* word, char* dest) {
  const std::size_t len = std::strlen(word);
  std::memcpy(dest, word, len + 1);
  return len;
}

}  // namespace

std::size_t fixed6Text(double d, char* dest) {
  const std::size_t n = exactFixed6(d, dest);
  if (n != 0) return n;
  if (std::isnan(d)) return wordText("NaN", dest);  // any sign or payload
  if (std::isinf(d)) return wordText(d > 0 ? "Infinity" : "-Infinity", dest);
  const int len = std::snprintf(dest, kFloatTextSize, "%.6f", d);
  return len > 0 ? static_cast<std::size_t>(len) : 0;
}

}  // namespace numtext
