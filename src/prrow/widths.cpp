// widths.cpp: print widths of result columns and of text and image cells. Pure
// functions of a type code, a name length and a data length, called anew for every
// column of every printed line: a handful of comparisons, no allocation.
#include <algorithm>
#include <cmath>

#include "printernal.h"

namespace {

constexpr std::int64_t kTextWidth = 256;  // text and image columns; floor of their cells

std::int64_t clampWidth(std::int64_t w) { return std::clamp<std::int64_t>(w, 0, kPrMaxWidth); }

// Width of the most negative integer of n bytes: its digits and the minus sign.
std::int64_t integerWidth(std::int32_t n) {
  switch (n) {
    case 1:
      return 4;
    case 2:
      return 6;
    case 4:
      return 11;
    case 8:
      return 20;
    default:
      break;
  }
  if (n <= 0) return 0;
  // 2^(8n-1) has floor((8n-1) log10 2) + 1 digits; never an exact power of ten.
  const double digits = std::floor((8.0 * n - 1.0) * std::log10(2.0)) + 1.0;
  return std::min<std::int64_t>(static_cast<std::int64_t>(digits) + 1, kPrMaxWidth);
}

// The smallest print width of a type (0 for the types without one).
std::int64_t minimumWidth(unsigned type, std::int32_t collength) {
  switch (type) {
    case VTINTN:
      return integerWidth(collength);
    case VTTINYINT:
    case VTBIT:
      return 3;
    case VTSMALLINT:
      return 6;
    case VTINT:
      return 11;
    case VTSMALLDATETIME:
    case VTREAL:
    case VTDATETIME:
    case VTFLOAT:
    case VTFLOATN:
    case VTDATETIMEN:
      return 20;
    case VTMONEY:
    case VTMONEYN:
    case VTSMALLMONEY:
      return 24;
    default:
      return 0;
  }
}

}  // namespace

// The data length (negative lengths count as 0), raised to the type's minimum and to the
// name length; binary widths doubled with room for "0x". Computed wide and clamped to
// kPrMaxWidth, so no length or name wraps the width.
std::int32_t GetColumnPrLength(std::int16_t coltype, std::int16_t colnamelen,
                               std::int32_t collength) {
  const unsigned type = static_cast<std::uint16_t>(coltype);
  if (type == VTIMAGE || type == VTTEXT) return static_cast<std::int32_t>(kTextWidth);
  std::int64_t w = std::max<std::int64_t>(collength, 0);
  w = std::max(w, minimumWidth(type, collength));
  w = std::max<std::int64_t>(w, static_cast<std::uint16_t>(colnamelen));
  if (type == VTVARBINARY || type == VTBINARY) w = (w + 1) * 2;
  return static_cast<std::int32_t>(clampWidth(w));
}

std::int32_t GetCellPrLength(std::uint8_t coltype, const vtrowinfor* cell) {
  std::int64_t w = 0;
  if (cell != nullptr && cell->vtdataptr != nullptr) {
    const auto* text = reinterpret_cast<const vttextvalue*>(cell->vtdataptr);
    const std::int64_t len = std::max<std::int32_t>(text->textlen, 0);
    w = coltype == VTIMAGE ? (len + 1) * 2 : len;
  }
  return static_cast<std::int32_t>(clampWidth(std::max(w, kTextWidth)));
}
