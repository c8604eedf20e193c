// render_test.cpp: one cell of a regular row printed in its column: rendering of every
// type group, NULLs, empty values, justification, values longer than their width, hidden
// columns, the wrap check, the empty separator, the work-buffer failure path, and the one
// fill rule behind JustifyOutput and the cells.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "prfixture.h"
#include "printernal.h"

namespace {

using prtest::blanks;
using prtest::CellInput;
using prtest::raw;

// Adds nothing to PrTest, but the tests below need it: they change the globals vtColWidth and
// vtSeparator and leave them changed, relying on the base resetting the settings before the next
// test.
class RenderTest : public prtest::PrTest {};

// collength is the column's length, while the data length comes from the bytes in cell, so a row
// can pair a column with a shorter, longer or oddly sized value. position counts the separator
// plus the column's width, not the characters printed: the three-byte varbinary in a one-byte
// column prints 8 characters, yet the position is 1 + 4 = 5.
struct CellCase {
  const char* what;
  std::uint8_t type;
  std::int32_t collength;
  int namelen;
  CellInput cell;
  std::string expected;   // what follows the separator
  std::int32_t position;  // line position after the cell, from 0
};

// Prints the single cell of a one-column table from position `start`.
std::string printCell(std::uint8_t type, std::int32_t collength, int namelen, const CellInput& cell,
                      std::int32_t* position, int* result, std::uint8_t status = 0) {
  // The table is local and p points into it, so the printing has to happen before this function
  // returns; only the captured text, *position and *result leave it.
  prtest::Table t;
  // The name's text is irrelevant here. Its length is what counts, because a name longer than the
  // data widens the column.
  t.column(std::string(static_cast<std::size_t>(namelen), 'n'), type, collength, status);
  t.row({cell});
  vtprocess* p = t.proc();
  // The position is both input and output: the cell starts there and the call advances it. A
  // result of 1 means the cell was dealt with, which includes a hidden column, and 0 means the
  // work buffer could not be obtained.
  return prtest::capture([&] { *result = PrintRowColumnData(p, 0, position); });
}

TEST_F(RenderTest, EachTypeGroupRendersAndAligns) {
  // Both long values are chosen to exceed the minimum width of 256 for text and image: 300
  // characters as they are, and 200 bytes as 2 + 2 * 200 = 402 characters of hex.
  const std::string text300(300, 't');
  const std::string image200(200, '\x5a');
  std::string hex200;
  for (int i = 0; i < 200; ++i) hex200 += "5a";
  // The expected blanks follow from the column width. An int4 is 11 wide, so NULL gets 7 blanks
  // before it and the position becomes 1 + 11 = 12. Money is stored in ten-thousandths and shown
  // with two decimals: 123456 is 12.3456, printed as 12.35 after 19 blanks to fill 24.
  const CellCase cases[] = {
      {"NULL int4", VTINT, 4, 2, prtest::null(), blanks(7) + "NULL", 12},
      {"NULL char", VTCHAR, 10, 2, prtest::null(), "NULL" + blanks(6), 11},
      {"NULL binary has no prefix", VTBINARY, 2, 2, prtest::null(), "NULL  ", 7},
      {"NULL float", VTFLOAT, 8, 1, prtest::null(), blanks(16) + "NULL", 21},
      {"NULL money", VTMONEY, 8, 1, prtest::null(), blanks(20) + "NULL", 25},
      {"NULL datetime", VTDATETIME, 8, 1, prtest::null(), blanks(16) + "NULL", 21},
      {"NULL bit", VTBIT, 1, 1, prtest::null(), "NULL", 4},
      {"int2 -32768", VTSMALLINT, 2, 1, prtest::val(raw<std::int16_t>(-32768)), "-32768", 7},
      {"int4 min", VTINT, 4, 1, prtest::val(raw<std::int32_t>(INT32_MIN)), "-2147483648", 12},
      {"int2 -1", VTSMALLINT, 2, 1, prtest::val(raw<std::int16_t>(-1)), blanks(4) + "-1", 7},
      {"intn byte 200 unsigned", VTINTN, 1, 1, prtest::val("\xc8"), " 200", 5},
      {"tinyint 255", VTTINYINT, 1, 1, prtest::val("\xff"), "255", 4},
      {"intn 8 bytes", VTINTN, 8, 1, prtest::val(raw<std::int64_t>(INT64_MIN)),
       "-9223372036854775808", 21},
      {"intn 4 column, 8-byte cell pushes on", VTINTN, 4, 1,
       prtest::val(raw<std::int64_t>(12345678901LL)), "12345678901", 12},
      {"intn 3-byte cell: blanks", VTINTN, 4, 1, prtest::val("abc"), blanks(11), 12},
      {"float8 1.5", VTFLOAT, 8, 1, prtest::val(raw(1.5)), blanks(12) + "1.500000", 21},
      {"float4 widened", VTREAL, 4, 1, prtest::val(raw(0.1f)), blanks(12) + "0.100000", 21},
      {"floatn 1e25 whole", VTFLOATN, 8, 1, prtest::val(raw(1e25)),
       "10000000000000000905969664.000000", 21},
      {"float 5-byte cell: blanks", VTFLOATN, 8, 1, prtest::val("12345"), blanks(20), 21},
      {"binary fills width", VTBINARY, 2, 2, prtest::val("\x01\xab"), "0x01ab", 7},
      {"varbinary longer than column", VTVARBINARY, 1, 0,
       prtest::val(std::string("\x00\x10\xff", 3)), "0x0010ff", 5},
      {"char exact", VTCHAR, 10, 1, prtest::val("abcdefghij"), "abcdefghij", 11},
      {"varchar shorter", VTVARCHAR, 10, 1, prtest::val("abc"), "abc" + blanks(7), 11},
      {"varchar longer than column whole", VTVARCHAR, 3, 1, prtest::val("abcdef"), "abcdef", 4},
      {"char stops at NUL", VTCHAR, 5, 1, prtest::val(std::string("ab\0cd", 5)), "ab   ", 6},
      {"bit 1", VTBIT, 1, 1, prtest::val("\x01"), "  1", 4},
      {"bit 0", VTBIT, 1, 1, prtest::val(std::string(1, '\0')), "  0", 4},
      {"money", VTMONEY, 8, 1, prtest::val(raw<std::int64_t>(123456)), blanks(19) + "12.35", 25},
      {"smallmoney", VTSMALLMONEY, 4, 1, prtest::val(raw<std::int32_t>(-15000)),
       blanks(19) + "-1.50", 25},
      {"moneyn 4", VTMONEYN, 8, 1, prtest::val(raw<std::int32_t>(10000)), blanks(20) + "1.00", 25},
      {"moneyn 8", VTMONEYN, 8, 1, prtest::val(raw<std::int64_t>(-10000)), blanks(19) + "-1.00",
       25},
      {"money 3-byte cell: blanks", VTMONEYN, 8, 1, prtest::val("abc"), blanks(24), 25},
      {"datetime", VTDATETIME, 8, 1, prtest::val(raw<std::int64_t>(0)), " 1970-01-01 00:00:00", 21},
      {"smalldatetime", VTSMALLDATETIME, 4, 1, prtest::val(raw<std::int32_t>(1)),
       " 1970-01-01 00:01:00", 21},
      {"datetimen 4", VTDATETIMEN, 8, 1, prtest::val(raw<std::int32_t>(-1)), " 1969-12-31 23:59:00",
       21},
      // A datetime its form cannot hold exactly: whole seconds, then its stored text, which
      // prints whole and right-aligned, pushing on what follows when it is wider.
      {"datetime with stored text", VTDATETIME, 8, 1,
       prtest::val(raw<std::int64_t>(0) + "1970-01-01 00:00:00.25"), "1970-01-01 00:00:00.25", 21},
      {"smalldatetime with stored text", VTSMALLDATETIME, 4, 1,
       prtest::val(raw<std::int64_t>(90) + "90"), blanks(18) + "90", 21},
      {"numeric right", VTNUMERIC, 8, 1, prtest::val("12.50"), "   12.50", 9},
      {"numeric longer whole", VTNUMERIC, 4, 1, prtest::val("123.456"), "123.456", 5},
      {"text 300 wide", VTTEXT, 16, 1, prtest::text(text300), text300, 301},
      {"text 10", VTTEXT, 16, 1, prtest::text("0123456789"), "0123456789" + blanks(246), 257},
      {"NULL text with descriptor", VTTEXT, 16, 1, prtest::textNull(), "NULL" + blanks(252), 257},
      {"image", VTIMAGE, 16, 1, prtest::text("\x01\xfe"), "0x01fe" + blanks(250), 257},
      {"image 200 bytes", VTIMAGE, 16, 1, prtest::text(image200), "0x" + hex200, 403},
      // An empty value (data length 0 with data) is not NULL: blanks to the width in a
      // character column, "0x" filled to the width in a binary one.
      {"empty char: blanks", VTCHAR, 10, 2, prtest::val(""), blanks(10), 11},
      {"empty varchar of 1", VTVARCHAR, 1, 1, prtest::val(""), blanks(1), 2},
      {"empty numeric: blanks", VTNUMERIC, 4, 1, prtest::val(""), blanks(4), 5},
      {"empty binary: 0x filled", VTBINARY, 2, 2, prtest::val(""), "0x" + blanks(4), 7},
      {"empty varbinary of 1", VTVARBINARY, 1, 0, prtest::val(""), "0x  ", 5},
      {"empty text: blanks", VTTEXT, 16, 1, prtest::text(""), blanks(256), 257},
      {"empty image: 0x filled", VTIMAGE, 16, 1, prtest::text(""), "0x" + blanks(254), 257},
      {"undistinguished: blanks", 36, 16, 4, prtest::val("xyz"), blanks(16), 17},
      {"undistinguished NULL filled", 36, 16, 4, prtest::null(), "NULL" + blanks(12), 17},
  };
  vtColWidth = 10000;  // no line breaks here; the wrap check has its own test
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from 0 in each case makes the expected position simply the separator's 1 plus the
    // width. A position carried over from the previous case would spoil that.
    std::int32_t position = 0;
    int result = -1;
    EXPECT_EQ(printCell(c.type, c.collength, c.namelen, c.cell, &position, &result),
              " " + c.expected);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(position, c.position);
  }
}

