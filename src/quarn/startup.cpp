// startup.cpp: the program's start-up, from the library callbacks to the first
// prompt, the password question that the library asks while it logs in, the library
// version check and quarnExit, the one way the process ends (session subsystem).
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "prrow.h"
#include "session.h"
#include "settings.h"
#include "usa_strs.h"

namespace {

constexpr const char* kDefaultServer = ".";
constexpr const char* kDefaultTerm = "go";
constexpr std::size_t kPasswordStart = 64;  // the typed password's first buffer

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

// The password question of vtopen, installed only without -P: asked on the terminal when
// the server demands a password that nothing else supplied. Without a terminal there is
// none to give, and nothing is printed.
int askPassword(vtloginrec* login) {
  passwordPrompt();
  std::string typed;
  const bool console = getPassword(typed);
  if (console) vtsetlname(login, typed.c_str(), VTSETPWD);
  wipe(typed.data(), typed.size());
  return console ? VTSUCCEED : VTFAIL;
}

void fillLogin(vtloginrec* login) {
  if (userName[0] != '\0') {
    vtsetlname(login, userName, VTSETUSER);
  } else {
    getNetuser();
    vtsetlname(login, netName, VTSETUSER);
  }
  if (!psswd) vtpwdhandle(askPassword);
}

void fillDefaults() {
  if (server[0] == '\0') std::strcpy(server, kDefaultServer);
  if (cmdTerm[0] == '\0') std::strcpy(cmdTerm, kDefaultTerm);
  cmdTermLen = static_cast<std::uint16_t>(std::strlen(cmdTerm));
  editorName = platform::defaultEditor();
  for (const char* variable : {"VISUAL", "EDITOR"}) {  // the later one wins
    const char* editor = std::getenv(variable);
    if (editor != nullptr && *editor != '\0') editorName = editor;
  }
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
  if (argc == 2 && printInfoOption(argv[1])) quarnExit(0);
  vterrhandle(err_handler);
  vtmsghandle(msg_handler);
  vtnotifyhandle(notify_handler);
  vtinterrupthandle(interruptPending);

  const char* version = vtinit();
  if (version == nullptr) fail(US_LOAD_ERR_1, US_LOAD_ERR_2);
  if (CheckVTVersion(version) == 0) fail(US_VERSION_OLD_1, US_VERSION_OLD_2);

  // The login record given to vtopen; the process ends in quarnMain, so it lives as
  // long as it is needed.
  vtloginrec* login = vtlogin();
  if (login == nullptr) quarnExit(-1);
  vtsetlname(login, VTDEFAULTHOST, VTSETHOST);
  if (scanOptions(argc, argv, login) == 0) quarnExit(-1);
  fillLogin(login);
  fillDefaults();

  if (outputFileName[0] != '\0') {
    if (!platform::redirectStandardOutput(outputFileName)) {
      std::printf(usaStr(US_NO_OUTPUT_FILE), outputFileName);
      std::fputs(usaStr(US_NO_SUCH_FILE), stdout);
      quarnExit(-1);
    }
    quarnOutputRedirected();
  }

  vtsetlogintime(2);
  vtsettime(timeout);
  vtproc = vtopen(login, serverTarget.empty() ? pserver : serverTarget.c_str());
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
  // Any end but a failure closes the connections, so their engines finish their files
  // (an embedded WAL database folds its log into the database file). After a -1 end the
  // next open of the database recovers the log.
  if (value != -1) vtexit();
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
// backspace (8, or 127) removes the last character, any other key is stored, without a
// limit. "\n" on the standard output that quarn started with ends the prompt's line.
// Returns false when there is no console: there was no prompt, `typed` stays empty and
// nothing is printed. Every buffer the entry outgrows is wiped before it is let go.
bool getPassword(std::string& typed) {
  typed.clear();
  typed.reserve(kPasswordStart);
  std::fflush(stdout);
  if (!platform::consoleRawBegin()) return false;
  for (;;) {
    int key = platform::consoleGetch();
    if (key < 0 || key == 13 || key == 10) break;
    if (key == 8 || key == 127) {
      if (!typed.empty()) {
        typed.back() = '\0';
        typed.pop_back();
      }
      continue;
    }
    if (typed.size() == typed.capacity()) {
      std::string bigger;
      bigger.reserve(typed.capacity() * 2);
      bigger = typed;
      wipe(typed.data(), typed.size());
      typed.swap(bigger);
    }
    typed.push_back(static_cast<char>(key));
  }
  platform::consoleRawEnd();
  platform::writeStartingOutput("\n");
  return true;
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
