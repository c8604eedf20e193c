// textfile.cpp: text files on Win32. The file is opened with CreateFileA and read in
// binary mode, so that "\r\n", NUL bytes and Ctrl+Z reach the line split as they are in
// the file; a directory is refused, and without following a link a symbolic link or
// junction is refused too (its reparse point is opened, not what it names).
#include "textfile.h"

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <new>

#include "internal.h"

namespace platform {
namespace {

// True when the open `h` is a directory, or (with `noFollow`) a link.
bool refused(HANDLE h, bool noFollow) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return true;
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  if (!noFollow || !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return info.ReparseTag == IO_REPARSE_TAG_SYMLINK || info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

constexpr std::size_t kFirstCapacity = 256;

}  // namespace

std::FILE* openTextFile(const char* name, bool noFollow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (refused(h, noFollow)) {
    CloseHandle(h);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
}

TextLines::~TextLines() { std::free(data_); }

// Byte by byte under the stream's lock, as getline reads.
LineRead TextLines::next(std::string& line) {
  std::size_t len = 0;
  bool any = false;
  bool noMemory = false;
  _lock_file(file_);
  for (int c; (c = _getc_nolock(file_)) != EOF;) {
    any = true;
    if (len == capacity_) {
      const std::size_t grown = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
      char* bigger = static_cast<char*>(std::realloc(data_, grown));
      if (bigger == nullptr) {
        noMemory = true;
        break;
      }
      data_ = bigger;
      capacity_ = grown;
    }
    data_[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  _unlock_file(file_);
  if (noMemory) return LineRead::kNoMemory;
  if (!any) return LineRead::kEnd;
  if (len > 0 && data_[len - 1] == '\n') --len;
  if (len > 0 && data_[len - 1] == '\r') --len;
  try {
    line.assign(data_ != nullptr ? data_ : "", len);
  } catch (const std::bad_alloc&) {
    return LineRead::kNoMemory;
  }
  return LineRead::kLine;
}

}  // namespace platform
