// servers.h: the servers file, which maps a server name to a target (an embedded database
// file, an in-memory database or a server URI), and the embedded default database that
// the name "." opens when the file does not list it. Internal to the client library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vtlib {

// One line of the servers file.
struct ServerEntry {
  std::string name;    // case-sensitive
  std::string target;  // "sqlite:PATH", "sqlite::memory:", "postgresql://..."
  int line = 0;
};

// The servers file's path: $QUARN_SERVERS, else $XDG_CONFIG_HOME/quarn/servers when that
// is an absolute path, else ~/.config/quarn/servers.
std::string serversFilePath();

// Parse the text of a servers file named `path`. Returns true and fills `entries`, or
// false with `error` set to "servers file PATH, line N: ...".
bool parseServers(std::string_view text, const std::string& path, std::vector<ServerEntry>& entries,
                  std::string& error);

// The warning due for a servers file at `path` with permission bits `mode` and these
// entries: one line when a target carries a password (in the URI's user information or
// a password parameter) and any of the bits 0077 is set; "" otherwise. The file is used
// all the same; resolveServer prints the warning on standard error once per run.
std::string exposureWarning(const std::string& path, unsigned mode,
                            const std::vector<ServerEntry>& entries);

// Resolve `name` through the servers file to a target ready for a backend: a leading
// "~/" of an sqlite path (or "~" alone) expanded, a `name` that is itself a target of the
// registry taken as it is (the file is not read), and "." not listed mapped to the embedded
// default
// (its folder created, mode 0700). Returns false with a clear `error` when the name is
// unknown, the file unreadable, malformed, not a regular file or larger than 1 MiB, or
// the default folder cannot be made.
bool resolveServer(const std::string& name, std::string& target, std::string& error);

}  // namespace vtlib
