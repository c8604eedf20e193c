// lineedit.cpp: the line editor at a terminal, on libedit. libedit edits and draws the
// line and its prompt; everything around it is ours: the characters come through our
// read hook, which also waits on the reader's wake-up (so Ctrl+C cuts a read short) and
// on the signal thread's notices (window size, stop); bracketed pastes are bound to our
// own function; the history is kept in a file of ours (history.cpp). libedit installs no
// signal handler: the platform's signal thread stays the only one.
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "internal.h"
#include "platform.h"
#include "posix/historyfile.h"
#include "posix/widetext.h"

namespace platform {
namespace {

constexpr wchar_t kPasteBegin[] = L"\033[200~";  // what the terminal sends before a paste
constexpr wchar_t kPasteEndTail[] = L"[201~";    // ... and after it, behind an ESC
constexpr char kPasteModeOn[] = "\033[?2004h";
constexpr char kPasteModeOff[] = "\033[?2004l";
constexpr std::size_t kInputBlock = 4096;

// Writes `text` straight to the terminal on standard output. Async-signal-safe.
void writeTerminal(const char* text) {
  std::size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
}

// What the reading thread shares with the signal thread. Every field is read and written
// under `mutex`; the reading thread holds it only for short steps, never while it waits.
struct TerminalState {
  std::mutex mutex;
  bool reading = false;        // the reading thread is inside el_wgets
  termios userMode{};          // the terminal's mode before the read, which it restores
  termios editMode{};          // the editing mode, saved when editorRestoreTerminal ran
  bool restored = false;       // editorRestoreTerminal put userMode back during the read
  bool pasteModeOn = false;    // the terminal was asked for bracketed pastes
  bool stopPending = false;    // SIGTSTP came during the read
  bool resizePending = false;  // SIGWINCH came during the read
  int notice[2] = {-1, -1};    // self-pipe: readable when something is pending
};
TerminalState terminal;

// The editor. Used by the reading thread only.
struct Editor {
  EditLine* el = nullptr;
  HistoryW* history = nullptr;
  locale_t locale = static_cast<locale_t>(0);  // LC_CTYPE while libedit runs; 0: the C one
  std::wstring prompt;                         // drawn before each line
  bool bracketedPaste = false;                 // ask the terminal to bracket pastes
  bool pasting = false;                        // the last read ended at a line end inside a paste
  std::wstring pasteCarry;     // characters of the paste read ahead, for the next line
  bool interrupted = false;    // the read hook saw the reader's wake-up
  std::string input;           // bytes from the terminal, not yet taken as characters
  std::size_t inputAt = 0;     // first byte of `input` not yet taken
  bool inputEnded = false;     // the terminal reported its end (or an error)
  std::string historyPath;     // "" for no history file
  std::string lastEntry;       // the newest history entry
  bool historyWarned = false;  // a failed write to the history file was reported
};
Editor editor;

// Makes `locale` the calling thread's character locale for the scope's length.
class LocaleScope {
 public:
  explicit LocaleScope(locale_t locale)
      : saved_(locale != static_cast<locale_t>(0) ? uselocale(locale) : static_cast<locale_t>(0)) {}
  ~LocaleScope() {
    if (saved_ != static_cast<locale_t>(0)) uselocale(saved_);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  locale_t saved_;
};

// A UTF-8 character locale for libedit's display of characters: the user's when it is
// UTF-8 already, else C.UTF-8; 0 when neither can be had (the C locale stays).
locale_t editorLocale() {
  locale_t mine = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (mine != static_cast<locale_t>(0) && std::strcmp(nl_langinfo_l(CODESET, mine), "UTF-8") == 0)
    return mine;
  if (mine != static_cast<locale_t>(0)) freelocale(mine);
  return newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
}

// A terminal the editor can drive: TERM names one, and not the dumb terminal (which has
// no cursor movement, and which editors such as Emacs set for the programs they run).
bool drivableTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void drainNotices() {
  char buf[64];
  while (terminal.notice[0] >= 0 && read(terminal.notice[0], buf, sizeof buf) > 0) {
  }
}

// ---- Reading characters ---------------------------------------------------------------

// Moves the next character of the input into `out`. Returns false when the input holds
// no whole character.
bool takeCharacter(wchar_t& out) {
  Editor& e = editor;
  if (e.inputAt == e.input.size()) return false;
  std::string_view rest(e.input.data() + e.inputAt, e.input.size() - e.inputAt);
  std::size_t used = detail::decodeChar(rest, !e.inputEnded, out);
  if (used == 0) return false;
  e.inputAt += used;
  return true;
}

// One read from the terminal into the input. Returns false at its end or on an error.
bool fillInput() {
  Editor& e = editor;
  if (e.inputAt == e.input.size()) {
    e.input.clear();
    e.inputAt = 0;
  }
  char block[kInputBlock];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n > 0) {
      e.input.append(block, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The stop request during a read: the user's mode back and bracketed paste off, the stop
// itself (by SIGTSTP's own disposition), then the editing mode again and the line drawn
// anew where the shell left the cursor.
void stopDuringRead(EditLine* el) {
  termios editMode{};
  tcgetattr(STDIN_FILENO, &editMode);
  {
    std::lock_guard<std::mutex> lock(terminal.mutex);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal.userMode);
    if (terminal.pasteModeOn) writeTerminal(kPasteModeOff);
  }
  detail::raiseWithDisposition(SIGTSTP);  // returns when the process is continued
  {
    std::lock_guard<std::mutex> lock(terminal.mutex);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &editMode);
    if (terminal.pasteModeOn) writeTerminal(kPasteModeOn);
  }
  el_set(el, EL_REFRESH);
}

void actOnNotices(EditLine* el) {
  drainNotices();
  bool stop = false, resize = false;
  {
    std::lock_guard<std::mutex> lock(terminal.mutex);
    std::swap(stop, terminal.stopPending);
    std::swap(resize, terminal.resizePending);
  }
  if (resize) el_resize(el);
  if (stop) stopDuringRead(el);
}

// libedit's character source. Waits on the terminal, the reader's wake-up and the signal
// thread's notices at once; a wake-up wins over input that keeps arriving. Returns 1 with
// a character, 0 at the terminal's end, -1 when the read is cut short.
int readCharacter(EditLine* el, wchar_t* out) {
  Editor& e = editor;
  for (;;) {
    if (takeCharacter(*out)) return 1;
    if (e.inputEnded) return 0;
    pollfd p[3] = {{STDIN_FILENO, POLLIN, 0},
                   {detail::readerWakeFd(), POLLIN, 0},
                   {terminal.notice[0], POLLIN, 0}};
    int n = poll(p, 3, -1);
    if (n < 0) {
      if (errno != EINTR) e.inputEnded = true;
      continue;
    }
    if ((p[1].revents & POLLIN) != 0) {
      clearWake();
      e.interrupted = true;
      errno = EINTR;
      return -1;
    }
    if ((p[2].revents & POLLIN) != 0) {
      actOnNotices(el);
      continue;
    }
    if (p[0].revents != 0 && !fillInput()) e.inputEnded = true;
  }
}

// ---- Bracketed paste ------------------------------------------------------------------

// The next character of a paste: one read ahead first, else the next from the terminal.
bool pasteCharacter(EditLine* el, wchar_t& c) {
  Editor& e = editor;
  if (!e.pasteCarry.empty()) {
    c = e.pasteCarry.front();
    e.pasteCarry.erase(0, 1);
    return true;
  }
  return el_wgetc(el, &c) == 1;
}

void insertText(EditLine* el, const std::wstring& text) {
  if (!text.empty()) el_winsertstr(el, text.c_str());
}

// Bound to the paste's opening sequence. Takes the pasted characters as text (no key in
// a paste is an editing command) up to the first line end, which then enters the line as
// Enter would; the next read comes back here behind its own prompt, until the closing
// sequence leaves whatever follows the last line end in the edit buffer. "\r\n" is one
// line end.
unsigned char pasteBegin(EditLine* el, int) {
  Editor& e = editor;
  e.pasting = true;
  std::wstring text;
  for (;;) {
    wchar_t c = 0;
    if (!pasteCharacter(el, c)) {
      insertText(el, text);
      e.pasting = false;
      return CC_EOF;  // cut short, or the terminal's end: the read ends
    }
    if (c == L'\r' || c == L'\n') {
      wchar_t next = 0;
      if (c == L'\r' && pasteCharacter(el, next) && next != L'\n') e.pasteCarry.push_back(next);
      insertText(el, text);
      el_wpush(el, L"\r");  // Enter, as typed
      return CC_REFRESH;
    }
    if (c == L'\033') {
      std::wstring seen;
      bool closing = true;
      for (const wchar_t* want = kPasteEndTail; *want != L'\0' && closing; ++want) {
        wchar_t d = 0;
        closing = pasteCharacter(el, d) && d == *want;
        if (d != 0) seen.push_back(d);
      }
      if (closing) {
        insertText(el, text);
        e.pasting = false;
        return CC_REFRESH;
      }
      text.push_back(c);
      text += seen;
      continue;
    }
    text.push_back(c);
  }
}

// Bound to the closing sequence, for one that arrives outside a paste (after a Ctrl+C).
unsigned char pasteEnd(EditLine*, int) {
  editor.pasting = false;
  return CC_NORM;
}

// ---- History --------------------------------------------------------------------------

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Keeps an entered line in the history, in memory and in the file at once. A line with
// a NUL byte is not kept: the session refuses it, and the editor's history would cut it.
void remember(const std::string& line) {
  Editor& e = editor;
  if (blank(line) || line == e.lastEntry || line.find('\0') != std::string::npos) return;
  HistEventW ev;
  history_w(e.history, &ev, H_ENTER, detail::widen(line).c_str());
  e.lastEntry = line;
  if (e.historyPath.empty() || detail::historyAppend(e.historyPath, line)) return;
  if (!e.historyWarned) {
    e.historyWarned = true;
    std::fprintf(stderr, "quarn: cannot write the history file %s: %s\n", e.historyPath.c_str(),
                 std::strerror(errno));
  }
}

// A history file that cannot be used is refused with one message, and the session goes
// on without one: nothing is read from it or written to it.
void loadHistory() {
  Editor& e = editor;
  e.historyPath = historyFilePath();
  if (e.historyPath.empty()) return;
  const detail::HistoryLoad load = detail::historyLoad(e.historyPath);
  if (!load.refusal.empty()) {
    std::fprintf(stderr, "quarn: history file %s: %s; no history is kept\n", e.historyPath.c_str(),
                 load.refusal.c_str());
    e.historyPath.clear();
    return;
  }
  HistEventW ev;
  try {
    for (const std::string& entry : load.entries) {
      history_w(e.history, &ev, H_ENTER, detail::widen(entry).c_str());
      e.lastEntry = entry;
    }
  } catch (const std::bad_alloc&) {
    // The entries taken so far stay; the file is still written.
  }
}

// ---- Setting up -----------------------------------------------------------------------

wchar_t* promptText(EditLine*) { return editor.prompt.data(); }

// The modes outside a read stay the user's own: libedit's forced settings for them are
// dropped. While editing, output flushing on Ctrl+C follows the user's setting too.
void keepUserModes(EditLine* el, const termios& mode) {
  el_set(el, EL_SETTY, "-x", "icrnl", "inlcr", "igncr", "opost", "onlcr", "onlret", "isig",
         "icanon", "echo", "echoe", "echoctl", "iexten", "noflsh", "echonl", "extproc", "flusho",
         nullptr);
  el_set(el, EL_SETTY, "-d", (mode.c_lflag & NOFLSH) != 0 ? "+noflsh" : "-noflsh", nullptr);
}

void bindKeys(EditLine* el) {
  el_set(el, EL_BIND, "^I", "ed-insert", nullptr);  // a tab is text, there is no completion
  el_wset(el, EL_ADDFN, L"quarn-paste-begin", L"Take a bracketed paste", pasteBegin);
  el_wset(el, EL_ADDFN, L"quarn-paste-end", L"End a bracketed paste", pasteEnd);
  el_wset(el, EL_BIND, kPasteBegin, L"quarn-paste-begin", nullptr);
  el_wset(el, EL_BIND, L"\033[201~", L"quarn-paste-end", nullptr);
}

// Starts libedit on standard input and output. Returns false (nothing changed) when it
// cannot be started.
bool startEditor() {
  Editor& e = editor;
  if (!drivableTerminal()) return false;
  termios original{};
  if (tcgetattr(STDIN_FILENO, &original) != 0) return false;
  if (pipe2(terminal.notice, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  e.locale = editorLocale();
  LocaleScope scope(e.locale);
  e.el = el_init("quarn", stdin, stdout, stderr);
  if (e.el == nullptr) return false;
  el_set(e.el, EL_SIGNAL, 0);
  el_set(e.el, EL_EDITOR, "emacs");
  el_wset(e.el, EL_PROMPT, promptText);
  el_wset(e.el, EL_GETCFN, readCharacter);
  e.history = history_winit();
  HistEventW ev;
  history_w(e.history, &ev, H_SETSIZE, static_cast<int>(detail::kHistoryMax));
  el_wset(e.el, EL_HIST, history_w, e.history);
  keepUserModes(e.el, original);
  el_source(e.el, nullptr);  // the user's ~/.editrc, when there is one
  bindKeys(e.el);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &original);  // starting libedit changed the mode
  e.bracketedPaste = true;
  loadHistory();
  return true;
}

void beginRead() {
  std::lock_guard<std::mutex> lock(terminal.mutex);
  tcgetattr(STDIN_FILENO, &terminal.userMode);
  terminal.reading = true;
  terminal.restored = false;
  if (editor.bracketedPaste && !terminal.pasteModeOn) {
    writeTerminal(kPasteModeOn);
    terminal.pasteModeOn = true;
  }
}

// Bracketed paste stays on between the lines of one paste. A stop that came as the read
// ended is carried out now, with the terminal in the user's mode.
void endRead() {
  bool stop = false;
  {
    std::lock_guard<std::mutex> lock(terminal.mutex);
    terminal.reading = false;
    std::swap(stop, terminal.stopPending);
    terminal.resizePending = false;
    if (terminal.pasteModeOn && (!editor.pasting || stop)) {
      writeTerminal(kPasteModeOff);
      terminal.pasteModeOn = false;
    }
  }
  drainNotices();
  if (stop) detail::raiseWithDisposition(SIGTSTP);
}

}  // namespace

bool lineEditorActive() { return detail::editorReads(); }

void setLinePrompt(const char* text) { editor.prompt = detail::widen(text != nullptr ? text : ""); }

namespace detail {

bool editorReads() {
  static int decided = -1;  // the reading thread's alone
  if (decided < 0) decided = interactiveTerminal() && startEditor() ? 1 : 0;
  return decided == 1;
}

ReadOutcome editorReadLine(std::string& line) {
  Editor& e = editor;
  LocaleScope scope(e.locale);
  if (e.pasting) el_wpush(e.el, kPasteBegin);  // the paste goes on behind this prompt
  e.interrupted = false;
  beginRead();
  int count = 0;
  const wchar_t* text = el_wgets(e.el, &count);
  endRead();
  if (e.interrupted) {
    e.pasting = false;
    e.pasteCarry.clear();
    return ReadOutcome::kInterrupted;
  }
  if (text == nullptr || count <= 0) return ReadOutcome::kEnd;
  std::size_t length = static_cast<std::size_t>(count);
  if (text[length - 1] == L'\n') --length;
  line = narrow(std::wstring_view(text, length));
  remember(line);
  return ReadOutcome::kLine;
}

void editorEchoInterrupt() {
  std::lock_guard<std::mutex> lock(terminal.mutex);
  const termios& mode = terminal.userMode;
  if (!terminal.reading || (mode.c_lflag & ECHO) == 0 || (mode.c_lflag & ECHOCTL) == 0) return;
  const auto key = static_cast<unsigned char>(mode.c_cc[VINTR]);
  const char echo[] = {'^', static_cast<char>(key == 0x7f ? '?' : key ^ 0x40), '\0'};
  writeTerminal(echo);
}

void editorRestoreTerminal() {
  std::lock_guard<std::mutex> lock(terminal.mutex);
  if (terminal.reading && !terminal.restored) {
    tcgetattr(STDIN_FILENO, &terminal.editMode);
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.userMode);
    terminal.restored = true;
  }
  if (terminal.pasteModeOn) {
    writeTerminal(kPasteModeOff);
    terminal.pasteModeOn = false;
  }
}

void editorReenterTerminal() {
  std::lock_guard<std::mutex> lock(terminal.mutex);
  if (!terminal.reading || !terminal.restored) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminal.editMode);
  terminal.restored = false;
  if (editor.bracketedPaste) {
    writeTerminal(kPasteModeOn);
    terminal.pasteModeOn = true;
  }
}

bool editorTakeSignal(int sig) {
  std::lock_guard<std::mutex> lock(terminal.mutex);
  if (!terminal.reading) {
    if (sig == SIGTSTP && terminal.pasteModeOn) {  // stopped between the lines of a paste
      writeTerminal(kPasteModeOff);
      terminal.pasteModeOn = false;
    }
    return false;
  }
  (sig == SIGTSTP ? terminal.stopPending : terminal.resizePending) = true;
  const char c = 1;
  [[maybe_unused]] ssize_t n = write(terminal.notice[1], &c, 1);
  return true;
}

}  // namespace detail
}  // namespace platform
