// textwidth.h: how many screen columns a text takes. Valid UTF-8 is measured character
// by character (East Asian wide and fullwidth 2, combining and zero-width 0, the rest
// 1, by utf8proc's character widths); any other text counts one column per byte. Shared
// by the library's read-ahead sizing and the result formatting. Pure: no state, no
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textwidth {

namespace detail {
// Whether all bytes of a word are printable ASCII: none has its high bit set, none is
// below 0x20 (adding 0x60 would leave the high bit clear) and none is DEL (adding 1 would
// set it). With every byte below 0x80 the additions carry into no neighbour.
template <typename Word>
constexpr bool plainWord(Word w) {
  constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
  constexpr Word kHigh = kOnes * 0x80;
  return ((w | (w + kOnes) | ~(w + kOnes * 0x60)) & kHigh) == 0;
}
template <typename Word>
Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
}  // namespace detail

// True when every byte of s[0..n) is printable ASCII (0x20..0x7E): the text takes n
// columns and holds nothing to escape. The per-cell fast path: eight bytes at a time,
// the last word overlapping the one before it.
inline bool isPlainAscii(const char* s, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      if (!detail::plainWord(detail::load<std::uint64_t>(s + i))) return false;
    }
    return detail::plainWord(detail::load<std::uint64_t>(s + n - 8));
  }
  if (n >= 4) {
    return detail::plainWord(detail::load<std::uint32_t>(s)) &&
           detail::plainWord(detail::load<std::uint32_t>(s + n - 4));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The length of the well-formed UTF-8 character that begins s[0..n): 1 to 4, or 0 when
// the bytes there are no such character (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a truncated sequence). Requires: n > 0.
std::size_t characterLength(const unsigned char* s, std::size_t n);

// True when all of s[0..n) is well-formed UTF-8.
bool isValidUtf8(const char* s, std::size_t n);

// The screen columns of s[0..n): the sum of its characters' widths when it is valid
// UTF-8 (never more than n), otherwise n.
std::size_t displayWidth(const char* s, std::size_t n);

// The offset of the valid UTF-8 character that byte `pos` of s[0..n) lies in; `pos`
// itself when that byte begins a character or belongs to none. Requires: pos < n.
std::size_t characterStart(const char* s, std::size_t n, std::size_t pos);

}  // namespace textwidth
