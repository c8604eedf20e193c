// widths_test.cpp: column print widths by type, name and data length, the cell print
// width of text and image values, and the fit of the library's text (vtconvert,
// vtconvertsize) in those widths.
#include <cfloat>
#include <cstdint>

#include "prfixture.h"

namespace {

struct WidthCase {
  const char* what;
  int type;
  int namelen;
  std::int32_t length;
  std::int32_t width;
};

TEST(ColumnWidth, FollowsTypeNameAndLength) {
  const WidthCase cases[] = {
      {"int4 short name", VTINT, 2, 4, 11},
      {"int2", VTSMALLINT, 2, 2, 6},
      {"tinyint", VTTINYINT, 2, 1, 3},
      {"intn 1", VTINTN, 2, 1, 4},
      {"intn 2", VTINTN, 2, 2, 6},
      {"intn 4", VTINTN, 2, 4, 11},
      {"intn 8", VTINTN, 2, 8, 20},
      {"intn 3: most negative 24-bit value", VTINTN, 0, 3, 8},
      {"intn 16: most negative 128-bit value", VTINTN, 0, 16, 40},
      {"char name longer than data", VTCHAR, 11, 10, 11},
      {"char short name", VTCHAR, 1, 10, 10},
      {"varchar", VTVARCHAR, 0, 7, 7},
      {"binary doubled", VTBINARY, 1, 4, 10},
      {"binary name doubled too", VTBINARY, 14, 4, 30},
      {"varbinary", VTVARBINARY, 2, 2, 6},
      {"binary 255", VTBINARY, 0, 255, 512},
      {"bit", VTBIT, 1, 1, 3},
      {"bit long name", VTBIT, 8, 1, 8},
      {"float4", VTREAL, 3, 4, 20},
      {"float8", VTFLOAT, 3, 8, 20},
      {"floatn long name", VTFLOATN, 25, 8, 25},
      {"datetime", VTDATETIME, 2, 8, 20},
      {"smalldatetime", VTSMALLDATETIME, 2, 4, 20},
      {"datetimen", VTDATETIMEN, 2, 8, 20},
      {"money", VTMONEY, 2, 8, 24},
      {"smallmoney", VTSMALLMONEY, 2, 4, 24},
      {"moneyn", VTMONEYN, 2, 8, 24},
      {"text", VTTEXT, 200, 5000, 256},
      {"image", VTIMAGE, 1, 10, 256},
      {"undistinguished code", 36, 4, 16, 16},
      {"numeric", VTNUMERIC, 1, 7, 7},
      {"numeric name", VTNUMERIC, 9, 4, 9},
      // Lengths the 16-bit forms could not hold are measured as they are.
      {"char above 32767", VTCHAR, 0, 40000, 40000},
      {"binary above 16383", VTBINARY, 0, 20000, 40002},
      {"negative length", VTVARCHAR, 3, -5, 3},
      {"huge binary clamped", VTVARBINARY, 0, 0x7fffffff, kPrMaxWidth},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GetColumnPrLength(static_cast<std::int16_t>(c.type),
                                static_cast<std::int16_t>(c.namelen), c.length),
              c.width);
  }
}

TEST(CellWidth, TextAndImageValuesAtLeast256) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::int32_t len;  // -1: no descriptor
    std::int32_t width;
  } cases[] = {
      {"text 300", VTTEXT, 300, 300},       {"text 10", VTTEXT, 10, 256},
      {"image 200", VTIMAGE, 200, 402},     {"image 10", VTIMAGE, 10, 256},
      {"image 127", VTIMAGE, 127, 256},     {"image 128", VTIMAGE, 128, 258},
      {"text 70000", VTTEXT, 70000, 70000}, {"image 40000", VTIMAGE, 40000, 80002},
      {"no descriptor", VTTEXT, -1, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vttextvalue t{c.len, nullptr};
    vtrowinfor cell{c.len > 0 ? c.len : 0,
                    c.len >= 0 ? reinterpret_cast<unsigned char*>(&t) : nullptr};
    EXPECT_EQ(GetCellPrLength(c.type, &cell), c.width);
  }
  EXPECT_EQ(GetCellPrLength(VTTEXT, nullptr), 256);
}

// The print widths are the formatting's and the text sizes the library's: this is where
// the two meet. For each type the longest text vtconvert can give fits the buffer that
// vtconvertsize asks for and the column; where the size is set by the print width
// (money 25 for 24, datetime 21 for 20, ...) the size less its NUL is within the width,
// so no value of the type can be longer than its column. Floats are the exception: their
// text is printed whole past the width of 20.
TEST(ColumnWidth, LibraryTextFitsThePrintWidth) {
  using prtest::raw;
  struct Case {
    const char* what;
    std::uint8_t type;
    std::int32_t length;
    std::string longest;   // the value with the longest text
    bool sizeWithinWidth;  // vtconvertsize - 1 <= the print width
    bool textWithinWidth;  // the longest text <= the print width
  } cases[] = {
      {"money", VTMONEY, 8, raw(INT64_MIN), true, true},
      {"moneyn 8", VTMONEYN, 8, raw(INT64_MIN), true, true},
      {"moneyn 4", VTMONEYN, 4, raw(INT32_MIN), true, true},
      {"smallmoney", VTSMALLMONEY, 4, raw(INT32_MIN), true, true},
      {"datetime, last year", VTDATETIME, 8, raw<std::int64_t>(3093527980799LL), true, true},
      {"datetime, first year", VTDATETIME, 8, raw<std::int64_t>(-377705116800LL), true, true},
      {"datetimen 8", VTDATETIMEN, 8, raw<std::int64_t>(-377705116800LL), true, true},
      {"smalldatetime", VTSMALLDATETIME, 4, raw(INT32_MIN), true, true},
      {"bit", VTBIT, 1, "\x01", true, true},
      {"intn 8", VTINTN, 8, raw(INT64_MIN), true, true},
      {"intn 4", VTINTN, 4, raw(INT32_MIN), false, true},
      {"int", VTINT, 4, raw(INT32_MIN), false, true},
      {"smallint", VTSMALLINT, 2, raw<std::int16_t>(INT16_MIN), false, true},
      {"tinyint", VTTINYINT, 1, "\xff", false, true},
      {"float", VTFLOAT, 8, raw(-DBL_MAX), false, false},
      {"real", VTREAL, 4, raw(-FLT_MAX), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int32_t width = GetColumnPrLength(c.type, 0, c.length);
    const std::int32_t size = vtconvertsize(c.type, c.length);
    std::string out(static_cast<std::size_t>(std::max(size, 1)) + 16, 'Z');
    const std::int32_t n =
        vtconvert(nullptr, c.type, reinterpret_cast<const unsigned char*>(c.longest.data()),
                  c.length, VTCHAR, reinterpret_cast<unsigned char*>(out.data()), -1);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, size) << "the text and its NUL must fit vtconvertsize";
    EXPECT_EQ(out[static_cast<std::size_t>(size)], 'Z') << "written past vtconvertsize";
    EXPECT_EQ(size - 1 <= width, c.sizeWithinWidth) << "size " << size << ", width " << width;
    EXPECT_EQ(n <= width, c.textWithinWidth) << "text " << n << ", width " << width;
  }
}

}  // namespace
