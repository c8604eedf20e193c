// tempfile.cpp: the temporary file on Win32. CreateFileA with CREATE_NEW makes it
// exclusively (an existing name, a planted link among them, makes it try another name),
// with the access rights its folder passes on (file modes have no Win32 meaning); it is
// written in text mode, so that any editor reads its lines. DeleteFileA removes it, also
// while it is open, since it is opened with delete sharing.
#define _CRT_RAND_S  // rand_s, the system's random numbers, in <stdlib.h>
#include "tempfile.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>

#include "internal.h"

namespace platform {
namespace {

constexpr char kTemplateTail[] = "XXXXXX";
constexpr std::size_t kTemplateTailLength = sizeof kTemplateTail - 1;
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTries = 100;

// Six new characters for the template's tail.
void fillTail(char* tail) {
  unsigned int bits = 0;
  for (std::size_t i = 0; i < kTemplateTailLength; ++i) {
    if (rand_s(&bits) != 0) bits = GetTickCount() * 2654435761u + static_cast<unsigned>(i);
    tail[i] = kNameChars[bits % (sizeof kNameChars - 1)];
  }
}

// A stream writing to the new file `h`, or null (the handle is closed then).
std::FILE* streamOf(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w");
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace

std::FILE* createTempFile(char* name) {
  const std::size_t length = std::strlen(name);
  if (length < kTemplateTailLength ||
      std::strcmp(name + length - kTemplateTailLength, kTemplateTail) != 0)
    return nullptr;
  char* tail = name + length - kTemplateTailLength;
  for (int i = 0; i < kTries; ++i) {
    fillTail(tail);
    HANDLE h = CreateFileA(
        name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    std::FILE* file = streamOf(h);
    if (file == nullptr) DeleteFileA(name);
    return file;
  }
  std::memcpy(tail, kTemplateTail, kTemplateTailLength);
  return nullptr;
}

bool removeFile(const char* name) { return DeleteFileA(name) != 0; }

}  // namespace platform
