// convert_test.cpp: vtconvert to character text for every source type it knows, the
// buffer sizes vtconvertsize promises, and its failures.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "vt.h"

namespace {

using qtest::raw;

// One row of the conversion table: the source bytes go to vtconvert as they stand, and the row's
// name reaches the failure output through SCOPED_TRACE.
struct ConvertCase {
  const char* what;
  int type;
  // Bytes of the value in memory. Sources holding a zero byte need the std::string constructor
  // that takes a length, since building from a plain literal stops at the first zero.
  std::string src;
  std::int32_t srclen;  // -2: the source's size
  std::string text;     // expected; "<fail>" for a failed conversion
};

// Seconds in a day, the unit of VTDATETIME sources. Year 0 is a leap year, so it starts 366 days
// before year 1, and year -1 starts 366 + 365 = 731 days before it.
constexpr std::int64_t kDay = 86400;

TEST(Convert, ToCharacterText) {
  // Money counts ten-thousandths and is rounded to two decimals, halves away from zero: 123456 is
  // 12.3456 and gives "12.35", -150 is -0.0150 and gives "-0.02". Datetime counts seconds from
  // 1970 and smalldatetime minutes, so 61 is 01:01:00. The types ending in N take their width from
  // srclen: 4 bytes make a VTMONEYN a 32-bit amount, and a VTINTN of 3 bytes matches no integer
  // width and fails.
  const ConvertCase cases[] = {
      {"bit 1", VTBIT, "\x01", -1, "1"},
      {"bit 0", VTBIT, std::string(1, '\0'), -1, "0"},
      {"bit nonzero", VTBIT, "\x07", -1, "1"},
      {"money", VTMONEY, raw<std::int64_t>(123456), -1, "12.35"},
      {"money half up", VTMONEY, raw<std::int64_t>(50), -1, "0.01"},
      {"money below half", VTMONEY, raw<std::int64_t>(49), -1, "0.00"},
      {"money negative half away", VTMONEY, raw<std::int64_t>(-150), -1, "-0.02"},
      {"money negative to zero has no sign", VTMONEY, raw<std::int64_t>(-40), -1, "0.00"},
      {"money min", VTMONEY, raw(std::numeric_limits<std::int64_t>::min()), -1,
       "-922337203685477.58"},
      {"money max", VTMONEY, raw(std::numeric_limits<std::int64_t>::max()), -1,
       "922337203685477.58"},
      {"smallmoney", VTSMALLMONEY, raw<std::int32_t>(-2147483647 - 1), -1, "-214748.36"},
      {"moneyn by length", VTMONEYN, raw<std::int32_t>(10000), 4, "1.00"},
      {"datetime epoch", VTDATETIME, raw<std::int64_t>(0), -1, "1970-01-01 00:00:00"},
      {"datetime", VTDATETIME, raw<std::int64_t>(951782400 + 3723), -1, "2000-02-29 01:02:03"},
      {"datetime before 1970", VTDATETIME, raw<std::int64_t>(-1), -1, "1969-12-31 23:59:59"},
      {"datetime 1900 not leap", VTDATETIME, raw<std::int64_t>(-2203891200LL), -1,
       "1900-03-01 00:00:00"},
      {"datetime year 1", VTDATETIME, raw<std::int64_t>(-62135596800LL), -1, "0001-01-01 00:00:00"},
      {"datetime year 0", VTDATETIME, raw<std::int64_t>(-62135596800LL - 366 * kDay), -1,
       "0000-01-01 00:00:00"},
      {"datetime year -1", VTDATETIME, raw<std::int64_t>(-62135596800LL - 731 * kDay), -1,
       "-0001-01-01 00:00:00"},
      {"datetime 9999", VTDATETIME, raw<std::int64_t>(253402300799LL), -1, "9999-12-31 23:59:59"},
      {"datetime 10000", VTDATETIME, raw<std::int64_t>(253402300800LL), -1, "10000-01-01 00:00:00"},
      {"datetime too far", VTDATETIME, raw(std::numeric_limits<std::int64_t>::max()), -1, "<fail>"},
      {"smalldatetime", VTSMALLDATETIME, raw<std::int32_t>(61), -1, "1970-01-01 01:01:00"},
      {"smalldatetime negative", VTSMALLDATETIME, raw<std::int32_t>(-1), -1, "1969-12-31 23:59:00"},
      {"smalldatetime min", VTSMALLDATETIME, raw(std::numeric_limits<std::int32_t>::min()), -1,
       "-2114-12-08 21:52:00"},
      {"datetimen by length", VTDATETIMEN, raw<std::int32_t>(0), 4, "1970-01-01 00:00:00"},
      {"binary", VTBINARY, std::string("\x00\x01\xab\xff", 4), 4, "0001abff"},
      {"varbinary", VTVARBINARY, "\x10", 1, "10"},
      {"image", VTIMAGE, "\xfe", 1, "fe"},
      {"char", VTCHAR, "abc", 3, "abc"},
      {"varchar part", VTVARCHAR, "abcdef", 2, "ab"},
      {"text", VTTEXT, "long text", 9, "long text"},
      {"char terminated", VTCHAR, "xyz", -1, "xyz"},
      {"numeric", VTNUMERIC, "-12.50", 6, "-12.50"},
      {"tinyint", VTTINYINT, "\xc8", -1, "200"},
      {"smallint", VTSMALLINT, raw<std::int16_t>(-32768), -1, "-32768"},
      {"int", VTINT, raw<std::int32_t>(-2147483647 - 1), -1, "-2147483648"},
      {"intn 8", VTINTN, raw(std::numeric_limits<std::int64_t>::min()), 8, "-9223372036854775808"},
      {"intn 1 unsigned", VTINTN, "\xff", 1, "255"},
      {"intn 3 fails", VTINTN, "abc", 3, "<fail>"},
      {"float", VTFLOAT, raw(1.5), -1, "1.500000"},
      {"real", VTREAL, raw(0.25f), -1, "0.250000"},
      {"unknown type", 36, "abc", 3, "<fail>"},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Asked for before converting, from type and length alone, as a caller sizing a buffer would
    // do.
    const std::int32_t size = vtconvertsize(c.type, c.srclen);
    unsigned char out[400];
    // Filled with a nonzero byte so that a zero found later must have been written by vtconvert,
    // whether as terminator or as the emptied output of a failure.
    std::memset(out, 'Z', sizeof out);
    const std::int32_t n =
        vtconvert(nullptr, c.type, reinterpret_cast<const unsigned char*>(c.src.data()), c.srclen,
                  VTCHAR, out, -1);
    // A failure must both return -1 and leave an empty string, so a caller that ignores the result
    // doesn't read old bytes.
    if (c.text == "<fail>") {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(out[0], '\0');
      continue;
    }
    // Reads up to the first zero, so the comparison also checks where the terminator was put.
    const std::string got(reinterpret_cast<const char*>(out));
    EXPECT_EQ(got, c.text);
    // The returned length leaves out the terminator.
    EXPECT_EQ(n, static_cast<std::int32_t>(c.text.size()));
    // Terminated VTCHAR text is left out: with srclen -1 its length lies in the data, which
    // vtconvertsize is never given.
    if (c.srclen >= 0 || c.type != VTCHAR) {
      // The promised size has to cover the terminator too: 4 binary bytes give 8 hex digits and
      // need at least 9.
      EXPECT_LE(n + 1, size) << "vtconvertsize too small";
    }
  }
}

// Float text is formed without the C library for most values; it must still be the bytes
// of "%.6f" for every finite value: ties of the sixth decimal, the edge of the exact range
// (2^63), subnormals, signed zero and the values the C library writes itself. NaN (of
// either sign) and the infinities are the words "NaN", "Infinity" and "-Infinity".
TEST(Convert, FloatTextIsThatOfFixedSixDecimals) {
  // 1.0 / 128 is 0.0078125, an exact tie at the sixth decimal. The nextafter value is the largest
  // double below 2^63. Negative zero and -1e-300 must keep their sign although all their digits
  // are zero.
  const double values[] = {0.0,
                           -0.0,
                           0.0000005,
                           -0.0000015,
                           1.0 / 128,
                           2.5e-7,
                           123456.7890125,
                           -1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::nextafter(9223372036854775808.0, 0.0),
                           9223372036854775808.0,
                           -1e308,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  for (const double d : values) {
    SCOPED_TRACE(d);
    char expected[400];
    // Only finite values can be checked against printf, which spells infinities and NaN
    // differently from vtconvert.
    if (std::isfinite(d))
      std::snprintf(expected, sizeof expected, "%.6f", d);
    else
      std::snprintf(expected, sizeof expected, "%s",
                    std::isnan(d) ? "NaN"
                    : d > 0       ? "Infinity"
                                  : "-Infinity");
    // The destination length passed is -1, so the buffer itself must hold the longest text: -1e308
    // takes a sign, 309 digits, a point and 6 decimals, 317 characters and a terminator.
    unsigned char out[400];
    const std::string src = raw(d);
    const std::int32_t n = vtconvert(
        nullptr, VTFLOAT, reinterpret_cast<const unsigned char*>(src.data()), -1, VTCHAR, out, -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), expected);
    EXPECT_EQ(n, static_cast<std::int32_t>(std::strlen(expected)));
    // Strictly less, because the size includes the terminator.
    EXPECT_LT(n, vtconvertsize(VTFLOAT, -1));
  }
}

// Integer text at every change of digit count, both signs, and the extremes, against the
// C library's "%lld".
TEST(Convert, IntegerTextAtEveryDigitCount) {
  // The two extremes are listed by hand because the powers of ten below don't reach them.
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  // Holds 10^(digits - 1), the smallest number with that many digits.
  std::int64_t p = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    // Straddles the step to a new digit count: for two digits these are 9, 10 and 11.
    for (const std::int64_t v : {p - 1, p, p + 1}) {
      values.push_back(v);
      // Negating can't overflow, as v is at most 10^18 + 1.
      values.push_back(-v);
    }
    // Stops at 10^18, since 10^19 doesn't fit in a signed 64-bit integer.
    if (digits < 19) p *= 10;
  }
  for (const std::int64_t v : values) {
    SCOPED_TRACE(v);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
    unsigned char out[32];
    const std::string src = raw(v);
    // Length 8 makes VTINTN read the source as a 64-bit integer.
    const std::int32_t n = vtconvert(
        nullptr, VTINTN, reinterpret_cast<const unsigned char*>(src.data()), 8, VTCHAR, out, -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), expected);
    EXPECT_EQ(n, static_cast<std::int32_t>(std::strlen(expected)));
  }
}

