// escapes.cpp: the editor, shell escape and script-file commands of the command loop:
// `ed` (batch to a temporary file, the user's editor, the file back as the batch), `!!`
// (a command through /bin/sh) and `:r` (a file's lines appended to the batch).
// Part of the session; uses the batch's two copies (cmdbuf.cpp) and the platform's files.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform.h"
#include "session.h"
#include "settings.h"
#include "usa_strs.h"

namespace {

constexpr char kEditTemplate[] = "sqXXXXXX";  // temporary edit file, in the current directory

// The temporary edit file of the `ed` in progress. editFile is written only while
// editFileArmed is 0; escapesCleanup (any thread, or a signal path) reads it only after
// seeing editFileArmed at 1, so the two never race.
char editFile[kFileNameSize];
bool editFileOurs = false;          // editFile names a file this `ed` created
int editorExit = 0;                 // the exit code of this `ed`'s editor; 0: success
std::atomic<int> editFileArmed{0};  // 1: escapesCleanup must remove editFile
static_assert(std::atomic<int>::is_always_lock_free);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Print a message of the table that takes one text argument.
void printMessage(UsaStr index, const char* arg) { std::printf(usaStr(index), arg); }

// Remove the temporary edit file and forget it.
void discardEditFile() {
  editFileArmed.store(0);
  platform::removeFile(editFile);
  editFileOurs = false;
}

FilePtr openForReading(const char* name, bool noFollow = false) {
  return FilePtr(platform::openTextFile(name, noFollow));
}

// Ends the process with -1 for memory that ran out while a file's lines were taken.
[[noreturn]] void outOfMemory() {
  std::fputs(usaStr(US_NOMEM), stdout);
  quarnExit(-1);
}

// Reads `file` to its end to see that every line of it can be taken. Returns kEnd when
// all can, kNul with `nulLine` the number of the line that holds a NUL byte, or
// kNoMemory. With `keep`, every line is kept in it, each followed by "\n" (a line holds
// neither "\n" nor NUL), for a stream that cannot be read a second time.
platform::LineRead checkFileLines(std::FILE* file, unsigned long& nulLine, std::string* keep) {
  platform::TextLines lines(file);
  std::string line;
  unsigned long lineNo = 0;
  try {
    for (;;) {
      const platform::LineRead got = lines.next(line);
      if (got != platform::LineRead::kLine) {
        nulLine = lineNo + 1;
        return got;
      }
      ++lineNo;
      if (keep != nullptr) {
        keep->append(line);
        keep->push_back('\n');
      }
    }
  } catch (const std::bad_alloc&) {
    return platform::LineRead::kNoMemory;
  }
}

// The line in cmdbuf, line `lineNo` of the file `name`, joins the batch: both copies
// with `toLibrary`, else only the command buffer (the caller rebuilds the library's).
void takeFileLine(const char* name, unsigned long lineNo, bool toLibrary) {
  if (toLibrary) {
    appendBatchLine(name, lineNo);
  } else {
    appendCmdbuf();
  }
}

// Append every line of `file` (called `name` in messages) to the batch, each line read
// whole whatever its length and cut at its line end ("\n" or "\r\n"). A file with a
// NUL byte adds none of its lines, with a message naming the file and the line: the
// file is not text, and a batch without the line would not be what the file says. So
// the file is read twice, first to check it, then to take its lines; a stream that
// cannot be rewound (a pipe) is kept in memory between the two. `replace` empties the
// batch (keeping its refusal) before the first line is taken. With `toLibrary` each
// line goes to both copies of the batch; without, only to the command buffer (the
// caller rebuilds the library's copy). Ends the process with -1 when memory runs out,
// as any append does.
void appendFileLines(std::FILE* file, const char* name, bool toLibrary, bool replace) {
  const bool rewindable = std::fseek(file, 0, SEEK_CUR) == 0;
  std::string kept;
  unsigned long nulLine = 0;
  const platform::LineRead checked = checkFileLines(file, nulLine, rewindable ? nullptr : &kept);
  if (checked == platform::LineRead::kNoMemory) outOfMemory();
  if (checked == platform::LineRead::kNul) {
    refuseFile(name, nulLine);
    return;
  }
  if (rewindable && std::fseek(file, 0, SEEK_SET) != 0) {
    printMessage(US_CANNOT_OPEN_FILE, name);
    return;
  }
  if (replace) {
    // Both copies go now, not only when the caller rebuilds the library's, so that a
    // long batch is never held three times. The batch is replaced, not discarded
    // (discardBatch): one that was refused stays refused.
    clearCmdbuf();
    vtfreebuf(vtproc);
  }
  unsigned long lineNo = 0;
  try {
    if (!rewindable) {
      for (std::size_t from = 0; from < kept.size();) {
        const std::size_t end = kept.find('\n', from);
        cmdbuf.assign(kept, from, end - from);
        from = end + 1;
        takeFileLine(name, ++lineNo, toLibrary);
      }
      return;
    }
    platform::TextLines lines(file);
    for (;;) {
      const platform::LineRead got = lines.next(cmdbuf);
      if (got == platform::LineRead::kEnd) return;
      if (got == platform::LineRead::kNoMemory) break;
      if (got == platform::LineRead::kNul) {
        // The file changed after it was checked: what it added cannot be taken back,
        // so the batch is refused as a whole.
        refuseBatchForLine(name, lineNo + 1);
        return;
      }
      takeFileLine(name, ++lineNo, toLibrary);
    }
  } catch (const std::bad_alloc&) {
  }
  outOfMemory();
}

// Write every batch line, each followed by a line end, and close the file.
// Returns true when everything reached the file.
bool writeBatch(FilePtr file) {
  bool ok = true;
  for (std::size_t i = 0, n = cmdbufLines(); i < n && ok; ++i) {
    ok = std::fputs(cmdbufLine(i), file.get()) >= 0 && std::fputc('\n', file.get()) != EOF;
  }
  return std::fclose(file.release()) == 0 && ok;
}

}  // namespace

