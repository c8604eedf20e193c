// handlers.cpp: the library's callbacks (session subsystem). err_handler prints the
// library's own errors and raises signalFlag when the connection is missing or dead;
// msg_handler prints the server's messages, headed and wrapped at 70 columns; both filter
// by the -m level. notify_handler prints each notification on a line of its own. All
// print through standard output; on a terminal their texts are shown with control
// characters escaped, line ends apart.
#include <cstdio>
#include <cstring>

#include "session.h"
#include "settings.h"
#include "textescape.h"
#include "textwidth.h"
#include "usa_strs.h"

namespace {

constexpr std::size_t kWrapWidth = 70;

// A message of this level or above tells that its statement failed.
constexpr std::int16_t kFailedLevel = 11;

bool isExcludedMessage(std::int32_t msgno) { return msgno == 5701 || msgno == 5703; }

// Write n bytes of message text, escaped on a terminal (its line ends stay).
void writeText(const char* text, std::size_t n) {
  if (!escapeControls) {
    std::fwrite(text, 1, n, stdout);
    return;
  }
  textescape::forEachVisiblePiece(
      text, n, textescape::Keep::kLineEnd,
      [](const char* piece, std::size_t size) { std::fwrite(piece, 1, size, stdout); });
}

// Print `format` with `text` written as writeText does in place of its "%s" (a format
// without one prints as it is). Requires: no other conversion and no "%%" in format.
void printWithText(const char* format, const char* text) {
  const char* at = std::strstr(format, "%s");
  if (at == nullptr) {
    std::fputs(format, stdout);
    return;
  }
  std::fwrite(format, 1, static_cast<std::size_t>(at - format), stdout);
  writeText(text, std::strlen(text));
  std::fputs(at + 2, stdout);
}

// Prints `text` in lines of at most 70 bytes. A piece that would split a word is cut
// after its last blank (a blank in its first place does not count); a word longer than a
// line is split at 70, or before the valid UTF-8 character that byte 70 lies in. Trailing
// blanks of a piece are dropped (a piece of only blanks prints as one blank) and blanks
// at the start of the next piece are skipped. Each printed line is escaped on its own,
// so escapes never move a break.
void printWrapped(const char* text) {
  const std::size_t length = std::strlen(text);
  char result[kWrapWidth + 1];
  std::size_t m = 0;
  while (m < length) {
    std::size_t have = length - m < kWrapWidth ? length - m : kWrapWidth;
    std::memcpy(result, text + m, have);
    std::memset(result + have, ' ', kWrapWidth - have);
    std::size_t piece = kWrapWidth;
    if (m + kWrapWidth < length && text[m + kWrapWidth] != ' ') {
      std::size_t k = kWrapWidth;
      while (k > 0 && result[k - 1] != ' ') --k;
      // k is one past the last blank; a blank only at position 0 is no break point.
      if (k >= 2) piece = k;
      if (piece == kWrapWidth) piece = textwidth::characterStart(text, length, m + piece) - m;
    }
    m += piece;
    while (piece > 1 && result[piece - 1] == ' ') --piece;
    writeText(result, piece);
    std::fputc('\n', stdout);
    while (m < length && text[m] == ' ') ++m;
  }
}

}  // namespace

// Library errors. With no connection or a dead one, the text is printed (when the level
// passes) whatever its number, and signalFlag is raised so the running loops stop. On a
// live connection, VTE_STMTFAIL (10007) and VTE_CANCELLED (10022) print no library line
// (the server's own messages have said why), and an operating-system error adds its own
// line. Returns 2.
int err_handler(vtprocess* proc, std::int16_t severity, std::int16_t vterr, std::int16_t oserr,
                const char* vterrstr, const char* oserrstr) {
  noteStatementFailed();
  const bool levelPasses = severity >= minErrLevel;
  if (proc == nullptr || vtdead(proc) != 0) {
    if (vterrstr != nullptr && levelPasses) printWithText(usaStr(US_VT_ERROR), vterrstr);
    signalFlag = 1;
    return 2;
  }
  if (vterr != VTE_STMTFAIL && vterr != VTE_CANCELLED && vterrstr != nullptr && levelPasses) {
    printWithText(usaStr(US_VT_ERROR), vterrstr);
  }
  // An operating-system number without its text prints no line rather than garbage.
  if (oserr != -1 && levelPasses && oserrstr != nullptr) {
    printWithText(usaStr(US_OS_ERROR), oserrstr);
  }
  return 2;
}

// Notifications, one line each, their channel and payload written as writeText does
// (escaped on a terminal, line ends apart). Returns 0.
int notify_handler(vtprocess*, const char* channel, const char* payload, std::int32_t pid) {
  const bool withPayload = payload[0] != '\0';
  const char* const texts[] = {channel, payload};
  const std::size_t count = withPayload ? 2 : 1;
  std::size_t next = 0;
  // The format holds "%s" for each text and "%ld" for the process.
  for (const char* p = usaStr(withPayload ? US_NOTIFY_PAYLOAD : US_NOTIFY); *p != '\0';) {
    if (std::strncmp(p, "%s", 2) == 0 && next < count) {
      writeText(texts[next], std::strlen(texts[next]));
      ++next;
      p += 2;
    } else if (std::strncmp(p, "%ld", 3) == 0) {
      std::printf("%ld", static_cast<long>(pid));
      p += 3;
    } else {
      std::fputc(*p++, stdout);
    }
  }
  return 0;
}

// Server messages. 5701 and 5703 are never shown. The header needs a positive number
// and a level above 0 (without -m) or at least the -m level; the text only needs the
// level to pass. Returns 0.
int msg_handler(vtprocess*, std::int32_t msgno, std::int16_t msgstate, std::int16_t severity,
                const char* msgtext) {
  if (severity >= kFailedLevel) noteStatementFailed();
  if (isExcludedMessage(msgno)) return 0;
  const bool headerLevel = mOptionSet == 0 ? severity > 0 : severity >= minErrLevel;
  if (msgno > 0 && headerLevel) {
    std::printf(usaStr(US_MSG_HEADER), static_cast<long>(msgno), static_cast<int>(severity),
                static_cast<int>(msgstate));
  }
  if (msgtext != nullptr && severity >= minErrLevel) printWrapped(msgtext);
  return 0;
}
