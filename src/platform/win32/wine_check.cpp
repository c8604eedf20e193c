// wine_check.cpp: checks of the Win32 platform layer that run under wine, where no
// console exists to press Ctrl+C on: the control handler protocol through an injected
// event, pauses, readiness signals and groups over a loopback socket, the line reader on
// a pipe, the shell command, the user name and the process end. A case that must end the
// process runs in a child: this program started again with the case's name.
// Prints one line a case and "N passed, N failed"; exits non-zero on a failure.
#include "wine_check.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "internal.h"
#include "platform.h"
#include <ws2tcpip.h>

namespace {

using Clock = std::chrono::steady_clock;
using check::expect;
using check::runCase;
using check::runChild;
using check::secondsSince;

// ---- Child cases (each ends the process) ---------------------------------------------

// Ctrl+C goes to the newest handler first; one that returns 0 passes it on; a pause in
// progress ends at the Ctrl+C; with no handler the process ends as by Ctrl+C. Exit
// codes 10-16 name the step that went wrong.
int childCtrlHandlers() {
  static std::atomic<int> order{0};
  static std::atomic<int> firstSaw{0}, secondSaw{0};
  if (!platform::init()) return 10;
  auto accepts = +[](std::uint32_t) -> int {
    firstSaw = ++order;
    return 1;
  };
  auto declines = +[](std::uint32_t) -> int {
    secondSaw = ++order;
    return 0;
  };
  platform::setConsoleCtrlHandler(accepts, true);
  platform::setConsoleCtrlHandler(declines, true);
  platform::setConsoleCtrlHandler(declines, true);  // adding again is harmless
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::detail::injectCtrlEvent(CTRL_C_EVENT);
  });
  auto t = Clock::now();
  platform::pauseMs(20000, -1);
  sender.join();
  if (secondsSince(t) > 10.0) return 11;
  for (int i = 0; i < 200 && firstSaw == 0; ++i) platform::sleepMs(10);
  if (secondSaw != 1 || firstSaw != 2) return 12;
  if (!platform::setConsoleCtrlHandler(accepts, false)) return 13;
  if (!platform::setConsoleCtrlHandler(declines, false)) return 14;
  if (platform::setConsoleCtrlHandler(declines, false)) return 15;  // not registered
  platform::detail::injectCtrlEvent(CTRL_C_EVENT);
  platform::sleepMs(10000);
  return 16;
}

int childExit(bool otherThread) {
  std::printf("unflushed");
  if (otherThread) std::thread([] { platform::exitProcess(-1); }).join();
  platform::exitProcess(3);
}

// Reads every line of standard input (a pipe) and prints each in brackets, a NUL byte
// as "\\0".
int childLines() {
  std::string line;
  while (platform::readLine(line) == platform::ReadOutcome::kLine) {
    std::string shown;
    for (char c : line) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    std::printf("[%s]", shown.c_str());
  }
  std::fflush(stdout);
  return 0;
}

// A read blocked on an empty pipe is cut short by wakeReader from another thread.
int childWake() {
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::wakeReader();
  });
  std::string line;
  auto t = Clock::now();
  platform::ReadOutcome r = platform::readLine(line);
  waker.join();
  if (r != platform::ReadOutcome::kInterrupted) return 20;
  if (secondsSince(t) > 5.0) return 21;
  return 0;
}

// Our output before the command's, flushed first; the command's own after it.
int childShell() {
  std::printf("before ");
  int status = platform::runShellCommand("echo child");
  std::printf("after\n");
  std::fflush(stdout);
  return status == 0 ? 0 : 30;
}

// The password's entry on a console (run by scripts/test-win32 on a console of tmux):
// "Password: ", keys read without echo up to Enter, left in typed-password.txt; then a
// line read with the console's echo, which must be back, for "Echoed: ". Ctrl+C during
// the entry ends the process, as no handler is registered.
int childPassword() {
  if (!platform::init()) return 60;
  if (!platform::consoleWrite("Password: ")) return 61;
  if (!platform::consoleRawBegin()) return 62;
  std::string typed;
  for (int c; (c = platform::consoleGetch()) != -1 && c != '\r' && c != '\n';)
    typed += static_cast<char>(c);
  platform::consoleRawEnd();
  platform::consoleWrite("\r\nEchoed: ");
  if (std::FILE* f = std::fopen("typed-password.txt", "wb")) {
    std::fputs(typed.c_str(), f);
    std::fclose(f);
  }
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  char line[64];
  DWORD n = 0;
  if (in == INVALID_HANDLE_VALUE || !ReadFile(in, line, sizeof line, &n, nullptr)) return 63;
  CloseHandle(in);
  return 0;
}

// ---- Sockets ---------------------------------------------------------------------------

// A connected loopback TCP pair, closed with the object.
struct SocketPair {
  SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
  SocketPair() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      closesocket(listener);
      return;
    }
    a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    b = accept(listener, nullptr, nullptr);
    closesocket(listener);
  }
  ~SocketPair() {
    if (a != INVALID_SOCKET) closesocket(a);
    if (b != INVALID_SOCKET) closesocket(b);
  }
  bool ok() const { return a != INVALID_SOCKET && b != INVALID_SOCKET; }
};

bool readyWithin(int fd, int ms) {
  return platform::waitForDescriptor(fd, ms) == platform::WaitResult::kReady;
}

