// pg_messages.cpp: SQLSTATE -> message number and severity -> level for the PostgreSQL
// backend (rules in pg_messages.h). Depends on nothing but the standard library.
#include "pg/pg_messages.h"

#include <cstring>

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
  if (std::strncmp(severity, "DEBUG", 5) == 0) return 0;
  return fallback;
}
