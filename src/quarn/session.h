// session.h: the functions of the session and command processing that call each other
// across files: start-up and exit, the callbacks, the command buffer, the command loop,
// batch execution, interrupts and the editor, shell escape and script commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vt.h"

// startup.cpp ---------------------------------------------------------------------------
// The program: start-up, then the command loop. Never returns.
[[noreturn]] void quarnMain(int argc, char** argv);
// Remove the console handler, close the library's connections (not for a -1 end), flush
// standard output and end the process. Any thread, while the main thread is in no library
// call. When standard output could not be written, the failure is reported on standard
// error and the status becomes -1.
[[noreturn]] void quarnExit(int value);
// Flush standard output and check it for a write error. Returns 1 when all is well;
// otherwise reports the failure once on standard error, naming the output, and
// returns 0.
int checkOutput();
// Flush standard output, keeping the reason of the first failure for checkOutput.
void flushOutput();
void printUsage(const char* arg);
// help.cpp: "--help" or "--version" (the program's only argument) prints the help or the
// versions to standard output and returns true; any other argument returns false.
bool printInfoOption(const char* arg);
void getNetuser();
void passwordPrompt();
bool getPassword(std::string& typed);
int CheckVTVersion(const char* version);

// options.cpp ---------------------------------------------------------------------------
// Scan the options into the settings and the login record. Returns 1 when done; on an
// unknown option it prints the usage and returns 0; on a value too long for its storage
// it prints one line naming the option and returns 0. The caller ends with -1.
int scanOptions(int argc, char** argv, vtloginrec* login);

// handlers.cpp --------------------------------------------------------------------------
int err_handler(vtprocess* vtproc, std::int16_t severity, std::int16_t vterr, std::int16_t oserr,
                const char* vterrstr, const char* oserrstr);
int msg_handler(vtprocess* vtproc, std::int32_t msgno, std::int16_t msgstate, std::int16_t severity,
                const char* msgtext);
int notify_handler(vtprocess* vtproc, const char* channel, const char* payload, std::int32_t pid);

// cmdbuf.cpp ----------------------------------------------------------------------------
// Allocate the command buffer (line-pointer array of 50, first chunk of 1024). Prints
// the start-up failure message and returns 0 when memory is short.
int initCmdbuf();
// Make room for the line now in cmdbuf (ends the process when memory runs out).
void checkMemory();
// The four-step append of the line in cmdbuf to the batch.
void appendCmdbuf();
void clearCmdbuf();
// Lines of the batch: count and line i (0-based, terminated; "" beyond the count).
std::size_t cmdbufLines();
const char* cmdbufLine(std::size_t i);
// The batch has two copies, the command buffer and the library's command text (vtcmd,
// vtfreebuf). Commands change the batch through the three below, which change both;
// only `ed` fills the command buffer alone and then rebuilds the library's copy from it
// (writeCmds).

// Empty both copies; the next batch starts unrefused (refusal.cpp).
void discardBatch();
// Append the line in cmdbuf to both: as it is to the command buffer, followed by "\n" to
// the library's text (cmdbuf then ends with that "\n"). The library learns that it is
// line `originLine` of the script `originName` (null: typed at a terminal), to name it in
// error messages. Ends the process with -1 when memory runs out.
void appendBatchLine(const char* originName, unsigned long originLine);
// When the batch has been executed (afterExec), empty both copies and clear afterExec, so
// the next line begins a new batch; otherwise change nothing.
void startNewBatchIfExecuted();

// cmdloop.cpp ---------------------------------------------------------------------------
[[noreturn]] void commandLoop();
// At a terminal (standard input and output both), the process is about to end right after
// a prompt: end the prompt's line first, so that whatever comes next starts on a line of
// its own. Nothing with -n or when either stream is not a terminal.
void endPromptLine();
// What a line of input is to the command loop.
enum class LineKind { kEnd, kShell, kEdit, kReadScript, kReset, kTerminator, kSql };
// The kind of a line (without its line end), as the command loop acts on it.
LineKind classifyLine(const std::string& line);
void getFileName();

// batch.cpp -----------------------------------------------------------------------------
// Execute the batch for the terminator line in cmdbuf. Under -b a failed statement stops
// it, and from a script ends the process with status 1.
void executeBatch();
// A statement of the running batch failed: it gave a message of level 11 or more
// (whatever -m shows) or a library error, it timed out or it was cancelled.
void noteStatementFailed();
void print_rows_affected(std::int32_t rows);
void printPerfStats();
std::uint16_t DosSleep(std::uint32_t ulTime);
std::int32_t timedPause(std::uint32_t* delay_interval, std::uint16_t* delay_count);

// script.cpp ----------------------------------------------------------------------------
// Whether the input is a script: an -i file, or a standard input that is no terminal.
bool inputIsScript();
// The name the lines of the input carry in error messages: the -i file as given,
// "<stdin>" for a standard input that is no terminal, null at a terminal.
const char* inputOriginName();
// At the end of input: when the input is a script and the batch holds lines not sent
// (other than blanks and comments), or the batch is refused (refusal.cpp), say so on
// standard error. Returns 1 when it did.
int warnUnsentBatch();

// refusal.cpp ---------------------------------------------------------------------------
// A batch that received a line the session could not take whole (it held a NUL byte) is
// never sent.
// Whether the batch being typed is refused so.
bool batchRefused();
// The batch is gone (discardBatch): the next one starts unrefused.
void forgetBatchRefusal();
// Line `originLine` of `originName` (null: typed at a terminal) held a NUL byte and was
// not taken: the batch being typed (a new one when the last was sent) is refused. The
// first such line of a batch says so on standard error, naming the place.
void refuseBatchForLine(const char* originName, unsigned long originLine);
// At the batch's terminator: a refused batch is discarded with one line on standard
// error, and under -b a script ends with status 1. Returns false, doing nothing, for a
// batch that is not refused.
bool discardRefusedBatch();
// Line `lineNo` of the `:r` or `ed` file `name` held a NUL byte and none of the file was
// taken: one line on standard error, and under -b a script ends with status 1.
void refuseFile(const char* name, unsigned long lineNo);

// interrupt.cpp -------------------------------------------------------------------------
int signalHandler(std::uint32_t ulSigNum);
// The library's interrupt check (vtinterrupthandle): non-zero while signalFlag is raised.
int interruptPending(vtprocess* connection);

// escapes.cpp ---------------------------------------------------------------------------
// Run the text after "!!" through the command interpreter.
void shellEscape(const char* command);
void writeEditFile();
void readEditFile();
void writeCmds();
void readInFile();
// Remove the temporary edit file of an `ed` whose editor is still running. Async-signal
// safe and callable from any thread: for the process-end path (quarnExit).
void escapesCleanup();