void drain(SOCKET s) {
  char buf[256];
  while (platform::detail::selectSocket(s, true, false, 0) > 0 && recv(s, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string which = argv[1];
    if (which == "ctrl") return childCtrlHandlers();
    if (which == "exit") return childExit(false);
    if (which == "exit-thread") return childExit(true);
    if (which == "lines") return childLines();
    if (which == "wake") return childWake();
    if (which == "shell") return childShell();
    if (which == "password") return childPassword();
    const int code = check::fileChild(which);
    return code >= 0 ? code : 99;
  }
  if (!platform::init()) {
    std::printf("FAIL  init\n");
    return 1;
  }

  runCase("CtrlHandlers.NewestFirstThenDefaultAction", [] {
    std::string out;
    DWORD code = runChild("ctrl", "", out);
    expect(code == 0xC000013A, ("exit code " + std::to_string(code)).c_str());
  });

  runCase("ExitProcess.FlushesStdoutAndKeepsLowByte", [] {
    std::string out;
    expect(runChild("exit", "", out) == 3 && out == "unflushed", "main thread, status 3");
    out.clear();
    expect(runChild("exit-thread", "", out) == 255 && out == "unflushed", "other thread, -1");
  });

  runCase("PauseMs.EndsEarlyOnSignalElseTimesOut", [] {
    platform::ReadySignal s;
    expect(s.valid(), "signal made");
    auto t = Clock::now();
    platform::pauseMs(300, s.fd());
    expect(secondsSince(t) >= 0.25, "an unraised signal does not end the pause");
    s.raise();
    t = Clock::now();
    platform::pauseMs(20000, s.fd());
    expect(secondsSince(t) < 5.0, "a raised signal ends the pause");
    s.clear();
    expect(!readyWithin(s.fd(), 50), "cleared: not ready");
  });

  runCase("ReadyGroup.SocketAndSignalLevelTriggered", [] {
    SocketPair pair;
    expect(pair.ok(), "loopback pair");
    if (!pair.ok()) return;
    platform::ReadySignal s;
    platform::ReadyGroup g;
    expect(g.valid() && g.add(static_cast<int>(pair.a)) && g.add(s.fd()), "group made");
    expect(!g.add(s.fd()), "a member is added once");
    expect(!readyWithin(g.fd(), 100), "nothing ready: times out");
    s.raise();
    expect(readyWithin(g.fd(), 1000), "signal member raised: ready");
    expect(readyWithin(g.fd(), 0), "still ready until cleared");
    s.clear();
    expect(!readyWithin(g.fd(), 50), "cleared: not ready");
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      send(pair.b, "x", 1, 0);
    });
    auto t = Clock::now();
    platform::pauseMs(20000, g.fd());
    writer.join();
    expect(secondsSince(t) < 5.0, "data on the socket ends a pause on the group");
    expect(readyWithin(g.fd(), 0), "unread data: still ready");
    drain(pair.a);
    expect(!readyWithin(g.fd(), 50), "data read: not ready");
    expect(g.watchWrites(static_cast<int>(pair.a), true), "watch writes");
    expect(readyWithin(g.fd(), 1000), "writable socket watched for writes: ready");
    expect(g.watchWrites(static_cast<int>(pair.a), false), "stop watching writes");
    expect(!readyWithin(g.fd(), 50), "writes no longer watched: not ready");
    send(pair.b, "y", 1, 0);
    expect(readyWithin(g.fd(), 1000), "new data after re-watching: ready");
  });

  runCase("WaitForDescriptor.SocketReadWriteAndShutdown", [] {
    SocketPair pair;
    expect(pair.ok(), "loopback pair");
    if (!pair.ok()) return;
    const int fd = static_cast<int>(pair.a);
    expect(platform::waitForDescriptor(fd, 1000, platform::WaitFor::kWrite) ==
               platform::WaitResult::kReady,
           "writable");
    expect(platform::waitForDescriptor(fd, 100, platform::WaitFor::kRead) ==
               platform::WaitResult::kTimedOut,
           "nothing to read: times out");
    platform::shutdownSocket(static_cast<int>(pair.b));
    expect(readyWithin(fd, 1000), "peer shut down: readable (end of stream)");
    char c;
    expect(recv(pair.a, &c, 1, 0) == 0, "end of stream after shutdown");
  });

  runCase("LineReader.PipeLinesAndWake", [] {
    std::string out;
    DWORD code = runChild("lines", "one\r\ntwo\n\nlast without end", out);
    expect(code == 0 && out == "[one][two][][last without end]", out.c_str());
    out.clear();
    using namespace std::string_literals;
    code = runChild("lines",
                    "\xEF\xBB\xBF"
                    "first\nnul\0dropped\nafter\n"s,
                    out);
    expect(code == 0 && out == "[first][nul\\0][after]",
           "a byte-order mark dropped, a line cut after its NUL: " + out);
    out.clear();
    code = runChild("wake", "", out, true);
    expect(code == 0, ("wake-up of a blocked read: child code " + std::to_string(code)).c_str());
  });

  runCase("RunShellCommand.StatusAndOrder", [] {
    std::string out;
    expect(runChild("shell", "", out) == 0 && out == "before child\r\nafter\r\n", out.c_str());
    expect(platform::runShellCommand("exit 7") == 7, "exit 7 gives 7");
    expect(platform::runShellCommand("exit 0") == 0, "exit 0 gives 0");
    expect(platform::runShellCommand(nullptr) == -1, "no command: -1");
  });

  runCase("LoggedOnUser.NameAndTooSmall", [] {
    char buf[64];
    expect(platform::loggedOnUser(buf, sizeof buf) && buf[0] != '\0', "a name");
    const std::size_t len = std::strlen(buf);
    char small[64] = "zzz";
    expect(!platform::loggedOnUser(small, len) && small[0] == '\0', "no room for the NUL");
    expect(platform::loggedOnUser(small, len + 1), "exactly enough room");
  });

  check::fileCases();
  return check::summary();
}
