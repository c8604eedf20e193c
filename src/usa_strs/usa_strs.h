// usa_strs.h: indices into quarn's message table. The texts of start-up, failures,
// counts, timing and the message headers live in usa_strs.cpp, apart from the code;
// short formats and words stay beside the code that uses them.
#pragma once

enum UsaStr : int {
  // start-up
  US_LOAD_ERR_1,      // "An error occurred while attempting to load\n"
  US_LOAD_ERR_2,      // "the Vantrel Communications Module\n"
  US_VERSION_OLD_1,   // "This version of Vantrel is out of date.\n"
  US_VERSION_OLD_2,   // "Please update your copy of Vantrel to version 4.2 or later.\n"
  US_UNKNOWN_OPTION,  // "quarn: unknown option %s\n"
  US_USAGE_1,         // the six usage lines, in order
  US_USAGE_2,
  US_USAGE_3,
  US_USAGE_4,
  US_USAGE_5,
  US_USAGE_6,
  US_VALUE_TOO_LONG,   // "quarn: the value of -%c is too long (at most %d characters)\n"
  US_NO_OUTPUT_FILE,   // "Cannot open output file - %s\n"
  US_NO_INPUT_FILE,    // "Cannot open input file - %s\n"
  US_NO_SUCH_FILE,     // "No such file or directory\n"
  US_SIGNAL_STARTUP,   // "Error in signal handling startup, aborting!\n"
  US_NOMEM_CMDPTRS,    // "Error: cannot allocate memory for pCmdbufArray\n"
  US_NOMEM_CMDBLOCK,   // "Error: cannot allocate memory for command buffer block\n"
  US_PASSWORD_PROMPT,  // "Password: "
  // command buffer and input
  US_NOMEM,              // "Error: Insufficient memory to continue.\n"
  US_NUL_IN_LINE,        // "quarn: %s: the line holds a NUL byte; its batch will not be sent\n"
  US_NUL_IN_FILE_LINE,   // "quarn: %s: the line holds a NUL byte; no line of the file was
                         //  taken\n" (these NUL messages, to standard error)
  US_NUL_DISCARDED,      // "quarn: the batch was discarded, not sent: a line of it held a NUL
                         //  byte\n"
  US_END_NUL_DISCARDED,  // "quarn: end of input: the batch was discarded, not sent: a line
                         //  of it held a NUL byte\n"
  US_END_ONE_LINE,  // "quarn: end of input: the last line was not sent (no \"%s\" line)\n" (stderr)
  US_END_N_LINES,   // "quarn: end of input: the last %lu lines were not sent (no \"%s\" line)\n"
  // batch execution
  US_TIMED_OUT,    // "Morvane connection timed out\n"
  US_ZERO_ROWS,    // "(0 rows affected)\n"
  US_ONE_ROW,      // "(1 row affected)\n"
  US_N_ROWS,       // "(%ld rows affected)\n"
  US_N_XACTS,      // "%d xacts:\n"
  US_PERF_HEAD,    // "%d %s:\n"
  US_XACTS,        // "xacts"
  US_XACT,         // "xact"
  US_CLOCK_TIME,   // "Clock Time (ms.): total = %7ld  avg = %7ld (%3.2f xacts per sec.)\n"
  US_UNSENT_ONE,   // "quarn: 1 statement of the batch was not sent\n" (to standard error)
  US_UNSENT_N,     // "quarn: %ld statements of the batch were not sent\n" (to standard error)
  US_STOPPED,      // "quarn: batch cancelled\n" (to standard error)
  US_STOPPED_ONE,  // "quarn: batch cancelled; 1 statement of the batch was not sent\n" (stderr)
  US_STOPPED_N,    // "quarn: batch cancelled; %ld statements of the batch were not sent\n"
  // messages and errors
  US_MSG_HEADER,      // "Msg %ld, Level %d, State %d:\n"
  US_VT_ERROR,        // "Vantrel: %s\n"
  US_OS_ERROR,        // "Operating system: %s\n"
  US_NOTIFY_PAYLOAD,  // "Asynchronous notification \"%s\" with payload \"%s\" received from
                      //  server process with PID %ld.\n"
  US_NOTIFY,          // "Asynchronous notification \"%s\" received from server process with
                      //  PID %ld.\n"
  // editor, shell escape and script files
  US_CANNOT_OPEN_FILE,  // "cannot open file '%s'\n"
  US_EDIT_MALLOC,       // "malloc failed in vtedit\n"
  US_EDIT_SYSTEM,       // "system() failed in vtedit: %s\n"
  US_EDITOR_FAILED,     // "quarn: the editor ended with status %d; the batch is unchanged\n"
  US_SHELL_TOO_LONG,    // "quarn: the command is too long to run (%lu bytes)\n" (stderr)
  // output
  US_OUTPUT_FAILED,  // "quarn: cannot write to %s: %s\n" (to standard error)
  US_COUNT           // number of texts; keep last
};

// The text of message `index`.
const char* usaStr(UsaStr index);
