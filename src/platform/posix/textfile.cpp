// textfile.cpp: text files on POSIX: fopen, or open with O_NOFOLLOW for a file that must
// not be a link, both close-on-exec; fstat refuses a directory; lines of any length are
// read a byte at a time from stdio's buffer, stopping at a NUL byte.
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = sizeof kByteOrderMark - 1;
constexpr std::size_t kFirstLineCapacity = 256;

bool isDirectory(std::FILE* file) {
  struct stat st;
  // When fstat itself fails, the answer is false, so the stream is still handed out and an error
  // shows up only on reading.
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* openNoFollow(const char* name) {
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "r");
  // fdopen takes over the descriptor only when it succeeds, so after a failure it must be closed
  // here.
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

std::FILE* openTextFile(const char* name, bool noFollow) {
  std::FILE* file = noFollow ? openNoFollow(name) : std::fopen(name, "re");
  if (file != nullptr && isDirectory(file)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

TextLines::~TextLines() { std::free(data_); }

LineRead TextLines::next(std::string& line) {
  std::size_t len = 0;
  // Tells an empty line from the end: a lone "\n" sets it with len still 0 and gives an empty
  // line, while EOF at once leaves it false.
  bool any = false;
  for (int c; (c = getc_unlocked(file_)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == '\0') return LineRead::kNul;
    if (len == capacity_) {
      const std::size_t grown = capacity_ == 0 ? kFirstLineCapacity : capacity_ * 2;
      // Doubling that wraps round comes out smaller than the old capacity.
      if (grown < capacity_) return LineRead::kNoMemory;
      // The result is held apart from data_, because a failed realloc leaves the old block
      // allocated and the destructor must still free it.
      auto* data = static_cast<char*>(std::realloc(data_, grown));
      if (data == nullptr) return LineRead::kNoMemory;
      data_ = data;
      capacity_ = grown;
    }
    data_[len++] = static_cast<char>(c);
  }
  if (!any) return LineRead::kEnd;
  // Just one "\r" is dropped, so "a\r\r\n" gives "a\r"; a last line without "\n" loses its "\r"
  // too.
  if (len > 0 && data_[len - 1] == '\r') --len;
  std::size_t from = 0;
  if (atStart_ && len >= kByteOrderMarkSize &&
      std::memcmp(data_, kByteOrderMark, kByteOrderMarkSize) == 0) {
    from = kByteOrderMarkSize;
  }
  atStart_ = false;
  try {
    // An empty first line arrives here before any buffer was allocated, so data_ may be null and
    // is not passed to assign.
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

WholeRead readWholeFile(const char* name, std::size_t limit, WholeFile& out) {
  out = WholeFile{};
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return WholeRead::kMissing;
    out.error = errno;
    return WholeRead::kUnreadable;
  }
  // Closes the descriptor on each return below; errno is copied to out.error first, since close
  // may change it.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    out.error = errno;
    return WholeRead::kUnreadable;
  }
  if (S_ISDIR(st.st_mode)) return WholeRead::kDirectory;
  if (!S_ISREG(st.st_mode)) return WholeRead::kNotRegular;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
    return WholeRead::kTooLarge;
  }
  out.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  try {
    // One byte more than the limit shows a file that grew past it meanwhile.
    out.text.resize(limit + 1);
  } catch (const std::bad_alloc&) {
    out.error = ENOMEM;
    return WholeRead::kUnreadable;
  }
  std::size_t got = 0;
  // With a limit of 10 the buffer holds 11 bytes: a file of 4 ends with got 4, while one grown to
  // 12 stops at 11 and is refused.
  while (got < out.text.size()) {
    const ssize_t n = read(fd, out.text.data() + got, out.text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      return WholeRead::kUnreadable;
    }
    got += static_cast<std::size_t>(n);
  }
  // The text still has its full limit + 1 bytes on this return, so callers may use it only after
  // kRead.
  if (got > limit) return WholeRead::kTooLarge;
  out.text.resize(got);
  return WholeRead::kRead;
}

}  // namespace platform
