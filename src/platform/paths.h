// paths.h: the file-system services the client library takes from the platform: the
// user's home directory, what kind of thing a path names, and creating a private folder
// with its parents. Included through platform.h.
#pragma once

#include <string>

namespace platform {

// The home directory: $HOME when set and not empty, else the home folder of the
// effective user's password database entry; "" when neither is known.
std::string homeDirectory();

enum class PathKind {
  kMissing,    // nothing there (or it cannot be looked at)
  kDirectory,  // a folder, or a link to one
  kOther,      // a file or anything else
};

// What `path` names, following links.
PathKind pathKind(const std::string& path);

// Create the folder `dir` and any missing parents, each readable, writable and searchable
// by its owner only. A folder already there is fine. Returns 0, or the error number
// (ENOTDIR when `dir` or a parent is something other than a folder).
int makePrivateDirectories(const std::string& dir);

}  // namespace platform
