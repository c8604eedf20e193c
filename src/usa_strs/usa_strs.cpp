// usa_strs.cpp: the texts of quarn's message table, in the order of UsaStr.
#include "usa_strs.h"

namespace {

// Position is the only link between a text and its UsaStr index, so a text is added, removed or
// moved together with its enumerator. Several entries are printf formats whose conversions must
// match the caller's arguments in type and order: the "too long" text takes a char, then an int,
// so a 25-character -c value, with cmdTerm holding 20 bytes, reports "at most 19 characters".
// "Password: " has no line end because the answer is typed on the same line; getPassword writes
// the "\n" afterwards.
constexpr const char* kTexts[] = {
    "An error occurred while attempting to load\n",
    "the Vantrel Communications Module\n",
    "This version of Vantrel is out of date.\n",
    "Please update your copy of Vantrel to version 4.2 or later.\n",
    "quarn: unknown option %s\n",
    "usage: quarn [-/e] [-/p] [-/n]\n",
    "\t[-/c cmdend] [-/h headers] [-/w columnwidth] [-/s colseparator]\n",
    "\t[-/m errorlevel] [-/t timeout]\n",
    "\t[-/H hostname] [-/U username] [-/P password]\n",
    "\t[-/S server]\n",
    "\t[-/i inputfile] [-/o outputfile]\n",
    "quarn: the value of -%c is too long (at most %d characters)\n",
    "Cannot open output file - %s\n",
    "Cannot open input file - %s\n",
    "No such file or directory\n",
    "Error in signal handling startup, aborting!\n",
    "Error: cannot allocate memory for pCmdbufArray\n",
    "Error: cannot allocate memory for command buffer block\n",
    "Password: ",
    "Error: Insufficient memory to continue.\n",
    "quarn: %s: the line holds a NUL byte; its batch will not be sent\n",
    "quarn: %s: the line holds a NUL byte; no line of the file was taken\n",
    "quarn: the batch was discarded, not sent: a line of it held a NUL byte\n",
    "quarn: end of input: the batch was discarded, not sent: a line of it held a NUL byte\n",
    "quarn: end of input: the last line was not sent (no \"%s\" line)\n",
    "quarn: end of input: the last %lu lines were not sent (no \"%s\" line)\n",
    "Morvane connection timed out\n",
    "(0 rows affected)\n",
    "(1 row affected)\n",
    "(%ld rows affected)\n",
    "%d xacts:\n",
    "%d %s:\n",
    "xacts",
    "xact",
    "Clock Time (ms.): total = %7ld  avg = %7ld (%3.2f xacts per sec.)\n",
    "quarn: 1 statement of the batch was not sent\n",
    "quarn: %ld statements of the batch were not sent\n",
    "quarn: batch cancelled\n",
    "quarn: batch cancelled; 1 statement of the batch was not sent\n",
    "quarn: batch cancelled; %ld statements of the batch were not sent\n",
    "Msg %ld, Level %d, State %d:\n",
    "Vantrel: %s\n",
    "Operating system: %s\n",
    "Asynchronous notification \"%s\" with payload \"%s\" received from server process with "
    "PID %ld.\n",
    "Asynchronous notification \"%s\" received from server process with PID %ld.\n",
    "cannot open file '%s'\n",
    "malloc failed in vtedit\n",
    "system() failed in vtedit: %s\n",
    "quarn: the editor ended with status %d; the batch is unchanged\n",
    "quarn: the command is too long to run (%lu bytes)\n",
    "quarn: cannot write to %s: %s\n",
};

// This catches a missing comma, which would join two neighbouring literals into one entry and
// leave the table one short. It compares counts only: two swapped texts still compile and print
// the wrong message.
static_assert(sizeof kTexts / sizeof kTexts[0] == US_COUNT, "one text per index");

}  // namespace

// The pointer refers to a string literal, so it stays valid for the whole run and callers never
// free it.
const char* usaStr(UsaStr index) {
  // US_COUNT itself is already one past the last text. An index out of range yields an empty text,
  // which prints nothing, and never null, so the result can go straight to fputs or printf.
  if (index < 0 || index >= US_COUNT) return "";
  return kTexts[index];
}
