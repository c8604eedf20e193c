// console.cpp: direct output to the controlling terminal and unechoed key input from
// it, bypassing standard input and output. The terminal's mode is saved when raw input
// begins and put back at its end, or by the signal thread when Ctrl+C ends the process.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// The controlling terminal, opened once on first use; -1 when there is none.
int ttyFd() {
  static const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd;
}

termios savedMode;                   // the mode before consoleRawBegin
std::atomic<bool> rawActive{false};  // savedMode must be restored

}  // namespace

namespace detail {

void consoleRestoreIfRaw() {
  if (rawActive.exchange(false)) tcsetattr(ttyFd(), TCSADRAIN, &savedMode);
}

}  // namespace detail

bool consoleWrite(const char* text) {
  int fd = ttyFd();
  if (fd < 0 || text == nullptr) return false;
  std::size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Echo and line editing off; ISIG stays on so that Ctrl+C still raises SIGINT.
bool consoleRawBegin() {
  int fd = ttyFd();
  if (fd < 0 || rawActive.load()) return false;
  if (tcgetattr(fd, &savedMode) != 0) return false;
  termios raw = savedMode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  rawActive.store(true);
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
    rawActive.store(false);
    return false;
  }
  return true;
}

int consoleGetch() {
  int fd = ttyFd();
  if (fd < 0) return -1;
  unsigned char c = 0;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void consoleRawEnd() { detail::consoleRestoreIfRaw(); }

bool interactiveTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
