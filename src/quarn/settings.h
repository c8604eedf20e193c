// settings.h: the session's process-wide state: the settings that the options fill,
// the command buffer, the prompt number and the interrupt flags. Every field has its
// default beside it. The formatting's own settings (vtColWidth, vtSeparator,
// rowGroupNum) and signalFlag are declared in prrow.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "prrow.h"
#include "vt.h"

// ---- Fixed sizes (terminator included) ----------------------------------------------
constexpr std::size_t kUserNameSize = 30;
constexpr std::size_t kServerSize = 20;
constexpr std::size_t kTermSize = 20;
constexpr std::size_t kFileNameSize = 256;

// ---- Settings filled by the options (start-up) --------------------------------------
extern char userName[kUserNameSize];        // -U; empty: the network user name
extern char netName[kUserNameSize];         // logged-on user, from getNetuser; may be empty
extern char server[kServerSize];            // -S; "." when still empty after the options
extern std::string serverTarget;            // -S given a target (vtistarget); else empty
extern char* pserver;                       // points at server, never changes
extern char cmdTerm[kTermSize];             // -c; "go" when still empty after the options
extern std::uint16_t cmdTermLen;            // length of cmdTerm
extern std::int16_t minErrLevel;            // -m; 0: nothing below it is printed
extern std::int32_t mOptionSet;             // 1 when -m was given
extern std::uint8_t prompt;                 // 1: show prompts; -n sets 0
extern std::uint16_t promptNo;              // the number the next prompt shows; 1
extern const char* editorName;              // $EDITOR, $VISUAL, else the platform's (empty = unset)
extern char inputFileName[kFileNameSize];   // -i; empty: standard input
extern char outputFileName[kFileNameSize];  // -o; empty: standard output
extern vtprocess* vtproc;                   // the one connection of the run

// main's own settings
extern int echo;               // -e: echo the batch before its results
extern int perfStats;          // -p: timing statistics
extern std::uint16_t timeout;  // -t seconds; 0: no time-out of our own
extern int psswd;              // -P was given: no password prompt
extern int stopOnFailure;      // -b: the first failed statement ends the batch and, when
                               // the input is a script, the run (status 1)

// ---- Command loop -------------------------------------------------------------------
extern std::string cmdbuf;            // the line just read, without its line end
extern int afterExec;                 // the buffer holds a batch already executed
extern char readFile[kFileNameSize];  // argument word found by getFileName

// ---- Interrupt flags (defined with their protocol: interrupt.cpp) -------------------
extern std::atomic<std::int32_t> ResetFlag;  // the handler reset the batch during a read
extern std::atomic<std::int32_t> getting;    // the main thread is inside the line read
// Held by signalHandler through its reset and by the command loop while it examines a
// read's outcome, so the two exclude each other.
extern std::mutex resetMutex;