// Upper bounds that complement the lower ones of the conversion table. "-2114-12-08 21:52:00" has
// 20 characters and a terminator, so the smalldatetime size must be exactly 21.
TEST(Convert, TextsFitTheirMinimumWidths) {
  EXPECT_LE(vtconvertsize(VTMONEY, -1), 25);
  EXPECT_LE(vtconvertsize(VTDATETIME, -1), 21);
  EXPECT_LE(vtconvertsize(VTSMALLDATETIME, -1), 21);
  EXPECT_LE(vtconvertsize(VTBIT, -1), 4);
  // Two hex digits a byte and the terminator: 2 * 5 + 1.
  EXPECT_EQ(vtconvertsize(VTBINARY, 5), 11);
  EXPECT_EQ(vtconvertsize(VTCHAR, 5), 6);
}

TEST(Convert, RejectsOtherTargetsAndMissingSource) {
  unsigned char out[8] = "junk";
  const unsigned char one = 1;
  // The source is valid here, so the failure comes from the target type alone.
  EXPECT_EQ(vtconvert(nullptr, VTBIT, &one, -1, VTINT, out, -1), -1);
  EXPECT_EQ(out[0], '\0');
  // The failed call above emptied the buffer, so it is refilled to let the next check see a fresh
  // zero.
  std::memcpy(out, "junk", 5);
  // An explicit destination length is refused even though "1" would fit in 8 bytes.
  EXPECT_EQ(vtconvert(nullptr, VTBIT, &one, -1, VTCHAR, out, 8), -1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(vtconvert(nullptr, VTCHAR, nullptr, 3, VTCHAR, out, -1), -1);
  // With no destination there is nothing to empty, and the call must still return -1 rather than
  // write.
  EXPECT_EQ(vtconvert(nullptr, VTBIT, &one, -1, VTCHAR, nullptr, -1), -1);
}

}  // namespace