void escapesCleanup() {
  if (editFileArmed.exchange(0) == 1) platform::removeFile(editFile);
}

// A command longer than the system passes to the shell never runs: say so, as the shell
// cannot.
void shellEscape(const char* command) {
  if (platform::runShellCommand(command) == -1 && errno == E2BIG) {
    std::fprintf(stderr, usaStr(US_SHELL_TOO_LONG),
                 static_cast<unsigned long>(std::strlen(command)));
  }
}

// Create a new temporary file in the current directory (exclusive creation, mode 0600,
// never an existing file or a link), write the batch into it and run the editor on it.
// When the file cannot be created or written, prints the open message and does not run
// the editor; a partly written file is removed, so the batch can never come back cut.
void writeEditFile() {
  // SIGTERM, SIGHUP and SIGQUIT would end the process while the editor runs and leave
  // the file, holding the batch, behind: the cleanup removes it first.
  platform::cleanupOnEndingSignals(escapesCleanup);
  std::snprintf(editFile, sizeof editFile, "%s", kEditTemplate);
  editFileOurs = false;
  editorExit = 0;
  FilePtr file(platform::createTempFile(editFile));
  if (!file) {
    printMessage(US_CANNOT_OPEN_FILE, editFile);
    return;
  }
  editFileOurs = true;
  editFileArmed.store(1);
  if (!writeBatch(std::move(file))) {
    discardEditFile();
    printMessage(US_CANNOT_OPEN_FILE, editFile);
    return;
  }

  // The file name is ours (letters and digits only), so it is safe on the shell's line;
  // the editor command is the user's own and may carry arguments.
  std::size_t size = std::strlen(editorName) + std::strlen(editFile) + 5;
  std::unique_ptr<char, FreeDeleter> command(static_cast<char*>(std::malloc(size)));
  if (!command) {
    std::fputs(usaStr(US_EDIT_MALLOC), stdout);
    return;
  }
  std::snprintf(command.get(), size, "%s %s", editorName, editFile);
  const int status = platform::runShellCommand(command.get());
  if (status == -1) {
    printMessage(US_EDIT_SYSTEM, editorName);
    return;
  }
  editorExit = platform::commandExitCode(status);
}

// Replace the batch by the lines of the temporary edit file and remove the file. When
// the file cannot be opened (the editor removed it, or it was never made), prints the
// open message and leaves the batch as it was. An editor that ended with a non-zero
// status was quit without saving (or failed): the file is removed unread, the batch
// stays as it was, and a message says so. A file holding a NUL byte leaves the batch as
// it was too (appendFileLines).
void readEditFile() {
  if (editFileOurs && editorExit != 0) {
    discardEditFile();
    std::printf(usaStr(US_EDITOR_FAILED), editorExit);
    return;
  }
  FilePtr file = editFileOurs ? openForReading(editFile, true) : nullptr;
  if (!file) {
    editFileArmed.store(0);
    editFileOurs = false;
    printMessage(US_CANNOT_OPEN_FILE, editFile);
    return;
  }
  appendFileLines(file.get(), editFile, false, true);
  file.reset();
  discardEditFile();
}

// Rebuild the library's command text from the command buffer and show the batch as if
// it had just been typed, prompts included; the next prompt carries the line count plus
// 1. After `ed` the two copies are equal again whatever came before: a batch already
// sent, whose text the library would drop at the next append, or a text the library
// dropped on Ctrl+C.
void writeCmds() {
  vtfreebuf(vtproc);
  std::size_t n = cmdbufLines();
  for (std::size_t i = 0; i < n; ++i) {
    const char* line = cmdbufLine(i);
    if (prompt) std::printf("%d> ", static_cast<int>(i + 1));
    std::printf("%s\n", line);
    vtcmd(vtproc, line);
    vtcmd(vtproc, "\n");
  }
  promptNo = static_cast<std::uint16_t>(n + 1);
}

// Append the lines of the file named in readFile to the batch and to the library's
// command text, without showing them. Prints the open message when it cannot be opened;
// a file holding a NUL byte adds none of its lines (appendFileLines).
void readInFile() {
  FilePtr file = openForReading(readFile);
  if (!file) {
    printMessage(US_CANNOT_OPEN_FILE, readFile);
    return;
  }
  appendFileLines(file.get(), readFile, true, false);
}
