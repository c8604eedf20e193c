// textescape.h: the visible form of control characters, so that text from a database
// cannot move the cursor, clear the screen or retitle the window of the terminal it is
// shown on. Shared by the result formatting, the message printing and data exports to
// standard output; each caller decides whether its output goes to a terminal. Pure: no
// state, no allocation.
#pragma once

#include <cstddef>

namespace textescape {

// The control characters left as they are; every other one is escaped.
enum class Keep {
  kNone,           // values and names: tabs and line ends too are escaped
  kLineEnd,        // messages: "\n" stays a line break
  kTabAndLineEnd,  // data lines: "\t" and "\n" stay
};

// The control character at s[0..n): 1 for a byte below 0x20 or DEL (0x7F), 2 for a C1
// control U+0080..U+009F in UTF-8 (0xC2 0x80..0x9F), 0 for anything else and for the
// characters `keep` leaves alone. Requires: n > 0.
inline std::size_t controlAt(const char* s, std::size_t n, Keep keep) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x20) {
    if (c == '\n' && keep != Keep::kNone) return 0;
    if (c == '\t' && keep == Keep::kTabAndLineEnd) return 0;
    return 1;
  }
  if (c == 0x7F) return 1;
  if (c == 0xC2 && n > 1) {
    const auto d = static_cast<unsigned char>(s[1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}

constexpr std::size_t kMaxEscape = 6;  // "\u009f"

// The escape of the control character of `len` bytes (controlAt's answer) at s, written
// at out (kMaxEscape bytes, no terminator): "\n", "\r" and "\t" by name, other bytes as
// "\xHH", C1 controls as "\u00HH", in lower-case hex. Returns its length.
std::size_t escapeOf(const char* s, std::size_t len, char* out);

// Calls emit(const char* piece, std::size_t size) with the visible form of s[0..n), in
// order: the runs between control characters as they are, and each escape on its own.
// Nothing is emitted for an empty text.
template <typename Emit>
void forEachVisiblePiece(const char* s, std::size_t n, Keep keep, Emit emit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = controlAt(s + i, n - i, keep);
    if (len == 0) {
      ++i;
      continue;
    }
    if (i > start) emit(s + start, i - start);
    char escape[kMaxEscape];
    emit(static_cast<const char*>(escape), escapeOf(s + i, len, escape));
    i += len;
    start = i;
  }
  if (n > start) emit(s + start, n - start);
}

// True when s[0..n) holds a control character that `keep` does not leave alone.
bool hasControls(const char* s, std::size_t n, Keep keep);

// Bytes of the visible form of s[0..n): at most 4 per byte of s.
std::size_t visibleSize(const char* s, std::size_t n, Keep keep);

// Write the visible form of s[0..n) at dest (visibleSize bytes, no terminator); returns
// the end.
char* writeVisible(char* dest, const char* s, std::size_t n, Keep keep);

// Screen columns of the visible form of s[0..n) by textwidth.h's rules: per character
// when s is valid UTF-8 (each escape then adds its length), otherwise one per byte.
std::size_t visibleWidth(const char* s, std::size_t n, Keep keep);

}  // namespace textescape
