// pg_messages.cpp: SQLSTATE -> message number and severity -> level for the PostgreSQL
// backend, and libpq's texts on lines of their own (rules in pg_messages.h). Depends on
// nothing but the standard library.
#include "pg/pg_messages.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::int32_t kDigitsBase = 100000;    // SQLSTATEs made of digits only
constexpr std::int32_t kLetteredBase = 200000;  // SQLSTATEs holding a letter
constexpr int kStateLength = 5;

// Value of one SQLSTATE character in base 36; `letter` is set for A-Z / a-z.
int pgStateDigit(char c, bool& letter) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') {
    letter = true;
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'z') {
    letter = true;
    return c - 'a' + 10;
  }
  return 0;
}

}  // namespace

// Both values are built in one pass, because a letter may turn up only at the last character; the
// unused one is dropped. "23505" gives 123505; "42P01" gives 6844177 in base 36, so 7044177. Five
// base-36 digits stay below 60466176, well inside 32 bits.
std::int32_t pgMessageNumber(const char* sqlstate) {
  if (sqlstate == nullptr || std::strlen(sqlstate) < kStateLength) return kDigitsBase;
  bool letter = false;
  std::int32_t base36 = 0;
  std::int32_t decimal = 0;
  for (int i = 0; i < kStateLength; ++i) {
    int d = pgStateDigit(sqlstate[i], letter);
    base36 = base36 * 36 + d;
    decimal = decimal * 10 + (d < 10 ? d : 0);
  }
  return letter ? kLetteredBase + base36 : kDigitsBase + decimal;
}

int pgMessageLevel(const char* severity, int fallback) {
  if (severity == nullptr) return fallback;
  struct Level {
    const char* word;
    int level;
  };
  static constexpr Level kLevels[] = {
      {"ERROR", 16}, {"FATAL", 20}, {"PANIC", 21}, {"WARNING", 10},
      {"NOTICE", 0}, {"INFO", 0},   {"LOG", 0},
  };
  for (const Level& l : kLevels)
    if (std::strcmp(severity, l.word) == 0) return l.level;
  // A prefix match, so DEBUG1 to DEBUG5 are covered as well as the bare word.
  if (std::strncmp(severity, "DEBUG", 5) == 0) return 0;
  return fallback;
}

std::int32_t pgBytePosition(std::string_view text, const char* position, bool utf8) {
  // strtol would accept leading blanks, a sign or a leading zero, so the first character must be 1
  // to 9.
  if (position == nullptr || *position < '1' || *position > '9') return -1;
  char* end = nullptr;
  const long chars = std::strtol(position, &end, 10);
  if (*end != '\0' || chars < 1) return -1;
  long seen = 0;  // characters before byte i
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) start no character. In "é=1", position 2 skips byte 1
    // and gives offset 2.
    const bool starts = !utf8 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (!starts) continue;
    if (++seen == chars) return static_cast<std::int32_t>(i);
  }
  // For "ab", position 3 gives 2 and position 4 gives -1; in an empty text, position 1 gives 0.
  return seen + 1 == chars ? static_cast<std::int32_t>(text.size()) : -1;
}

std::string pgOneLine(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = (*p == '\n' || *p == '\t' || *p == '\r') ? ' ' : *p;
    // Checking what was already written, not the input, drops leading blanks and leaves at most
    // one at the end.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string pgMessageLines(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  std::string message;
  // Empty messages add nothing, so blank lines in the input leave no empty lines in the output.
  const auto flush = [&out, &message] {
    const std::string line = pgOneLine(message.c_str());
    if (line.empty()) return;
    if (!out.empty()) out.push_back('\n');
    out += line;
  };
  for (const char* p = text; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    if (end == nullptr) end = p + std::strlen(p);
    if (*p != '\t' && *p != ' ') {
      flush();
      message.clear();
    }
    // The blank replaces the line end, so words of joined lines stay apart; pgOneLine removes any
    // surplus.
    message.append(p, end).push_back(' ');
    p = *end == '\n' ? end + 1 : end;
  }
  // No further line follows to trigger the flush of the last message.
  flush();
  return out;
}
