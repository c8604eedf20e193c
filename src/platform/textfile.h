// textfile.h: reading a text file line by line: opening it (a directory is refused, so
// that it does not read as no lines) and lines of any length, NUL bytes kept. Included
// through platform.h.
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
};

// The lines of an open stream, one at a time. The stream is not owned. Not copyable.
class TextLines {
 public:
  explicit TextLines(std::FILE* file) : file_(file) {}
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // Read the next line into `line` without its "\n" or "\r\n"; NUL bytes are kept, and a
  // last line without a line end is a line. On kEnd and kNoMemory `line` is unspecified.
  LineRead next(std::string& line);

 private:
  std::FILE* file_;
  char* data_ = nullptr;  // the read buffer, grown as lines need
  std::size_t capacity_ = 0;
};

}  // namespace platform
