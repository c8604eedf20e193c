// startup.cpp: the program's start-up, from the library callbacks to the first
// prompt, the password entry, the library version check and quarnExit, the one way
// the process ends (session subsystem).
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "prrow.h"
#include "session.h"
#include "settings.h"
#include "usa_strs.h"

namespace {

constexpr const char* kDefaultHost = "PC Client";
constexpr const char* kDefaultServer = ".";
constexpr const char* kDefaultTerm = "go";
constexpr const char* kDefaultEditor = "PEV";
constexpr std::size_t kPasswordMax = kPasswordSize - 1;

[[noreturn]] void fail(UsaStr first, UsaStr second) {
  std::fputs(usaStr(first), stdout);
  std::fputs(usaStr(second), stdout);
  quarnExit(-1);
}

// Overwrite a secret so the compiler cannot drop the stores.
void wipe(char* buf, std::size_t size) {
  volatile char* p = buf;
  for (std::size_t i = 0; i < size; ++i) p[i] = '\0';
}

void fillLogin(vtloginrec* login) {
  if (userName[0] != '\0') {
    vtsetlname(login, userName, VTSETUSER);
  } else {
    getNetuser();
    vtsetlname(login, netName, VTSETUSER);
  }
  if (!psswd) {
    passwordPrompt();
    getPassword();
    vtsetlname(login, password, VTSETPWD);
    wipe(password, sizeof password);
  }
}

void fillDefaults() {
  if (server[0] == '\0') std::strcpy(server, kDefaultServer);
  if (cmdTerm[0] == '\0') std::strcpy(cmdTerm, kDefaultTerm);
  cmdTermLen = static_cast<std::uint16_t>(std::strlen(cmdTerm));
  const char* editor = std::getenv("EDITOR");
  editorName = editor != nullptr ? editor : kDefaultEditor;
}

}  // namespace

// Start-up in its fixed order, then the command loop. Every failure prints its
// messages through standard output and ends with -1.
void quarnMain(int argc, char** argv) {
  if (!platform::init()) {
    std::fputs(usaStr(US_SIGNAL_STARTUP), stdout);
    platform::exitProcess(-1);
  }
  quarnOutputInit();
  vterrhandle(err_handler);
  vtmsghandle(msg_handler);
  vtnotifyhandle(notify_handler);

  const char* version = vtinit();
  if (version == nullptr) fail(US_LOAD_ERR_1, US_LOAD_ERR_2);
  if (CheckVTVersion(version) == 0) fail(US_VERSION_OLD_1, US_VERSION_OLD_2);

  // The login record given to vtopen; the process ends in quarnMain, so it lives as
  // long as it is needed.
  vtloginrec* login = vtlogin();
  if (login == nullptr) quarnExit(-1);
  vtsetlname(login, kDefaultHost, VTSETHOST);
  if (scanOptions(argc, argv, login) == 0) quarnExit(-1);
  fillLogin(login);
  fillDefaults();

  if (outputFileName[0] != '\0') {
    if (!platform::redirectStandardOutput(outputFileName)) {
      std::printf(usaStr(US_NO_OUTPUT_FILE), outputFileName);
      std::fputs(usaStr(US_NO_SUCH_FILE), stdout);
      quarnExit(-1);
    }
  }

  vtsetlogintime(2);
  vtsettime(timeout);
  vtproc = vtopen(login, pserver);
  if (vtproc == nullptr) quarnExit(-1);

  if (!platform::setConsoleCtrlHandler(signalHandler, true)) {
    std::fputs(usaStr(US_SIGNAL_STARTUP), stdout);
    quarnExit(-1);
  }
  if (initCmdbuf() == 0) quarnExit(-1);

  if (inputFileName[0] != '\0') {
    if (!platform::redirectStandardInput(inputFileName)) {
      std::printf(usaStr(US_NO_INPUT_FILE), inputFileName);
      std::fputs(usaStr(US_NO_SUCH_FILE), stdout);
      quarnExit(-1);
    }
    platform::resetReader();
  }

  promptNo = 1;
  commandLoop();
}

namespace {
// The reason of the first failed flush of standard output, 0 while none has failed. A
// later flush of a stream already in error may fail without saying why again.
std::atomic<int> outputErrno{0};
}  // namespace

void flushOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int expected = 0;
    outputErrno.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
}

int checkOutput() {
  static std::atomic<bool> reported{false};
  flushOutput();
  if (!std::ferror(stdout)) return 1;
  const int error = outputErrno.load();
  if (!reported.exchange(true)) {
    const char* name = outputFileName[0] != '\0' ? outputFileName : "standard output";
    std::fprintf(stderr, usaStr(US_OUTPUT_FAILED), name, std::strerror(error));
  }
  return 0;
}

void quarnExit(int value) {
  platform::setConsoleCtrlHandler(signalHandler, false);
  escapesCleanup();
  if (checkOutput() == 0) value = -1;
  platform::exitProcess(value);
}

void printUsage(const char* arg) {
  std::printf(usaStr(US_UNKNOWN_OPTION), arg);
  for (UsaStr line : {US_USAGE_1, US_USAGE_2, US_USAGE_3, US_USAGE_4, US_USAGE_5, US_USAGE_6}) {
    std::fputs(usaStr(line), stdout);
  }
}

// The logged-on user's account name, or empty when it is not available (also when it
// would not fit netName).
void getNetuser() {
  if (!platform::loggedOnUser(netName, sizeof netName)) netName[0] = '\0';
}

void passwordPrompt() {
  std::fflush(stdout);
  platform::consoleWrite(usaStr(US_PASSWORD_PROMPT));
}

// Reads the password from the console without echo: Enter (13, or 10) ends the entry,
// backspace (8, or 127) removes the last character, any other key is stored; keys past
// the entry buffer's 79 characters are ignored. The first 20 characters become the
// password, and "\n" on standard output ends the prompt's line. With no console there
// was no prompt: the password is empty and nothing is printed.
void getPassword() {
  char entry[kPasswordEntrySize];
  std::size_t n = 0;
  std::fflush(stdout);
  const bool console = platform::consoleRawBegin();
  if (console) {
    for (;;) {
      int key = platform::consoleGetch();
      if (key < 0 || key == 13 || key == 10) break;
      if (key == 8 || key == 127) {
        if (n > 0) --n;
      } else if (n < sizeof entry - 1) {
        entry[n++] = static_cast<char>(key);
      }
    }
    platform::consoleRawEnd();
  }
  std::size_t kept = n < kPasswordMax ? n : kPasswordMax;
  std::memcpy(password, entry, kept);
  password[kept] = '\0';
  wipe(entry, sizeof entry);
  if (console) std::fputs("\n", stdout);
}

// 1 when the digit just before the first '.' of the version text is 4 or more; 0 when
// it is lower, is no digit, or there is no '.' (or it comes first).
int CheckVTVersion(const char* version) {
  const char* dot = std::strchr(version, '.');
  if (dot == nullptr || dot == version) return 0;
  char digit = dot[-1];
  int number = digit >= '0' && digit <= '9' ? digit - '0' : 0;
  return number >= 4 ? 1 : 0;
}
