// textfile.cpp: text files on POSIX: fopen, or open with O_NOFOLLOW for a file that must
// not be a link; fstat refuses a directory; getline reads lines of any length.
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace platform {

namespace {

bool isDirectory(std::FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* openNoFollow(const char* name) {
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

std::FILE* openTextFile(const char* name, bool noFollow) {
  std::FILE* file = noFollow ? openNoFollow(name) : std::fopen(name, "r");
  if (file != nullptr && isDirectory(file)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

TextLines::~TextLines() { std::free(data_); }

LineRead TextLines::next(std::string& line) {
  errno = 0;
  ssize_t n = getline(&data_, &capacity_, file_);
  if (n < 0) return errno == ENOMEM ? LineRead::kNoMemory : LineRead::kEnd;
  std::size_t len = static_cast<std::size_t>(n);
  if (len > 0 && data_[len - 1] == '\n') --len;
  if (len > 0 && data_[len - 1] == '\r') --len;
  try {
    line.assign(data_, len);
  } catch (const std::bad_alloc&) {
    return LineRead::kNoMemory;
  }
  return LineRead::kLine;
}

}  // namespace platform
