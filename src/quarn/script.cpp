// script.cpp: what changes when the session reads a script rather than a terminal (an
// -i file, or a standard input that is no terminal): the name batch lines carry into
// error messages, and the warning on standard error about a last batch that was never
// sent. Part of the session; reads the command buffer and the settings.
#include <cstdio>
#include <cstring>

#include "cmdbuf.h"
#include "platform.h"
#include "session.h"
#include "settings.h"
#include "usa_strs.h"

namespace {

// Whether `line` holds anything but blanks and comments; `inComment` carries a block
// comment over line ends.
bool holdsStatementText(const char* line, bool& inComment) {
  for (const char* p = line; *p != '\0';) {
    if (inComment) {
      const char* end = std::strstr(p, "*/");
      if (end == nullptr) return false;
      inComment = false;
      p = end + 2;
    } else if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      return false;  // the rest of the line is a comment
    } else if (p[0] == '/' && p[1] == '*') {
      inComment = true;
      p += 2;
    } else {
      return true;
    }
  }
  return false;
}

// Whether every line of the batch is blank or a comment.
bool batchIsOnlyComments() {
  bool inComment = false;
  for (std::size_t i = 0, n = cmdbufLines(); i < n; ++i)
    if (holdsStatementText(cmdbufLine(i), inComment)) return false;
  return true;
}

}  // namespace

bool inputIsScript() {
  static const bool script = inputFileName[0] != '\0' || !platform::streamIsTerminal(stdin);
  return script;
}

const char* inputOriginName() {
  if (!inputIsScript()) return nullptr;
  return inputFileName[0] != '\0' ? inputFileName : "<stdin>";
}

int warnUnsentBatch() {
  if (batchRefused() && inputIsScript()) {
    // The refusal was said at its line; the lines after it were never going to be sent.
    flushOutput();
    std::fputs(usaStr(US_END_NUL_DISCARDED), stderr);
    return 1;
  }
  if (afterExec != 0 || cmdbufLines() == 0 || !inputIsScript() || batchIsOnlyComments()) return 0;
  flushOutput();
  const std::size_t lines = cmdbufLines();
  if (lines == 1) {
    std::fprintf(stderr, usaStr(US_END_ONE_LINE), cmdTerm);
  } else {
    std::fprintf(stderr, usaStr(US_END_N_LINES), static_cast<unsigned long>(lines), cmdTerm);
  }
  return 1;
}
