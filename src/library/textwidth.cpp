// textwidth.cpp: screen columns of texts (see textwidth.h). Decodes UTF-8 itself, strictly
// (the well-formed byte sequences of Unicode's table 3-7), and takes the width of each
// character from utf8proc. Knows no engine API and no output.
#include "textwidth.h"

#include <cstdint>

#include <utf8proc.h>

namespace textwidth {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the well-formed character of `len` bytes at s.
std::int32_t decode(const unsigned char* s, std::size_t len) {
  switch (len) {
    case 1:
      return s[0];
    case 2:
      return ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3:
      return ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    default:
      return ((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
  }
}

// Columns of one character. ASCII and the C1 controls count 1 (utf8proc gives control
// characters 0), so a text of ASCII bytes takes as many columns as it has bytes.
std::size_t charWidth(std::int32_t cp) {
  if (cp < 0xA0) return 1;
  const int w = utf8proc_charwidth(cp);
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

}  // namespace

// The second byte's range depends on the lead byte; the rest are plain continuations.
std::size_t characterLength(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (!isContinuation(s[i])) return 0;
  }
  return len;
}

bool isValidUtf8(const char* s, std::size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = characterLength(u + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// One pass: the widths are summed while the text is checked, and the byte count is
// the answer as soon as it turns out not to be UTF-8.
std::size_t displayWidth(const char* s, std::size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  std::size_t columns = 0;
  for (std::size_t i = 0; i < n;) {
    if (u[i] < 0x80) {
      ++columns;
      ++i;
      continue;
    }
    const std::size_t len = characterLength(u + i, n - i);
    if (len == 0) return n;
    columns += charWidth(decode(u + i, len));
    i += len;
  }
  return columns;
}

// A character is at most 4 bytes, so its start is at most 3 bytes back.
std::size_t characterStart(const char* s, std::size_t n, std::size_t pos) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  if (!isContinuation(u[pos])) return pos;
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t start = pos - back;
    if (isContinuation(u[start])) continue;
    return characterLength(u + start, n - start) > back ? start : pos;
  }
  return pos;
}

}  // namespace textwidth