// The steps share one set of globals: the separator emptied in the second step stays empty until
// the third sets it to "|". The line width is the 80 that the reset leaves in place.
TEST_F(RenderTest, HiddenSeparatorAndWrap) {
  std::int32_t position = 5;
  int result = -1;
  // A hidden column counts as success but prints nothing, not even its separator, and leaves the
  // position at 5, so the next visible column follows on as if it were not there.
  EXPECT_EQ(
      printCell(VTINT, 4, 1, prtest::val(raw<std::int32_t>(7)), &position, &result, VTCOLHIDDEN),
      "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(position, 5);

  // With an empty separator 11 characters are printed, yet the position still advances by 12: one
  // place is counted for the separator whatever it holds.
  vtSeparator[0] = '\0';
  position = 0;
  EXPECT_EQ(printCell(VTINT, 4, 1, prtest::val(raw<std::int32_t>(7)), &position, &result),
            blanks(10) + "7");
  EXPECT_EQ(position, 12);

  std::strcpy(vtSeparator, "|");
  position = 69;  // 69 + 11 + 1 > 80
  EXPECT_EQ(printCell(VTINT, 4, 1, prtest::val(raw<std::int32_t>(7)), &position, &result),
            "\n\t|" + blanks(10) + "7");
  // After a break the position starts again from the tab, which counts as 8 places: 8 + 1 for the
  // separator + 11 for the column = 20.
  EXPECT_EQ(position, 20);
  position = 68;  // 68 + 11 + 1 == 80 still fits
  EXPECT_EQ(printCell(VTINT, 4, 1, prtest::val(raw<std::int32_t>(7)), &position, &result),
            "|" + blanks(10) + "7");
  EXPECT_EQ(position, 80);
}

// The count is a global because the replaceable operation is a plain function pointer, which
// cannot carry state of its own. A test has to zero it before measuring.
int allocations = 0;
// Hands the request on to malloc, so rendering goes on as usual while its allocations are counted.
void* countingAlloc(std::size_t n) {
  ++allocations;
  return std::malloc(n);
}
// Refuses every request, which drives a long cell into the work-buffer failure path.
void* failingAlloc(std::size_t) {
  ++allocations;
  return nullptr;
}

// The inner block fixes where the heap starts to be used, and the rest checks that a refused
// allocation leaves no trace in the output or the position.
TEST_F(RenderTest, LongValuesUseTheHeapAndFailCleanly) {
  const std::string longText(400, 'q');
  std::int32_t position = 3;
  int result = -1;

  {
    // The block ends this replacement's lifetime before the failing allocator is installed below,
    // so the two do not overlap.
    const ScopedPrOps counting(prtest::withAlloc(countingAlloc));
    allocations = 0;
    printCell(VTINT, 4, 1, prtest::val(raw<std::int32_t>(7)), &position, &result);
    // 1e300 with six decimals takes 301 + 1 + 6 = 308 characters, so together with the 300-byte
    // varchar it shows that values a little over 300 characters still do without the heap. The
    // 400-character value further down does not.
    printCell(VTFLOAT, 8, 1, prtest::val(raw(1e300)), &position, &result);
    printCell(VTVARCHAR, 100, 1, prtest::val(std::string(300, 'v')), &position, &result);
    EXPECT_EQ(allocations, 0) << "ordinary cells must not allocate";
    // At the width of 80 a 400-wide column would get a line break in front of it, and the
    // comparison expects only the separator and the text.
    vtColWidth = 10000;
    position = 0;
    EXPECT_EQ(printCell(VTVARCHAR, 400, 1, prtest::val(longText), &position, &result),
              " " + longText);
    // One buffer has to serve the whole cell; a second allocation for filling or copying would
    // fail here.
    EXPECT_EQ(allocations, 1);
  }

  const ScopedPrOps failing(prtest::withAlloc(failingAlloc));
  // The same long text is tried once as row bytes and once behind a text descriptor, since both
  // kinds of value need the work buffer.
  for (const CellInput& cell : {prtest::val(longText), prtest::text(longText)}) {
    position = 3;
    result = -1;
    // The output must be completely empty: the buffer has to be obtained before the separator goes
    // out, or a failed cell would leave half a column on the line and a position that no longer
    // matches it.
    EXPECT_EQ(printCell(cell.kind == CellInput::kText ? VTTEXT : VTVARCHAR, 400, 1, cell, &position,
                        &result),
              "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(position, 3);
  }
}

// Uses snprintf's "%*.6f" as the reference for finite values, so the rendering has to agree with
// it in every digit, including how ties are rounded.
TEST_F(RenderTest, FloatsMatchTheFormattedOutput) {
  // The fixed seed gives the same values in every run, so the index in a failure message can be
  // traced back to its value.
  std::mt19937_64 rng(12345);
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5e-6,
                                0.4999999e-6,
                                2.5e-7,
                                1.0000005,
                                1e300,
                                -1e308,
                                123456.7890125,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -HUGE_VAL,
                                NAN,
                                -NAN};
  // Exact ties of the sixth decimal (k / 128 * 10^-0 and k / 2^7 / 10^6 scaled), values
  // around 2^63 where the exact path ends, and random values of every magnitude.
  for (int k = 1; k < 400; ++k) {
    // 1 / 128 is exactly 0.0078125, whose seventh decimal is a lone 5: a true tie when rounding to
    // six. Multiples of 1 / 64, such as 0.015625, end at the sixth decimal and need no rounding.
    values.push_back(k / 128.0);
    values.push_back(-k / 64.0);
    values.push_back(std::ldexp(static_cast<double>(k), -27));
  }
  for (int k = -3; k <= 3; ++k) {
    // k = 0 gives 2^63 - 1024, the largest double below 2^63. For k = 1 the sum 2^63 + 1024 is not
    // representable and rounds to 2^63 itself, so both sides of the limit are covered.
    values.push_back(std::nextafter(9223372036854775808.0, 0.0) + k * 2048.0);
  }
  for (int i = 0; i < 6000; ++i) {
    const std::uint64_t bits = rng();
    double d = 0;
    if (i % 3 == 0) {
      // Random bits taken as a double reach all exponents, and can also give infinities and NaNs.
      std::memcpy(&d, &bits, sizeof d);
    } else if (i % 3 == 1) {
      // An integer divided by a million lands on or next to a six-decimal value. The varying shift
      // spreads the integers over many magnitudes.
      d = static_cast<double>(static_cast<std::int64_t>(bits >> (bits % 60))) / 1e6;
    } else {
      // A full 53-bit mantissa scaled by 2^-130 to 2^-31 stays below 2^22, which gives values with
      // long binary fractions and many that round to zero.
      d = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 100) - 130);
    }
    values.push_back(d);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = values[i];
    // Name lengths run from 0 to 39, so the width is 20 up to a length of 20 and follows the name
    // beyond that. Even 39 + 1 stays under the line width of 80, so no break can occur.
    const int namelen = static_cast<int>(i % 40);
    const bool single = i % 3 == 0;
    std::int32_t position = 0;
    int result = -1;
    const std::string out = printCell(
        VTFLOATN, 8, namelen,
        single ? prtest::val(raw(static_cast<float>(d))) : prtest::val(raw(d)), &position, &result);
    const int w = std::max(20, namelen);
    // The longest finite text is that of the largest negative double: a sign, 309 digits, the
    // point and 6 decimals make 317 characters, which leaves room for the NUL.
    char expected[400];
    // A four-byte cell holds the value already rounded to float, so the reference must format that
    // rounded value, not the original double.
    const double shown = single ? static_cast<double>(static_cast<float>(d)) : d;
    if (std::isfinite(shown))
      std::snprintf(expected, sizeof expected, "%*.6f", w, shown);
    else  // the words of the PostgreSQL server, right-aligned like a number
      std::snprintf(expected, sizeof expected, "%*s", w,
                    std::isnan(shown) ? "NaN"
                    : shown > 0       ? "Infinity"
                                      : "-Infinity");
    ASSERT_EQ(out, std::string(" ") + expected) << "value index " << i;
  }
}

