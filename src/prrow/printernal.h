// printernal.h: helpers shared by the files of the result formatting: runs of blanks and
// line characters, the wrap rule, the fill rule and alignment by type, per-call work
// buffers and value rendering. Not for use outside src/prrow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "props.h"
#include "prrow.h"

namespace prrow {

// Write n blanks (nothing for n <= 0), in pieces of a fixed run.
void writeBlanks(std::int64_t n);

// Write the string s n times.
void writeRepeated(const char* s, std::int64_t n);

// The wrap rule, written only here: a column of print width w at line position p fits
// when p + w + 1 <= vtColWidth and ends at p + w + 1; otherwise it begins a new line,
// whose "\n\t" counts 8 positions, and ends at w + 9. onBreak() runs before a new line
// is begun and writes what the caller's line needs. Returns the position after the column.
template <typename OnBreak>
inline std::int32_t wrapStep(std::int32_t p, std::int32_t w, OnBreak onBreak) {
  if (std::int64_t{p} + w + 1 > vtColWidth) {
    onBreak();
    return w + 9;
  }
  return p + w + 1;
}

// The wrap check before a column of print width w at line position p: writes "\n\t"
// when the column goes on a new line. Returns the position after the column.
inline std::int32_t wrapCheck(std::int32_t p, std::int32_t w) {
  return wrapStep(p, w, [] { ffwrite("\n\t", 2); });
}

enum class Align { kLeft, kRight };

// Alignment of a value shorter than its width: numbers, bits, money and dates right,
// everything else (characters, binary, text, image, undistinguished codes) left.
Align alignOf(unsigned type);

// The fill rule, written only here: a text taking `columns` screen columns (shownColumns)
// in a width of w gets w - columns blanks, before it when aligned right and after it when
// aligned left. A text w wide or wider gets none and is never cut. A printable ASCII text
// takes as many columns as it has bytes.
struct Fill {
  std::size_t before;  // blanks before the text
  std::size_t after;   // blanks after it
};
inline Fill fillOf(Align align, std::size_t columns, std::int32_t w) {
  const std::size_t n =
      w > 0 && static_cast<std::size_t>(w) > columns ? static_cast<std::size_t>(w) - columns : 0;
  return align == Align::kRight ? Fill{n, 0} : Fill{0, n};
}

// How data text is shown: as it is, or in its visible form (textescape.h, every control
// character escaped) when escapeControls is set. shownColumns is the screen width of what
// writeShown writes (textwidth.h): per character for valid UTF-8, per byte otherwise.
std::size_t shownColumns(const char* text, std::size_t len);
void writeShown(const char* text, std::size_t len);

// Place `len` bytes of text as they are with its fill at dest (fill.before + len +
// fill.after bytes, no terminator); returns the end. One side's fill is always empty and
// is skipped.
inline char* placeFilled(char* dest, const Fill& fill, const char* text, std::size_t len) {
  if (fill.before != 0) std::memset(dest, ' ', fill.before);
  dest += fill.before;
  std::memcpy(dest, text, len);
  dest += len;
  if (fill.after != 0) std::memset(dest, ' ', fill.after);
  return dest + fill.after;
}

// Write `len` bytes of text as shown (writeShown) with its fill.
void writeFilled(const Fill& fill, const char* text, std::size_t len);

// Write the column separator, then the text as shown, filled to width w as `type`
// aligns it. `fromData` marks text taken from the data in a type that otherwise renders
// as printable ASCII (a datetime's stored text): it is measured and shown as such text is.
void writeCell(unsigned type, const char* text, std::size_t len, std::int32_t w,
               bool fromData = false);

// The column print width of descriptor `col` (hidden or not).
inline std::int32_t columnWidth(const vtcolinfor* col) {
  return GetColumnPrLength(col->coltype, col->colnamelen, col->collength);
}

// A work buffer obtained for one call: on the stack up to kStackSize bytes, else from
// quarnPrOps.alloc; released when it goes out of scope.
class WorkBuffer {
 public:
  static constexpr std::size_t kStackSize = 350;
  WorkBuffer() = default;
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() { std::free(heap_); }
  // Make room for n bytes; false when they cannot be had.
  bool obtain(std::size_t n) {
    if (n <= kStackSize) return true;
    heap_ = static_cast<char*>(quarnPrOps.alloc(n));
    return heap_ != nullptr;
  }
  char* data() { return heap_ != nullptr ? heap_ : stack_; }

 private:
  char stack_[kStackSize];
  char* heap_ = nullptr;
};

// One value to render: its type code, data length and bytes. A length of 0 is NULL when
// there is no data (a null `data`, or a text value descriptor with a null textptr) and an
// empty value otherwise. For text and image values `data` is the cell's text value
// descriptor.
struct Value {
  unsigned type;
  std::int32_t datalen;
  const unsigned char* data;
  bool compute;  // a compute value: text and image have no rendering
};

// True when v is a datetime or smalldatetime cell that holds the stored text of a value
// its form cannot hold exactly (vt.h): that text is v's rendering.
bool holdsStoredText(const Value& v);

// Bytes the rendering of v needs in its buffer, terminator included (at least 1).
std::size_t renderSize(const Value& v);

// Render v into buf (renderSize(v) bytes): "NULL" for a NULL value, the table's text
// otherwise ("" for an empty character value, "0x" for an empty binary one), "" when its
// type or length has no rendering. Returns the text's length
// up to its first NUL.
std::size_t renderValue(vtprocess* vtproc, const Value& v, char* buf);

}  // namespace prrow
