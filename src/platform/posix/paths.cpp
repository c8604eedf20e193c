// paths.cpp: the home directory ($HOME or the password database), the XDG base
// directories, path kinds (stat) and private folders (mkdir with mode 0700) for POSIX
// systems.
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "internal.h"

namespace platform {
namespace {

// The effective user's home folder from the password database; "" when unknown.
std::string passwdHome() { return detail::passwdField(detail::PasswdField::kHome); }

// $VAR/relative when $VAR is an absolute path, else ~/fallback/relative. A relative value
// is ignored, as the XDG base-directory rules say: it would name a different folder in
// every directory.
std::string xdgPath(const char* var, const char* fallback, const std::string& relative) {
  const char* value = std::getenv(var);
  if (value != nullptr && value[0] == '/') return value + ("/" + relative);
  return homeDirectory() + "/" + fallback + "/" + relative;
}

}  // namespace

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return passwdHome();
}

std::string configPath(const std::string& relative) {
  return xdgPath("XDG_CONFIG_HOME", ".config", relative);
}

std::string dataPath(const std::string& relative) {
  return xdgPath("XDG_DATA_HOME", ".local/share", relative);
}

std::string statePath(const std::string& relative) {
  return xdgPath("XDG_STATE_HOME", ".local/state", relative);
}

PathKind pathKind(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

int makePrivateDirectories(const std::string& dir) {
  switch (pathKind(dir)) {
    case PathKind::kDirectory:
      return 0;
    case PathKind::kOther:
      return ENOTDIR;
    case PathKind::kMissing:
      break;
  }
  std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int error = makePrivateDirectories(dir.substr(0, slash)); error != 0) return error;
  }
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace platform
