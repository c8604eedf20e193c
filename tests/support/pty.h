// pty.h: test support for driving a program through a pseudo-terminal, as a user at a
// terminal would: start it with the terminal as its controlling terminal, wait for text
// on the screen with a deadline, type bytes and Ctrl+C, wait for its end, and read the
// terminal's mode afterwards. Failures report the screen with escapes visible.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qtest {

class PtySession {
 public:
  PtySession() = default;
  ~PtySession();  // kills the child if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts `program` (default: the quarn binary of this build) with `args` and the
  // current environment plus `env` (TERM=dumb unless `env` says otherwise). The
  // terminal passes output through unchanged (no "\n" to "\r\n"), so the screen holds
  // exactly the bytes the program wrote, plus the terminal's echo of typed lines (and
  // "^C" for Ctrl+C); Ctrl+C does not flush the terminal's queues.
  // Returns false when the terminal or the child cannot be made.
  bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& program = QUARN_BINARY);

  // Waits until `text` appears on the screen after the point the last successful expect
  // reached, then moves that point past it. Fails after `seconds`, logging the screen.
  ::testing::AssertionResult expect(const std::string& text, double seconds = 10);

  // Types `bytes` on the terminal. While the terminal cannot take more, what the program
  // writes meanwhile is collected, so that a long input cannot block on its own echo.
  void send(const std::string& bytes);
  // Types Ctrl+C: the terminal sends SIGINT to the program's process group.
  void sendCtrlC() { send("\x03"); }
  // Gives the terminal a new size: the program's process group gets SIGWINCH.
  void resize(int rows, int cols);

  // Waits until the program's main thread is blocked in poll, where its line read waits
  // for input (Linux: read from /proc). For runs without prompts, which give nothing
  // else to wait for. Fails after `seconds`.
  ::testing::AssertionResult waitUntilWaiting(double seconds = 10);

  // Collects output for `seconds` (or until the child ends).
  void pump(double seconds);

  // Waits until the child ends. Fails after `seconds` (the child is then killed).
  ::testing::AssertionResult waitExit(double seconds = 10);
  // After waitExit: 0..255 for a normal end, 128 + signal number when killed.
  int status() const { return status_; }
  bool exited() const { return exited_; }
  pid_t pid() const { return pid_; }

  // Everything the program put on the screen so far, and the part not yet matched.
  const std::string& screen() const { return screen_; }
  std::string rest() const { return screen_.substr(mark_); }
  // Moves the expect point to the end of what has arrived so far.
  void skipToEnd() { mark_ = screen_.size(); }

  // Whether the terminal echoes typed characters now (also after the child ended).
  bool echoOn() const;
  // The terminal's whole mode now (also after the child ended); false when unknown.
  bool terminalMode(termios& mode) const;

  // `s` with control characters and non-ASCII bytes shown as escapes.
  static std::string visible(const std::string& s);

 private:
  bool readSome(int timeoutMs);  // appends what arrives; false on nothing
  bool reap(bool block);

  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal outlives the child
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string screen_;
  std::size_t mark_ = 0;
};

}  // namespace qtest
