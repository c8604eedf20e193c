// stdstreams.cpp: standard-stream redirection on POSIX: the file's descriptor is
// duplicated onto descriptor 0 or 1 with dup2. The file's own descriptor is opened
// close-on-exec, so that the commands quarn runs inherit the file only as 0 or 1.
#include "stdstreams.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {

// The streams put in place; never closed, so their descriptors stay taken for the run.
std::FILE* inputFile = nullptr;
std::FILE* outputFile = nullptr;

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
  std::FILE* file = redirect(name, "we", STDOUT_FILENO);
  if (file == nullptr) return false;
  outputFile = file;
  return true;
}

}  // namespace platform
