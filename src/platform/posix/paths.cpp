// paths.cpp: the home directory ($HOME or the password database), path kinds (stat) and
// private folders (mkdir with mode 0700) for POSIX systems.
#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// The effective user's home folder from the password database; "" when unknown.
std::string passwdHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> work(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(geteuid(), &entry, work.data(), work.size(), &found);
    if (rc == ERANGE && work.size() < (1u << 20)) {
      work.resize(work.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
}

}  // namespace

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return passwdHome();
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
