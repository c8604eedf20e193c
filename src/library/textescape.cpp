// textescape.cpp: the visible form of control characters and of bytes that are not UTF-8
// (see textescape.h). The escapes are plain ASCII and every byte outside a well-formed
// character is escaped, so a visible form is always valid UTF-8.
#include "textescape.h"

#include <cstring>

#include "textwidth.h"

namespace textescape {

std::size_t escapeOf(const char* s, std::size_t len, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto c = static_cast<unsigned char>(s[len == 2 ? 1 : 0]);
  out[0] = '\\';
  if (len == 2) {
    std::memcpy(out + 1, "u00", 3);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 0xF];
    return 6;
  }
  switch (c) {
    case '\n':
      out[1] = 'n';
      return 2;
    case '\r':
      out[1] = 'r';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    default:
      out[1] = 'x';
      out[2] = kHex[c >> 4];
      out[3] = kHex[c & 0xF];
      return 4;
  }
}

bool hasControls(const char* s, std::size_t n, Keep keep) {
  for (std::size_t i = 0; i < n;) {
    const Unit unit = unitAt(s + i, n - i, keep);
    if (unit.escaped) return true;
    i += unit.size;
  }
  return false;
}

std::size_t visibleSize(const char* s, std::size_t n, Keep keep) {
  std::size_t size = 0;
  forEachVisiblePiece(s, n, keep, [&size](const char*, std::size_t len) { size += len; });
  return size;
}

char* writeVisible(char* dest, const char* s, std::size_t n, Keep keep) {
  forEachVisiblePiece(s, n, keep, [&dest](const char* piece, std::size_t len) {
    std::memcpy(dest, piece, len);
    dest += len;
  });
  return dest;
}

// The pieces end at character boundaries, so their widths add up.
std::size_t visibleWidth(const char* s, std::size_t n, Keep keep) {
  std::size_t columns = 0;
  forEachVisiblePiece(s, n, keep, [&columns](const char* piece, std::size_t len) {
    columns += textwidth::displayWidth(piece, len);
  });
  return columns;
}

}  // namespace textescape
