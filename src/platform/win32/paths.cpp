// paths.cpp: the profile folder, the folders for configuration (%APPDATA%) and for data
// and state (%LOCALAPPDATA%), path kinds and folder creation on Win32. Folders are made
// with the access rights their parent passes on: file modes have no Win32 meaning.
#include "paths.h"

#include <shlobj.h>

#include <cerrno>
#include <cstdlib>

#include "internal.h"

namespace platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The environment's `name` when set and not empty, else the system's folder `csidl`;
// "" when neither is known.
std::string userFolder(const char* name, int csidl) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  char path[MAX_PATH];
  if (SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT,
                       path) != S_OK)
    return "";
  return path;
}

// `relative` under `base`, with "\" between the parts.
std::string under(std::string base, const std::string& relative) {
  if (base.empty() || !isSeparator(base.back())) base += '\\';
  for (char c : relative) base += c == '/' ? '\\' : c;
  return base;
}

}  // namespace

namespace detail {

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

}  // namespace detail

std::string homeDirectory() { return userFolder("USERPROFILE", CSIDL_PROFILE); }

std::string configPath(const std::string& relative) {
  return under(userFolder("APPDATA", CSIDL_APPDATA), relative);
}

std::string dataPath(const std::string& relative) {
  return under(userFolder("LOCALAPPDATA", CSIDL_LOCAL_APPDATA), relative);
}

std::string statePath(const std::string& relative) { return dataPath(relative); }

// The attributes of what the path leads to: a link is opened (with no access asked for)
// to reach its target; what cannot be opened is looked at where it is.
PathKind pathKind(const std::string& path) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) attributes = info.dwFileAttributes;
    CloseHandle(h);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::kDirectory : PathKind::kOther;
}

// Parents first. A drive's root ("C:", "C:\") and a share always exist, so the walk up
// ends there.
int makePrivateDirectories(const std::string& dir) {
  switch (pathKind(dir)) {
    case PathKind::kDirectory:
      return 0;
    case PathKind::kOther:
      return ENOTDIR;
    case PathKind::kMissing:
      break;
  }
  std::size_t sep = dir.find_last_of("\\/");
  if (sep != std::string::npos && sep > 0) {
    if (int error = makePrivateDirectories(dir.substr(0, sep)); error != 0) return error;
  }
  if (CreateDirectoryA(dir.c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS ? 0 : detail::errnoOf(error);
}

}  // namespace platform
