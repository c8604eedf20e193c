// textfile.cpp: text files on Win32. The file is opened with CreateFileA and read in
// binary mode, so that "\r\n", NUL bytes and Ctrl+Z reach the line split as they are in
// the file; a directory is refused, and without following a link a symbolic link or
// junction is refused too (its reparse point is opened, not what it names). A small
// file is read whole with ReadFile.
#include "textfile.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = sizeof kByteOrderMark - 1;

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

// Byte by byte from the stream's buffer under its lock, as on POSIX: up to a line end,
// the end of the file or a NUL byte.
LineRead TextLines::next(std::string& line) {
  std::size_t len = 0;
  bool any = false;
  LineRead result = LineRead::kLine;
  _lock_file(file_);
  for (int c; (c = _getc_nolock(file_)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == '\0') {
      result = LineRead::kNul;
      break;
    }
    if (len == capacity_) {
      const std::size_t grown = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
      char* bigger = grown > capacity_ ? static_cast<char*>(std::realloc(data_, grown)) : nullptr;
      if (bigger == nullptr) {
        result = LineRead::kNoMemory;
        break;
      }
      data_ = bigger;
      capacity_ = grown;
    }
    data_[len++] = static_cast<char>(c);
  }
  _unlock_file(file_);
  if (result != LineRead::kLine) return result;
  if (!any) return LineRead::kEnd;
  if (len > 0 && data_[len - 1] == '\r') --len;
  std::size_t from = 0;
  if (atStart_ && len >= kByteOrderMarkSize &&
      std::memcmp(data_, kByteOrderMark, kByteOrderMarkSize) == 0) {
    from = kByteOrderMarkSize;
  }
  atStart_ = false;
  try {
    if (len == from) {
      line.clear();
    } else {
      line.assign(data_ + from, len - from);
    }
  } catch (const std::bad_alloc&) {
    return LineRead::kNoMemory;
  }
  return LineRead::kLine;
}

// The file is opened with no sharing restriction and without waiting (a named pipe or a
// device is refused before anything is read from it); its size is checked before and
// while reading. File modes have no Win32 meaning (paths.h): the mode is 0, which no
// one else may read.
WholeRead readWholeFile(const char* name, std::size_t limit, WholeFile& out) {
  out = WholeFile{};
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return WholeRead::kMissing;
    out.error = detail::errnoOf(error);
    return WholeRead::kUnreadable;
  }
  struct HandleCloser {
    HANDLE h;
    ~HandleCloser() { CloseHandle(h); }
  } closer{h};
  if (GetFileType(h) != FILE_TYPE_DISK) return WholeRead::kNotRegular;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    out.error = detail::errnoOf(GetLastError());
    return WholeRead::kUnreadable;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return WholeRead::kDirectory;
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return WholeRead::kTooLarge;
  try {
    // One byte more than the limit shows a file that grew past it meanwhile.
    out.text.resize(limit + 1);
  } catch (const std::bad_alloc&) {
    out.error = ENOMEM;
    return WholeRead::kUnreadable;
  }
  std::size_t got = 0;
  while (got < out.text.size()) {
    const std::size_t want = std::min<std::size_t>(out.text.size() - got, 1u << 30);
    DWORD n = 0;
    if (!ReadFile(h, out.text.data() + got, static_cast<DWORD>(want), &n, nullptr)) {
      out.error = detail::errnoOf(GetLastError());
      return WholeRead::kUnreadable;
    }
    if (n == 0) break;
    got += n;
  }
  if (got > limit) return WholeRead::kTooLarge;
  out.text.resize(got);
  return WholeRead::kRead;
}

}  // namespace platform
