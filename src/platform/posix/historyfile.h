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

// The last kHistoryMax entries of the file at `path`, oldest first; none when the file
// is missing or cannot be read.
std::vector<std::string> historyLoad(const std::string& path);

// Append `entry` (no line end in it) as one line. The file is created with mode 0600, and
// its folder, when missing, with mode 0700. When the file then holds more than `limit`
// entries, it is replaced, under the same lock, by one holding the last `limit`. Returns
// false, with errno set, when the entry could not be written.
bool historyAppend(const std::string& path, const std::string& entry,
                   std::size_t limit = kHistoryMax);

}  // namespace platform::detail
