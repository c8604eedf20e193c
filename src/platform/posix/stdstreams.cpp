// stdstreams.cpp: standard-stream redirection on POSIX: the file's descriptor is
// duplicated onto descriptor 0 or 1 with dup2. The file's own descriptor is opened
// close-on-exec, so that the commands quarn runs inherit the file only as 0 or 1; the old
// standard output is kept as a copy of its descriptor, which they do not inherit either.
#include "stdstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The streams put in place; never closed, so their descriptors stay taken for the run.
std::FILE* inputFile = nullptr;
std::FILE* outputFile = nullptr;
int startingOutput = -1;  // the standard output before redirectStandardOutput, or -1

// Open `name` in `mode` (with "e": close-on-exec) and put its descriptor in place of
// `fd`, which dup2 leaves inheritable. Returns the stream, or null when the file cannot
// be opened or duplicated.
std::FILE* redirect(const char* name, const char* mode, int fd) {
  std::FILE* file = std::fopen(name, mode);
  if (file == nullptr) return nullptr;
  if (dup2(fileno(file), fd) < 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

bool redirectStandardInput(const char* name) {
  std::FILE* file = redirect(name, "re", STDIN_FILENO);
  if (file == nullptr) return false;
  inputFile = file;
  return true;
}

bool redirectStandardOutput(const char* name) {
  std::fflush(stdout);
  const int before = outputFile == nullptr ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  std::FILE* file = redirect(name, "we", STDOUT_FILENO);
  if (file == nullptr) {
    if (before >= 0) close(before);
    return false;
  }
  outputFile = file;
  if (before >= 0) startingOutput = before;
  return true;
}

bool writeStartingOutput(const char* text) {
  if (outputFile == nullptr) return std::fputs(text, stdout) >= 0;
  if (startingOutput < 0) return false;
  std::size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = write(startingOutput, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
