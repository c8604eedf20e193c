// options.cpp: the command-line scan of start-up (session subsystem). Fills the
// settings and the login record from the options; values are never cut to fit: a
// value too long for its storage is refused.
#include "options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session.h"
#include "settings.h"
#include "usa_strs.h"

// White space, a sign and decimal digits; 0 without digits.
std::int32_t leadingInt(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

const char* sizeOptionText(const char* value) {
  return leadingInt(value) > 65534 ? "65534" : value;
}

namespace {

bool startsOption(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }

// Whether the argument after `letter` is taken as its value. A file name here is absolute
// when it begins with '/', so for the two options whose value is a file name (-i, -o) a
// following "/path" is that name, not an option; without this, "-i /tmp/x.sql" would
// silently read standard input and set -t instead.
bool takesNext(char letter, const char* next) {
  if (!startsOption(next)) return true;
  return next[0] == '/' && (letter == 'i' || letter == 'o');
}

// Copy `value` into `dest` (size bytes) for option `letter`. Returns false after
// printing the refusal when it does not fit.
bool copyValue(char letter, const char* value, char* dest, std::size_t size) {
  std::size_t len = std::strlen(value);
  if (len >= size) {
    std::printf(usaStr(US_VALUE_TOO_LONG), letter, static_cast<int>(size - 1));
    return false;
  }
  std::memcpy(dest, value, len + 1);
  return true;
}

}  // namespace

// Scans argv[1..] in order. Each option takes its value attached to the letter or from
// the next argument when that does not begin with '-' or '/' (for -i and -o also when it
// is an absolute path beginning with '/'); an argument that does
// not begin with either ends the scan. The -P password is wiped from argv as soon as it
// is handed to the login record, so that process listings do not show it; so is a
// password inside a target given to -S.
int scanOptions(int argc, char** argv, vtloginrec* login) {
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (!startsOption(arg)) break;
    const char letter = arg[1];
    char* value = letter == '\0' ? arg + 1 : arg + 2;
    if (*value == '\0' && i + 1 < argc && takesNext(letter, argv[i + 1])) {
      value = argv[++i];
    }
    switch (letter) {
      case 'e':
        echo = 1;
        break;
      case 'p':
        perfStats = 1;
        break;
      case 'n':
        prompt = 0;
        break;
      case 'b':
        stopOnFailure = 1;
        vtsetopt(nullptr, VTOPT_BATCHSTOP, "1");
        break;
      case 'c':
        if (!copyValue(letter, value, cmdTerm, sizeof cmdTerm)) return 0;
        break;
      case 'h':
        rowGroupNum = leadingInt(value);
        break;
      case 'w':
        vtColWidth = leadingInt(value);
        break;
      case 's':
        vtSeparator[0] = value[0];
        vtSeparator[1] = '\0';
        break;
      case 'm':
        minErrLevel = static_cast<std::int16_t>(static_cast<std::uint16_t>(leadingInt(value)));
        mOptionSet = 1;
        break;
      case 't':
        timeout = static_cast<std::uint16_t>(leadingInt(value));
        break;
      case 'H':
        vtsetlname(login, value, VTSETHOST);
        break;
      case 'U':
        if (!copyValue(letter, value, userName, sizeof userName)) return 0;
        break;
      case 'P':
        vtsetlname(login, value, VTSETPWD);
        psswd = 1;
        std::memset(value, 0, std::strlen(value));
        break;
      case 'S':
        if (vtistarget(value) != 0) {  // a target itself, of any length: no name to look up
          serverTarget = value;
          server[0] = '\0';
          vtblanktargetsecrets(value);
        } else {
          if (!copyValue(letter, value, server, sizeof server)) return 0;
          serverTarget.clear();
        }
        break;
      case 'i':
        if (!copyValue(letter, value, inputFileName, sizeof inputFileName)) return 0;
        break;
      case 'o':
        if (!copyValue(letter, value, outputFileName, sizeof outputFileName)) return 0;
        break;
      case 'x': {
        const char* text = sizeOptionText(value);
        vtsetopt(nullptr, VTOPT_TEXTSIZE, text);
        vtsetopt(nullptr, VTOPT_IMAGESIZE, text);
        break;
      }
      default:
        printUsage(arg + 1);
        return 0;
    }
  }
  return 1;
}
