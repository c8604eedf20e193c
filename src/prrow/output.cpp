// output.cpp: the one output funnel of the result formatting. Everything goes to the
// buffered standard output stream, written in runs rather than character by character
// through the platform layer's fast stream write; when standard output is not a terminal
// it gets a large buffer, and when it is one data text is shown with its control
// characters escaped.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "printernal.h"
#include "textescape.h"
#include "textwidth.h"

namespace {
constexpr std::size_t kOutputBufferSize = 256 * 1024;
char outputBuffer[kOutputBufferSize];
}  // namespace

void ffputs(const char* string) { platform::streamWrite(stdout, string, std::strlen(string)); }

void ffwrite(const char* data, std::size_t n) { platform::streamWrite(stdout, data, n); }

// A terminal keeps its line buffering so that output appears as it is printed; files
// and pipes get a buffer large enough that a result set costs few system calls.
void quarnOutputInit() {
  escapeControls = platform::streamIsTerminal(stdout);
  if (!escapeControls) {
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  }
}

void quarnOutputRedirected() { escapeControls = platform::streamIsTerminal(stdout); }

void quarnOutputFirstScreen() {
  if (!escapeControls) std::fflush(stdout);
}

bool quarnOutputFailed() { return std::ferror(stdout) != 0; }

namespace prrow {

namespace {
constexpr std::size_t kRun = 256;

// A run of one character, to write fills in a few calls.
struct Run {
  char text[kRun];
};
constexpr Run makeRun(char c) {
  Run run{};
  for (char& ch : run.text) ch = c;
  return run;
}
constexpr Run blankRun = makeRun(' ');
}  // namespace

void writeBlanks(std::int64_t n) {
  while (n > 0) {
    const std::size_t piece =
        n < static_cast<std::int64_t>(kRun) ? static_cast<std::size_t>(n) : kRun;
    ffwrite(blankRun.text, piece);
    n -= static_cast<std::int64_t>(piece);
  }
}

std::size_t shownColumns(const char* text, std::size_t len) {
  if (textwidth::isPlainAscii(text, len)) return len;
  if (!escapeControls) return textwidth::displayWidth(text, len);
  return textescape::visibleWidth(text, len, textescape::Keep::kNone);
}

// The visible form goes out piece by piece, so no value needs a buffer for it.
void writeShown(const char* text, std::size_t len) {
  if (!escapeControls) return ffwrite(text, len);
  textescape::forEachVisiblePiece(text, len, textescape::Keep::kNone, ffwrite);
}

// A one-character string (the usual underline) is written in runs; longer strings once
// per repetition; an empty one writes nothing.
void writeRepeated(const char* s, std::int64_t n) {
  const std::size_t len = std::strlen(s);
  if (len == 0 || n <= 0) return;
  if (len > 1) {
    for (std::int64_t i = 0; i < n; ++i) ffwrite(s, len);
    return;
  }
  if (s[0] == ' ') return writeBlanks(n);
  const Run run = makeRun(s[0]);
  while (n > 0) {
    const std::size_t piece =
        n < static_cast<std::int64_t>(kRun) ? static_cast<std::size_t>(n) : kRun;
    ffwrite(run.text, piece);
    n -= static_cast<std::int64_t>(piece);
  }
}

}  // namespace prrow
