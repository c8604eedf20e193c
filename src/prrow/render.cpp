// render.cpp: turning one cell of a regular row into text in its column. Integers and
// floats are decoded here and written by the library's number text (numtext.h); every
// other type goes through vtconvert. The value is written and filled to its print width
// by the fill rule of printernal.h, never cut.
#include <cstring>

#include "numtext.h"
#include "printernal.h"
#include "textwidth.h"

namespace prrow {

namespace {

constexpr char kNull[] = "NULL";
constexpr std::size_t kIntegerSize = numtext::kIntegerTextSize;
constexpr std::size_t kFloatSize = numtext::kFloatTextSize;

template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// An integer-group cell by its own data length: 1 byte unsigned, 2, 4, 8 signed.
std::size_t renderInteger(const Value& v, char* buf) {
  switch (v.datalen) {
    case 1:
      return numtext::integerText(v.data[0], buf);
    case 2:
      return numtext::integerText(load<std::int16_t>(v.data), buf);
    case 4:
      return numtext::integerText(load<std::int32_t>(v.data), buf);
    case 8:
      return numtext::integerText(load<std::int64_t>(v.data), buf);
    default:
      buf[0] = '\0';
      return 0;
  }
}

// A float-group cell in fixed point with 6 decimals; the fill to the print width is
// done by writeCell, giving the bytes of "%*.6f".
std::size_t renderFloat(const Value& v, char* buf) {
  double d = 0;
  if (v.datalen == 4) {
    d = load<float>(v.data);
  } else if (v.datalen == 8) {
    d = load<double>(v.data);
  } else {
    buf[0] = '\0';
    return 0;
  }
  return numtext::fixed6Text(d, buf);
}

const vttextvalue* textOf(const Value& v) { return reinterpret_cast<const vttextvalue*>(v.data); }

// NULL is a data length of 0 with no data: no data pointer, or for a text or image cell a
// descriptor without bytes. A length of 0 with data is an empty value, which prints as
// blanks (characters) or "0x" (binary) filled to the width.
bool isNull(const Value& v) {
  if (v.datalen != 0) return false;
  if (v.data == nullptr) return true;
  return !v.compute && (v.type == VTTEXT || v.type == VTIMAGE) && textOf(v)->textptr == nullptr;
}

// The library's text for a value: the bytes up to the first NUL that vtconvert wrote.
std::size_t convertText(vtprocess* vtproc, int srctype, const unsigned char* src,
                        std::int32_t srclen, char* buf) {
  const bool mayHoldNul = srctype == VTCHAR || srctype == VTTEXT || srctype == VTNUMERIC;
  const std::int32_t n =
      vtconvert(vtproc, srctype, src, srclen, VTCHAR, reinterpret_cast<unsigned char*>(buf), -1);
  if (n <= 0) {
    buf[0] = '\0';
    return 0;
  }
  if (!mayHoldNul) return static_cast<std::size_t>(n);
  const void* nul = std::memchr(buf, '\0', static_cast<std::size_t>(n));
  return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf)
                        : static_cast<std::size_t>(n);
}

// Binary and image values: "0x" and two hexadecimal digits per byte.
std::size_t hexText(vtprocess* vtproc, int srctype, const unsigned char* src, std::int32_t srclen,
                    char* buf) {
  buf[0] = '0';
  buf[1] = 'x';
  return 2 + convertText(vtproc, srctype, src, srclen, buf + 2);
}

// The bytes of a datetime's whole seconds, which a cell holding its stored text begins with.
constexpr std::int32_t kSecondsSize = 8;

// The source type handed to vtconvert for a money or datetime cell of `datalen` bytes,
// or 0 for a length without a rendering.
int sizedType(unsigned type, std::int32_t datalen) {
  const bool money = type == VTMONEY || type == VTMONEYN || type == VTSMALLMONEY;
  if (datalen == 4) return money ? VTSMALLMONEY : VTSMALLDATETIME;
  if (datalen == 8) return money ? VTMONEY : VTDATETIME;
  return 0;
}

// Numbers, bits, money, dates and hexadecimal text are rendered here or by the library
// in printable ASCII; only text taken from the data can hold anything else.
bool rendersPlain(unsigned type) {
  switch (type) {
    case VTINTN:
    case VTTINYINT:
    case VTBIT:
    case VTSMALLINT:
    case VTINT:
    case VTSMALLDATETIME:
    case VTREAL:
    case VTMONEY:
    case VTDATETIME:
    case VTFLOAT:
    case VTFLOATN:
    case VTMONEYN:
    case VTDATETIMEN:
    case VTSMALLMONEY:
    case VTBINARY:
    case VTVARBINARY:
    case VTIMAGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool holdsStoredText(const Value& v) {
  return (v.type == VTDATETIME || v.type == VTSMALLDATETIME) && v.datalen > kSecondsSize &&
         v.data != nullptr;
}

Align alignOf(unsigned type) {
  switch (type) {
    case VTINTN:
    case VTTINYINT:
    case VTBIT:
    case VTSMALLINT:
    case VTINT:
    case VTSMALLDATETIME:
    case VTREAL:
    case VTMONEY:
    case VTDATETIME:
    case VTFLOAT:
    case VTNUMERIC:
    case VTFLOATN:
    case VTMONEYN:
    case VTDATETIMEN:
    case VTSMALLMONEY:
      return Align::kRight;
    default:
      return Align::kLeft;
  }
}

void writeFilled(const Fill& fill, const char* text, std::size_t len) {
  writeBlanks(static_cast<std::int64_t>(fill.before));
  writeShown(text, len);
  writeBlanks(static_cast<std::int64_t>(fill.after));
}

// Most cells are short printable ASCII: the separator, the fill and the text are put
// together on the stack and written with one call. Other text (never a number, a date or
// "NULL", unless taken from the data) is measured and written as shown, in pieces.
void writeCell(unsigned type, const char* text, std::size_t len, std::int32_t w, bool fromData) {
  constexpr std::size_t kLine = 512;
  const std::size_t sep = vtSeparator[0] != '\0' ? 1 : 0;
  if ((fromData || !rendersPlain(type)) && !textwidth::isPlainAscii(text, len)) {
    ffwrite(vtSeparator, sep);
    writeFilled(fillOf(alignOf(type), shownColumns(text, len), w), text, len);
    return;
  }
  const Fill fill = fillOf(alignOf(type), len, w);
  if (sep + fill.before + len + fill.after > kLine) {
    ffwrite(vtSeparator, sep);
    writeFilled(fill, text, len);
    return;
  }
  char line[kLine];
  line[0] = vtSeparator[0];
  const char* end = placeFilled(line + sep, fill, text, len);
  ffwrite(line, static_cast<std::size_t>(end - line));
}

std::size_t renderSize(const Value& v) {
  if (isNull(v)) return sizeof kNull;
  if (v.datalen < 0 || v.data == nullptr) return 1;
  const auto len = static_cast<std::size_t>(v.datalen);
  switch (v.type) {
    case VTCHAR:
    case VTVARCHAR:
    case VTNUMERIC:
      return len + 1;
    case VTBINARY:
    case VTVARBINARY:
      return 2 * len + 3;
    case VTTEXT:
    case VTIMAGE: {
      if (v.compute) return 1;
      const vttextvalue* t = textOf(v);
      if (t->textlen < 0 || t->textptr == nullptr) return 1;
      const auto tl = static_cast<std::size_t>(t->textlen);
      return v.type == VTTEXT ? tl + 1 : 2 * tl + 3;
    }
    case VTBIT:
      return 2;
    case VTINTN:
    case VTTINYINT:
    case VTSMALLINT:
    case VTINT:
      return kIntegerSize;
    case VTREAL:
    case VTFLOAT:
    case VTFLOATN:
      return kFloatSize;
    case VTMONEY:
    case VTMONEYN:
    case VTSMALLMONEY:
    case VTSMALLDATETIME:
    case VTDATETIME:
    case VTDATETIMEN: {
      if (holdsStoredText(v)) return static_cast<std::size_t>(v.datalen - kSecondsSize) + 1;
      const int src = sizedType(v.type, v.datalen);
      return src == 0 ? 1 : static_cast<std::size_t>(vtconvertsize(src, -1));
    }
    default:
      return 1;
  }
}

std::size_t renderValue(vtprocess* vtproc, const Value& v, char* buf) {
  buf[0] = '\0';
  if (isNull(v)) {
    std::memcpy(buf, kNull, sizeof kNull);
    return sizeof kNull - 1;
  }
  if (renderSize(v) <= 1) return 0;
  switch (v.type) {
    case VTCHAR:
    case VTVARCHAR:
      return convertText(vtproc, VTCHAR, v.data, v.datalen, buf);
    case VTNUMERIC:
      return convertText(vtproc, VTNUMERIC, v.data, v.datalen, buf);
    case VTBINARY:
    case VTVARBINARY:
      return hexText(vtproc, VTBINARY, v.data, v.datalen, buf);
    case VTTEXT:
      return convertText(vtproc, VTTEXT, textOf(v)->textptr, textOf(v)->textlen, buf);
    case VTIMAGE:
      return hexText(vtproc, VTIMAGE, textOf(v)->textptr, textOf(v)->textlen, buf);
    case VTBIT:
      return convertText(vtproc, VTBIT, v.data, -1, buf);
    case VTINTN:
    case VTTINYINT:
    case VTSMALLINT:
    case VTINT:
      return renderInteger(v, buf);
    case VTREAL:
    case VTFLOAT:
    case VTFLOATN:
      return renderFloat(v, buf);
    default:  // money and datetime; renderSize has ruled out the rest
      if (holdsStoredText(v))
        return convertText(vtproc, VTCHAR, v.data + kSecondsSize, v.datalen - kSecondsSize, buf);
      return convertText(vtproc, sizedType(v.type, v.datalen), v.data, -1, buf);
  }
}

}  // namespace prrow

// The text with its fill is put together in buf2 and copied back. The fill counts bytes
// here, not screen columns, because the callers size both buffers by the width: a fill by
// columns could need more.
void JustifyOutput(std::int16_t type, char* buf1, char* buf2, std::int32_t length) {
  const std::size_t len = std::strlen(buf1);
  const prrow::Align align = prrow::alignOf(static_cast<std::uint16_t>(type));
  const prrow::Fill fill = prrow::fillOf(align, len, length);
  if (fill.before + fill.after == 0) return;
  char* end = prrow::placeFilled(buf2, fill, buf1, len);
  *end = '\0';
  std::memcpy(buf1, buf2, static_cast<std::size_t>(end - buf2) + 1);
}

// Hidden columns print nothing. The work buffer is obtained before anything is written,
// so a value too long for the stack buffer whose heap buffer cannot be had leaves no
// trace on the line.
int PrintRowColumnData(vtprocess* vtproc, std::int16_t col, std::int32_t* width) {
  const vtcolinfor* info = vtproc->vtcolinfo[col];
  if ((info->status & VTCOLHIDDEN) != 0) return 1;
  const vtrowinfor* cell = vtproc->vtrowdata[col];
  const unsigned type = info->coltype;
  std::int32_t w = prrow::columnWidth(info);
  if (type == VTTEXT || type == VTIMAGE) w = GetCellPrLength(info->coltype, cell);

  const prrow::Value v{type, cell != nullptr ? cell->vtdatalen : 0,
                       cell != nullptr ? cell->vtdataptr : nullptr, false};
  prrow::WorkBuffer buf;
  if (!buf.obtain(prrow::renderSize(v))) return 0;

  *width = prrow::wrapCheck(*width, w);
  const std::size_t len = prrow::renderValue(vtproc, v, buf.data());
  prrow::writeCell(type, buf.data(), len, w, prrow::holdsStoredText(v));
  return 1;
}
