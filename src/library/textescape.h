// textescape.h: the visible form of control characters and of bytes that are not UTF-8,
// so that text from a database cannot move the cursor, clear the screen or retitle the
// window of the terminal it is shown on (a lone 0x9B is the 8-bit form of the byte that
// starts a terminal's control sequence). Shared by the result formatting, the message
// printing and data exports to standard output; each caller decides whether its output
// goes to a terminal. Pure: no state, no allocation.
#pragma once

#include <cstddef>

#include "textwidth.h"

namespace textescape {

// The control characters left as they are; every other one is escaped.
enum class Keep {
  kNone,           // values and names: tabs and line ends too are escaped
  kLineEnd,        // messages: "\n" stays a line break
  kTabAndLineEnd,  // data lines: "\t" and "\n" stay
};

// What begins s[0..n): `size` bytes, shown as they are or, when `escaped`, as one escape.
struct Unit {
  std::size_t size;
  bool escaped;
};

// The unit at s[0..n): an ASCII byte (escaped when below 0x20 or DEL, but for the
// characters `keep` leaves alone); a well-formed UTF-8 character, as it is but for a C1
// control U+0080..U+009F (0xC2 0x80..0x9F), which is escaped; or a byte that begins no
// well-formed character (a stray continuation byte such as 0x9B, an overlong form, a
// surrogate, a truncated sequence), escaped alone. Requires: n > 0.
inline Unit unitAt(const char* s, std::size_t n, Keep keep) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    if (c >= 0x20) return {1, c == 0x7F};
    if (c == '\n' && keep != Keep::kNone) return {1, false};
    if (c == '\t' && keep == Keep::kTabAndLineEnd) return {1, false};
    return {1, true};
  }
  const std::size_t len = textwidth::characterLength(reinterpret_cast<const unsigned char*>(s), n);
  if (len == 0) return {1, true};
  return {len, c == 0xC2 && static_cast<unsigned char>(s[1]) <= 0x9F};
}

constexpr std::size_t kMaxEscape = 6;  // "\u009f"

// The escape of the escaped unit of `len` bytes (unitAt's answer) at s, written at out
// (kMaxEscape bytes, no terminator): "\n", "\r" and "\t" by name, other bytes as "\xHH",
// C1 controls as "\u00HH", in lower-case hex. Returns its length.
std::size_t escapeOf(const char* s, std::size_t len, char* out);

// Calls emit(const char* piece, std::size_t size) with the visible form of s[0..n), in
// order: the runs between escaped units as they are, and each escape on its own. Nothing
// is emitted for an empty text.
template <typename Emit>
void forEachVisiblePiece(const char* s, std::size_t n, Keep keep, Emit emit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n;) {
    const Unit unit = unitAt(s + i, n - i, keep);
    if (!unit.escaped) {
      i += unit.size;
      continue;
    }
    if (i > start) emit(s + start, i - start);
    char escape[kMaxEscape];
    emit(static_cast<const char*>(escape), escapeOf(s + i, unit.size, escape));
    i += unit.size;
    start = i;
  }
  if (n > start) emit(s + start, n - start);
}

// True when s[0..n) holds a unit that is escaped with `keep`.
bool hasControls(const char* s, std::size_t n, Keep keep);

// Bytes of the visible form of s[0..n): at most 4 per byte of s.
std::size_t visibleSize(const char* s, std::size_t n, Keep keep);

// Write the visible form of s[0..n) at dest (visibleSize bytes, no terminator); returns
// the end.
char* writeVisible(char* dest, const char* s, std::size_t n, Keep keep);

// Screen columns of the visible form of s[0..n), which is always valid UTF-8: its
// characters' widths by textwidth.h's rules, each escape its length.
std::size_t visibleWidth(const char* s, std::size_t n, Keep keep);

}  // namespace textescape