// length is the requested width and may be zero, negative or shorter than the text; in those cases
// out equals in, because filling does not cut.
struct JustifyCase {
  const char* what;
  int type;
  std::string in;
  std::int32_t length;
  std::string out;
};

// Fills by alignment; the last ones are longer than a cell's stack line.
const std::vector<JustifyCase>& justifyCases() {
  // Both tests below read this one table, so a case added here is checked against JustifyOutput
  // and against writeCell alike.
  static const std::vector<JustifyCase> cases = {
      {"char left", VTCHAR, "ab", 5, "ab   "},
      {"varbinary left", VTVARBINARY, "0x01", 6, "0x01  "},
      {"text left", VTTEXT, "t", 3, "t  "},
      {"int right", VTINT, "42", 5, "   42"},
      {"intn right", VTINTN, "-1", 4, "  -1"},
      {"bit right", VTBIT, "1", 3, "  1"},
      {"datetime right", VTDATETIMEN, "x", 2, " x"},
      {"money right", VTSMALLMONEY, "1.00", 6, "  1.00"},
      {"numeric right", VTNUMERIC, "1.5", 4, " 1.5"},
      {"exact not cut", VTINT, "12345", 5, "12345"},
      {"longer not cut", VTCHAR, "abcdef", 3, "abcdef"},
      {"undistinguished left", 36, "a", 3, "a  "},
      {"zero length", VTINT, "1", 0, "1"},
      {"negative length", VTCHAR, "ab", -4, "ab"},
      {"long right", VTFLOAT, "2.5", 700, blanks(697) + "2.5"},
      {"long left", VTVARCHAR, "v", 600, "v" + blanks(599)},
      {"long text, short width", VTCHAR, std::string(520, 'c'), 8, std::string(520, 'c')},
  };
  return cases;
}

