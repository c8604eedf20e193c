// cmdloop.cpp: the command loop (session subsystem): the numbered prompt, the line
// read that Ctrl+C can cut short, the classification of each line and the action for
// it: end, shell escape, editor, script, reset, terminator or a line of SQL. A line that
// the batch so far leaves inside a string, a quoted name, a comment, a function body or
// the data of a COPY ... FROM STDIN joins the batch unclassified.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "cmdbuf.h"
#include "lineread.h"
#include "platform.h"
#include "session.h"
#include "settings.h"

namespace {

// Whether the line begins with the first n characters of `word`, ignoring case (as the
// C locale does: ASCII letters only). Requires: `word` has at least n characters.
bool begins(const std::string& line, const char* word, std::size_t n) {
  if (line.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(line[i]);
    const auto b = static_cast<unsigned char>(word[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// One step of the standard tokenizer: skips the delimiters at `from` (when null, where
// the previous step stopped, kept in *save), ends the token that follows with a NUL and
// keeps in *save where to go on. Returns the token, or null when only delimiters remain.
char* cutToken(char* from, const char* delims, char** save) {
  char* s = from != nullptr ? from : *save;
  s += std::strspn(s, delims);
  if (*s == '\0') {
    *save = s;
    return nullptr;
  }
  char* end = s + std::strcspn(s, delims);
  if (*end != '\0') *end++ = '\0';
  *save = end;
  return s;
}

// Whether `c` can continue a name: an ASCII letter or digit, '_', '$', or any byte of a
// multi-byte character. A command word followed by one is the start of an identifier.
bool continuesName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

// Whether the line holds `word` (ignoring case) and nothing after it but blanks.
bool wholeLineWord(const std::string& line, const char* word, std::size_t n) {
  return begins(line, word, n) && line.find_first_not_of(" \t", n) == std::string::npos;
}

// Whether the line is the command quit or exit: the word alone, the word and a blank or a
// tab (and anything after it), or the word and a ';' (and blanks), as other consoles take
// it. Any other line that begins with the word ("exit(", "quit:") is SQL.
bool endCommand(const std::string& line) {
  if (!begins(line, "quit", 4) && !begins(line, "exit", 4)) return false;
  if (line.size() == 4 || line[4] == ' ' || line[4] == '\t') return true;
  return line[4] == ';' && line.find_first_not_of(" \t", 5) == std::string::npos;
}

}  // namespace

// The kind of the line, by the first matching test in a fixed order. A command word
// counts only where SQL cannot go on with it: "quit_date,", "exit(" and "goods_count" are
// SQL lines, "RESET ROLE;" is SQL because reset and ed are commands only as the whole
// line. The terminator may be followed by a digit ("go5" repeats). The line alone decides
// its kind; a line inside quoted text is SQL whatever its kind (see handleLine).
LineKind classifyLine(const std::string& line) {
  const auto next = [&line](std::size_t n) {
    return n < line.size() ? static_cast<unsigned char>(line[n]) : 0;
  };
  if (endCommand(line)) return LineKind::kEnd;
  if (begins(line, "!!", 2)) return LineKind::kShell;
  if (wholeLineWord(line, "ed", 2)) return LineKind::kEdit;
  if (begins(line, ":r", 2)) return LineKind::kReadScript;
  if (wholeLineWord(line, "reset", 5)) return LineKind::kReset;
  if (begins(line, cmdTerm, cmdTermLen)) {
    // A terminator that ends in a name character ("go") must not be the start of a name.
    const unsigned char after = next(cmdTermLen);
    const bool wordLike =
        cmdTermLen > 0 && continuesName(static_cast<unsigned char>(cmdTerm[cmdTermLen - 1]));
    if (!wordLike || (after >= '0' && after <= '9') || !continuesName(after))
      return LineKind::kTerminator;
  }
  return LineKind::kSql;
}

namespace {

// The number of the line just read in the input, for its origin in the batch; 0 for the
// empty line that a Ctrl+C reset leaves, which was never read.
unsigned long inputLineNo = 0;

// A line of SQL joins both copies of the batch.
void addSqlLine() {
  startNewBatchIfExecuted();
  appendBatchLine(inputLineNo != 0 ? inputOriginName() : nullptr, inputLineNo);
  if (signalFlag) {
    // Ctrl+C came while the line was being handled: drop the library's text, keep ours.
    // The one place the copies part; `ed` rebuilds the library's from ours, and reset
    // or the next batch empties both.
    vtfreebuf(vtproc);
    promptNo = 2;
    signalFlag = 0;
  }
}

// Whether the batch being typed ends inside a string literal, a quoted identifier, a
// dollar-quoted body or a block comment that has not closed, or inside the data of a
// COPY ... FROM STDIN: the next line then goes on with that text or is one of the data
// lines (up to the line "\."), whatever it holds, a command word or the terminator
// included. The library knows, as its scanner reads the batch by the server's own rules.
// Ctrl+C still discards such a batch.
bool inQuotedText() {
  return afterExec == 0 && vtproc != nullptr && vttextend(vtproc) != VTTEXTPLAIN;
}

void handleLine() {
  // A line of SQL joins the batch wherever the batch ends, so the scanner is asked only
  // about a line that would be a command; it then reads on from where it stood.
  const LineKind kind = classifyLine(cmdbuf);
  if (kind == LineKind::kSql || inQuotedText()) {
    addSqlLine();
    return;
  }
  switch (kind) {
    case LineKind::kEnd:
      vtexit();
      quarnExit(0);
      break;
    case LineKind::kShell:
      shellEscape(cmdbuf.c_str() + 2);
      --promptNo;
      break;
    case LineKind::kEdit:
      afterExec = 0;
      writeEditFile();
      readEditFile();
      writeCmds();
      break;
    case LineKind::kReadScript:
      startNewBatchIfExecuted();
      getFileName();
      readInFile();
      promptNo = static_cast<std::uint16_t>(cmdbufCnt + 1);
      break;
    case LineKind::kReset:
      cmdbuf.clear();
      discardBatch();
      promptNo = 1;
      break;
    case LineKind::kTerminator:
      if (!discardRefusedBatch()) executeBatch();
      break;
    case LineKind::kSql:
      addSqlLine();
      break;
  }
}

// The reset a Ctrl+C asked for while the main thread read a line (interrupt.cpp), carried
// out here, on the main thread, which alone changes the batch and the prompt number.
void resetOnInterrupt() {
  cmdbuf.clear();
  promptNo = 1;
  discardBatch();
}

}  // namespace

LineReadOps lineReadOps{platform::readLine};

// Reads the next line into cmdbuf under the interrupt protocol: the line goes into a
// local string, and its outcome is examined under resetMutex, together with any reset
// that the same Ctrl+C asked for. A line that a reset comes with was complete before
// the Ctrl+C took effect: it belongs to the discarded batch and is dropped. Returns
// kEnd at the real end of input; kLine when cmdbuf holds the line read, kResetLine
// when it holds the empty line that a reset leaves. `lineNo` counts the input's lines,
// a line dropped here included, so later lines keep their numbers.
ReadResult readCommandLine(unsigned long& lineNo) {
  for (;;) {
    std::string line;
    getting = 1;
    platform::ReadOutcome outcome = lineReadOps.readLine(line);
    std::lock_guard<std::mutex> lock(resetMutex);
    const bool reset = ResetFlag != 0;
    ResetFlag = 0;
    getting = 0;
    if (reset) resetOnInterrupt();
    switch (outcome) {
      case platform::ReadOutcome::kLine:
        ++lineNo;
        if (reset) {
          platform::clearWake();
          return ReadResult::kResetLine;
        }
        cmdbuf = std::move(line);
        return ReadResult::kLine;
      case platform::ReadOutcome::kEnd:
        return reset ? ReadResult::kResetLine : ReadResult::kEnd;
      case platform::ReadOutcome::kInterrupted:
        if (reset) return ReadResult::kResetLine;
        break;  // a stale wake-up without a reset: read again
    }
  }
}

namespace {

// The numbered prompt before a line is read. At a terminal with line editing the line
// editor draws it (and redraws it as the line is edited), so it is handed over instead of
// printed; with -n it is empty there.
void showPrompt() {
  if (platform::lineEditorActive()) {
    char text[16] = "";
    if (prompt) std::snprintf(text, sizeof text, "%d> ", promptNo);
    platform::setLinePrompt(text);
  } else if (prompt) {
    std::printf("%d> ", promptNo);
  }
  if (prompt) ++promptNo;
}

}  // namespace

void endPromptLine() {
  if (prompt && platform::interactiveTerminal()) std::fputs("\n", stdout);
}

// The main loop: prompt, read, classify, act. Ends the process at the end of input
// (after vtexit; status 0, or 1 under -b when a batch from a script was left unsent) or
// through the commands and failures that end it.
void commandLoop() {
  unsigned long lineNo = 0;
  for (;;) {
    showPrompt();
    // Output waits in its buffer while the next line is already read ahead (a script): a
    // flush per line would cost a write per prompt.
    if (!platform::lineReadAhead()) flushOutput();
    ReadResult got = readCommandLine(lineNo);
    if (got == ReadResult::kEnd) {
      endPromptLine();
      const int unsent = warnUnsentBatch();
      vtexit();
      quarnExit(unsent != 0 && stopOnFailure != 0 ? 1 : 0);
    }
    inputLineNo = got == ReadResult::kLine ? lineNo : 0;
    if (cmdbuf.find('\0') != std::string::npos) {
      // A NUL byte would cut the line short in the stored text and in the library's
      // command text, and the batch without the line is not what was written: the line
      // is not taken and its batch is never sent.
      refuseBatchForLine(inputOriginName(), lineNo);
      continue;
    }
    handleLine();
  }
}

// Sets readFile to the word after the command word of the line in cmdbuf: the second
// word (split at blanks and tabs, then at blanks, tabs and line ends), else the first
// word of the text from the line's third character on. Cuts a copy of the line as the
// standard tokenizer would cut the line itself. A word longer than readFile can hold
// is refused: readFile is then empty.
void getFileName() {
  std::string work = cmdbuf;
  char* save = nullptr;
  const char* word = nullptr;
  if (cutToken(work.data(), " \t", &save) != nullptr) word = cutToken(nullptr, " \t\r\n", &save);
  if (word == nullptr && work.size() >= 2) {
    char* rest = nullptr;
    word = cutToken(work.data() + 2, " \t", &rest);
  }
  readFile[0] = '\0';
  if (word != nullptr && std::strlen(word) < sizeof readFile) {
    std::strcpy(readFile, word);
  }
}
