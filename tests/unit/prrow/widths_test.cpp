// widths_test.cpp: column print widths by type, name and data length, and the cell
// print width of text and image values.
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

}  // namespace