TEST(Justify, FillsByAlignment) {
  for (const JustifyCase& c : justifyCases()) {
    SCOPED_TRACE(c.what);
    // The buffers need room for the longer of text and width, plus the NUL. Raising a negative
    // length to 0 first matters: -4 converted to an unsigned size would become enormous.
    const std::size_t size = std::max<std::size_t>(c.in.size(), std::max(c.length, 0)) + 1;
    std::vector<char> b1(size, '\0');
    std::vector<char> b2(size, '\0');
    // Copies the text without a terminator; the zero fill of the vector supplies it.
    std::memcpy(b1.data(), c.in.data(), c.in.size());
    JustifyOutput(static_cast<std::int16_t>(c.type), b1.data(), b2.data(), c.length);
    // The result is read from the first buffer, up to its NUL, so missing or surplus blanks at the
    // end show up as a difference.
    EXPECT_EQ(std::string(b1.data()), c.out);
  }
}

// The cells of a printed row are filled by the same rule as JustifyOutput, with and
// without a separator, on the stack line and past it.
TEST_F(RenderTest, CellsFillAsJustifyOutputDoes) {
  for (const char* sep : {" ", "|", ""}) {
    std::strcpy(vtSeparator, sep);
    for (const JustifyCase& c : justifyCases()) {
      SCOPED_TRACE(std::string(c.what) + ", separator \"" + sep + "\"");
      // writeCell is called directly, without a table or a position. The 700-wide case is expected
      // without a line break although the line width is 80, so the wrap check belongs to the
      // caller and not to this function.
      EXPECT_EQ(prtest::capture([&] {
                  prrow::writeCell(static_cast<unsigned>(c.type), c.in.data(), c.in.size(),
                                   c.length);
                }),
                sep + c.out);
    }
  }
}

}  // namespace
