// textcols.h: an independent count of screen columns for the tests, so that a test of
// display widths does not measure with the code it checks. Decodes UTF-8 by its own
// rules and knows the widths of the characters the tests use; anything that is not
// valid UTF-8 counts one column per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qtest {

// One step through a text: the bytes of the character at a position and its columns.
struct CharStep {
  std::size_t len;    // 0: no valid UTF-8 character starts there
  std::size_t width;  // its screen columns (0 when len is 0)
};

// Wide: CJK, Hangul, fullwidth forms and the emoji blocks the tests use; zero: combining
// diacritical marks, zero-width space and joiners, combining marks for symbols.
inline std::size_t codePointColumns(std::uint32_t cp) {
  const auto in = [cp](std::uint32_t lo, std::uint32_t hi) { return cp >= lo && cp <= hi; };
  if (in(0x0300, 0x036F) || in(0x200B, 0x200F) || in(0x20D0, 0x20FF)) return 0;
  if (in(0x1100, 0x115F) || in(0x2E80, 0x303E) || in(0x3041, 0x33FF) || in(0x3400, 0x4DBF) ||
      in(0x4E00, 0x9FFF) || in(0xAC00, 0xD7A3) || in(0xFF01, 0xFF60) || in(0x1F300, 0x1F64F) ||
      in(0x1F900, 0x1F9FF))
    return 2;
  return 1;
}

inline CharStep charAt(const std::string& s, std::size_t i) {
  const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {1, 1};
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return {0, 0};
  std::uint32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {len, codePointColumns(cp)};
}

// Screen columns of s: per character when all of s is valid UTF-8, else its byte count.
inline std::size_t screenColumns(const std::string& s) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < s.size();) {
    const CharStep step = charAt(s, i);
    if (step.len == 0) return s.size();
    columns += step.width;
    i += step.len;
  }
  return columns;
}

}  // namespace qtest
