// history.cpp: where the history file is, reading it, and appending to it under an
// exclusive lock (flock), so that two sessions on one file keep each other's entries.
// A file grown past its limit is rewritten to a new file of an unpredictable name,
// created exclusively in the same folder (never through a link planted there), and renamed
// over the old one; a session that waited for the lock on the old file then finds that the
// name points at another file, and takes the lock again on the new one. Only a regular
// file of at most 16 MiB is read: a FIFO would block the open, a device would never end.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform.h"
#include "posix/historyfile.h"

namespace platform {
namespace {

// How long an append may keep starting over because the file was replaced while it
// waited for the lock (each time, another session trimmed it).
constexpr auto kReplacedPatience = std::chrono::seconds(5);

// Create the folder of `path` and any missing parents, each with mode 0700.
bool makeParents(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const int error = makePrivateDirectories(path.substr(0, slash));
  if (error == 0) return true;
  errno = error;
  return false;
}

// The most bytes a history file may hold; 2,000 entries of ordinary lines take far less.
constexpr std::size_t kHistoryFileLimit = 16u << 20;

// The whole content of the open regular file `fd` from its start; false, with errno set,
// on a read error, when the file holds more than `cap` bytes (EFBIG) or when memory runs
// out (ENOMEM).
bool readAll(int fd, std::string& text, std::size_t cap) {
  text.clear();
  char block[64 * 1024];
  off_t at = 0;
  try {
    for (;;) {
      ssize_t n = pread(fd, block, sizeof block, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (static_cast<std::size_t>(n) > cap - text.size()) {
        errno = EFBIG;
        return false;
      }
      text.append(block, static_cast<std::size_t>(n));
      at += n;
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

bool writeAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// The offset just past the last `keep` lines of `text`: 0 when it holds no more.
std::size_t tailStart(const std::string& text, std::size_t keep) {
  std::size_t lines = 0;
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;  // the line end of the last line
  while (at > 0) {
    std::size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return 0;
    if (++lines == keep) return nl + 1;
    at = nl;
  }
  return 0;
}

// With the lock on `fd` held: when the file holds more than `limit` lines or more than
// kHistoryFileLimit bytes, write its last `limit` lines that fit in that many bytes to a
// new file beside it and rename that over `path`, so that the next session can read it.
bool trimLocked(int fd, const std::string& path, std::size_t limit) {
  std::string text;
  if (!readAll(fd, text, static_cast<std::size_t>(-1))) return false;
  std::size_t from = tailStart(text, limit);
  if (text.size() - from > kHistoryFileLimit) {
    from = text.find('\n', text.size() - kHistoryFileLimit - 1);
    from = from == std::string::npos ? text.size() : from + 1;
  }
  if (from == 0) return true;
  // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600 under a name no other
  // user can guess: an existing name, or a link planted there, is never opened.
  std::string temp = path + ".XXXXXX";
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return false;
  bool ok = writeAll(out, text.data() + from, text.size() - from);
  ok = close(out) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// An open descriptor, closed (and its lock released) with the object.
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Opens `path` with `flags` without waiting (a FIFO would wait for a writer), and only
// when it is a regular file: otherwise returns -1 with `notRegular` set (errno EINVAL).
int openRegular(const std::string& path, int flags, bool& notRegular) {
  notRegular = false;
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    notRegular = true;
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Whether `path` still names the file open on `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

std::string historyFilePath() {
  const char* explicitPath = std::getenv("QUARN_HISTORY");
  if (explicitPath != nullptr) return explicitPath;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quarn/history";
  const std::string home = homeDirectory();
  if (home.empty()) return "";
  return home + "/.local/state/quarn/history";
}

namespace detail {

HistoryLoad historyLoad(const std::string& path) {
  HistoryLoad load;
  bool notRegular = false;
  Descriptor file(openRegular(path, O_RDONLY, notRegular));
  if (file.fd < 0) {
    if (notRegular) {
      load.refusal = "is not a regular file";
    } else if (errno != ENOENT) {
      load.refusal = std::string("cannot be read: ") + std::strerror(errno);
    }
    return load;
  }
  flock(file.fd, LOCK_SH);
  std::string text;
  if (!readAll(file.fd, text, kHistoryFileLimit)) {
    load.refusal = errno == EFBIG ? "is larger than 16 MiB"
                                  : std::string("cannot be read: ") + std::strerror(errno);
    return load;
  }
  try {
    const std::size_t from = tailStart(text, kHistoryMax);
    for (std::size_t at = from; at < text.size();) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      load.entries.emplace_back(text, at, nl - at);
      at = nl + 1;
    }
  } catch (const std::bad_alloc&) {
    load.entries.clear();
    load.refusal = std::string("cannot be read: ") + std::strerror(ENOMEM);
  }
  return load;
}

bool historyAppend(const std::string& path, const std::string& entry, std::size_t limit) {
  if (!makeParents(path)) return false;
  std::string line = entry;
  line.push_back('\n');
  const auto giveUp = std::chrono::steady_clock::now() + kReplacedPatience;
  while (std::chrono::steady_clock::now() < giveUp) {
    bool notRegular = false;
    Descriptor file(openRegular(path, O_RDWR | O_CREAT, notRegular));
    if (file.fd < 0) return false;
    int rc;
    while ((rc = flock(file.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return false;
    if (!stillNamed(file.fd, path)) continue;  // replaced by a trim while we waited
    if (lseek(file.fd, 0, SEEK_END) < 0 || !writeAll(file.fd, line.data(), line.size())) {
      return false;
    }
    trimLocked(file.fd, path, limit);  // a failed trim leaves a longer file, nothing lost
    return true;
  }
  errno = EAGAIN;
  return false;
}

}  // namespace detail
}  // namespace platform
