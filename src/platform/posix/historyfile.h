// historyfile.h: the line editor's history file, one entry a line. Two sessions may use
// one file at once: every change is made under an exclusive lock on the file, so neither
// loses the other's entries. Internal to the POSIX platform layer (and its tests).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::detail {

// The most entries the file keeps; older ones are dropped when a new one comes.
constexpr std::size_t kHistoryMax = 2000;

// What historyLoad found.
struct HistoryLoad {
  std::vector<std::string> entries;  // the last kHistoryMax entries, oldest first
  std::string refusal;  // why the file cannot be used ("is not a regular file"); "" when
                        // it was read or is missing
};

// The entries of the file at `path`: none when it is missing; none, with the refusal,
// when it is no regular file (a FIFO, a device, a folder), holds more than 16 MiB or
// cannot be read. The open never waits and no allocation failure escapes.
HistoryLoad historyLoad(const std::string& path);

// Append `entry` (no line end in it) as one line. The file is created with mode 0600, and
// its folder, when missing, with mode 0700. When the file then holds more than `limit`
// entries or more than 16 MiB, it is replaced, under the same lock, by one holding the
// last `limit` that fit in 16 MiB. Returns false, with errno set, when the entry could
// not be written (EINVAL: `path` is no regular file).
bool historyAppend(const std::string& path, const std::string& entry,
                   std::size_t limit = kHistoryMax);

}  // namespace platform::detail
