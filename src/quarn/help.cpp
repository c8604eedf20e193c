// help.cpp: `--help` and `--version`, each accepted only as the program's one argument
// (session subsystem). The help repeats the usage lines of the message table, then one
// line per option and per command from the tables below, and where the files are.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "session.h"
#include "usa_strs.h"
#include "vt.h"

namespace {

constexpr const char* kQuarnVersion = QUARN_VERSION;  // the project's version (CMake)

struct HelpLine {
  const char* item;  // an option with its value, or a command
  const char* text;  // what it does
};

// One line per option of the usage (-x, which the usage leaves out, is left out here too).
constexpr HelpLine kOptions[] = {
    {"-e", "echo each batch before its results"},
    {"-b", "stop at the first failed statement; a script then ends with status 1"},
    {"-p", "print timing statistics after each batch"},
    {"-n", "no prompts"},
    {"-c cmdend", "the terminator word (default go)"},
    {"-h headers", "repeat the column headings every n rows (default 0: once)"},
    {"-w columnwidth", "line width (default 80)"},
    {"-s colseparator", "column separator character (default one blank)"},
    {"-m errorlevel", "print only messages of this level and above"},
    {"-t timeout", "query time-out in seconds (default none)"},
    {"-H hostname", "host name sent at login (default PC Client)"},
    {"-U username", "user name (default the logged-on user)"},
    {"-P password", "password (without it, asked only when the server demands one)"},
    {"-S server", "server name from the servers file, or a target (default .)"},
    {"-i inputfile", "read the input from a file"},
    {"-o outputfile", "write all output to a file"},
    {"--help", "show this help"},
    {"--version", "show the versions of quarn, SQLite and libpq"},
};

constexpr HelpLine kCommands[] = {
    {"go [N]", "send the batch (N times)"},
    {"reset", "discard the batch typed so far"},
    {"ed", "edit the batch in $EDITOR, else $VISUAL, else vi"},
    {"!! command", "run a shell command"},
    {":r file", "append the lines of a file to the batch"},
    {"quit, exit", "end quarn"},
    {"Ctrl+C", "discard the batch being typed (at its first line: end quarn),"},
    {"", "or cancel the batch that runs"},
};

void printLines(const char* heading, const HelpLine* lines, std::size_t count) {
  std::printf("\n%s\n", heading);
  for (std::size_t i = 0; i < count; ++i) {
    std::printf("  %-17s %s\n", lines[i].item, lines[i].text);
  }
}

void printHelp() {
  for (UsaStr line : {US_USAGE_1, US_USAGE_2, US_USAGE_3, US_USAGE_4, US_USAGE_5, US_USAGE_6}) {
    std::fputs(usaStr(line), stdout);
  }
  std::fputs("       quarn --help | --version\n", stdout);
  printLines("Options (-x or /x; a value attached, -w132, or as the next argument, -w 132):",
             kOptions, sizeof kOptions / sizeof kOptions[0]);
  printLines("Commands (at the start of a line, in any letter case):", kCommands,
             sizeof kCommands / sizeof kCommands[0]);
  std::printf("\nServers file: %s\n", vtserversfile());
  std::fputs("  ($QUARN_SERVERS, else $XDG_CONFIG_HOME/quarn/servers, ~/.config/quarn/servers)\n",
             stdout);
  const std::string history = platform::historyFilePath();
  std::printf("History file: %s\n", history.empty() ? "none" : history.c_str());
  std::fputs(
      "  ($QUARN_HISTORY, else $XDG_STATE_HOME/quarn/history, ~/.local/state/quarn/history)\n",
      stdout);
  std::fputs("\nSee quarn(1) for the whole manual.\n", stdout);
}

// A PQlibVersion number as its release text: 160004 is 16.4, 90624 is 9.6.24.
void printPgVersion(int number) {
  if (number >= 100000) {
    std::printf("libpq %d.%d\n", number / 10000, number % 10000);
  } else {
    std::printf("libpq %d.%d.%d\n", number / 10000, number / 100 % 100, number % 100);
  }
}

void printVersion() {
  std::printf("quarn %s\n", kQuarnVersion);
  std::printf("SQLite %s\n", vtsqliteversion());
  const int pg = vtpgversion();
  if (pg > 0) printPgVersion(pg);
}

}  // namespace

bool printInfoOption(const char* arg) {
  if (std::strcmp(arg, "--help") == 0) {
    printHelp();
    return true;
  }
  if (std::strcmp(arg, "--version") == 0) {
    printVersion();
    return true;
  }
  return false;
}
