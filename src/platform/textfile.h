// textfile.h: reading a text file line by line: opening it (a directory is refused, so
// that it does not read as no lines) and lines of any length, up to the first NUL byte,
// where a text file has ended; and reading a small regular file whole. Included through
// platform.h.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// Open `name` for reading. Returns null when it cannot be opened or is a directory. With
// `noFollow` a symbolic link in the last component is not followed (the open fails), for
// a file of our own that someone may have replaced by a link. The caller closes it.
std::FILE* openTextFile(const char* name, bool noFollow = false);

enum class LineRead {
  kLine,      // a line was read
  kEnd,       // end of the file, or a read error
  kNoMemory,  // the line did not fit in memory
  kNul,       // the line holds a NUL byte: the file is not text, read no further
};

// The lines of an open stream, one at a time. The stream is not owned. Not copyable.
class TextLines {
 public:
  explicit TextLines(std::FILE* file) : file_(file) {}
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // Read the next line into `line` without its "\n" or "\r\n"; a last line without a
  // line end is a line, and a UTF-8 byte-order mark that begins the file is dropped.
  // Reading stops at a NUL byte (kNul), so that a file of zeros is not read for ever.
  // On any result but kLine `line` is unspecified.
  LineRead next(std::string& line);

 private:
  std::FILE* file_;
  char* data_ = nullptr;  // the read buffer, grown as lines need
  std::size_t capacity_ = 0;
  bool atStart_ = true;  // no line read yet
};

enum class WholeRead {
  kRead,        // the file was read
  kMissing,     // there is no such file
  kDirectory,   // it is a folder
  kNotRegular,  // a FIFO, a device, a socket: nothing a text file can be
  kTooLarge,    // it holds more than the limit
  kUnreadable,  // it cannot be opened or read; `error` says why
};

// A file read whole by readWholeFile.
struct WholeFile {
  std::string text;   // its bytes
  unsigned mode = 0;  // its permission bits (mode & 07777)
  int error = 0;      // the error number for kUnreadable
};

// Read the regular file `name` whole when it holds at most `limit` bytes. The open never
// waits, so a FIFO is refused instead of blocking until someone writes to it; the size
// is checked before and while reading, so a device of endless bytes is never read.
WholeRead readWholeFile(const char* name, std::size_t limit, WholeFile& out);

}  // namespace platform
