// tempfile.cpp: the temporary file on POSIX. mkostemp creates it with O_EXCL and mode
// 0600 (an existing name or a planted link makes it try another name), close-on-exec;
// unlink removes it.
#include "tempfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {
constexpr char kTemplateTail[] = "XXXXXX";
constexpr std::size_t kTemplateTailLength = sizeof kTemplateTail - 1;
}  // namespace

std::FILE* createTempFile(char* name) {
  const std::size_t length = std::strlen(name);
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    // mkostemp may leave its last try in the template; give the caller the template back.
    if (length >= kTemplateTailLength) {
      std::memcpy(name + length - kTemplateTailLength, kTemplateTail, kTemplateTailLength);
    }
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    close(fd);
    unlink(name);
  }
  return file;
}

bool removeFile(const char* name) { return unlink(name) == 0; }

}  // namespace platform
