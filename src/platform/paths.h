// paths.h: the file-system services the client library takes from the platform: the
// user's home directory, the folders for configuration, data and state, what kind of
// thing a path names, and creating a private folder with its parents. Included through
// platform.h.
//
// File modes have no Win32 meaning. A folder made here, or a file made by createTempFile
// (tempfile.h), gets the access rights that its parent folder passes on there, and the
// user's profile folders are private to the user already; the modes named are POSIX's,
// and readWholeFile (textfile.h) gives the mode 0 there.
#pragma once

#include <string>

namespace platform {

// The home directory: $HOME when set and not empty, else the home folder of the
// effective user's password database entry; "" when neither is known. On Win32 the
// profile folder: %USERPROFILE% when set and not empty, else the system's.
std::string homeDirectory();

// The path of `relative` (parts separated by "/") in the user's folder for configuration
// files, data files or state (such as a history). On POSIX, as the XDG base directories
// have it: $XDG_CONFIG_HOME, $XDG_DATA_HOME or $XDG_STATE_HOME when it is an absolute
// path (a relative one is ignored), else ~/.config, ~/.local/share or ~/.local/state.
// On Win32, %APPDATA% for configuration and %LOCALAPPDATA% for data and state (else the
// system's own folders of those names), with "\" between the parts.
std::string configPath(const std::string& relative);
std::string dataPath(const std::string& relative);
std::string statePath(const std::string& relative);

enum class PathKind {
  kMissing,    // nothing there (or it cannot be looked at)
  kDirectory,  // a folder, or a link to one
  kOther,      // a file or anything else
};

// What `path` names, following links.
PathKind pathKind(const std::string& path);

// Create the folder `dir` and any missing parents, each readable, writable and searchable
// by its owner only (mode 0700). A folder already there is fine. Returns 0, or the error
// number (ENOTDIR when `dir` or a parent is something other than a folder). On Win32
// both "\" and "/" separate the parts.
int makePrivateDirectories(const std::string& dir);

}  // namespace platform
