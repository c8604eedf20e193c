// servers.cpp: reading the servers file and resolving server names to backend targets,
// including the embedded default database of the name ".". Part of the client library;
// the backend registry decides which targets are known.
#include "servers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backend.h"
#include "platform.h"

namespace vtlib {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// $VAR when set and not empty, else ~/FALLBACK.
std::string xdgDir(const char* var, const char* fallback) {
  const char* value = std::getenv(var);
  if (value != nullptr && *value != '\0') return value;
  return platform::homeDirectory() + "/" + fallback;
}

// Expand a leading "~/" of an sqlite target's path.
std::string expandTarget(const std::string& target) {
  if (target.compare(0, kSqlitePrefix.size() + 2, "sqlite:~/") == 0)
    return std::string(kSqlitePrefix) + platform::homeDirectory() +
           target.substr(kSqlitePrefix.size() + 1);
  return target;
}

}  // namespace

std::string serversFilePath() {
  const char* explicitPath = std::getenv("QUARN_SERVERS");
  if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
  return xdgDir("XDG_CONFIG_HOME", ".config") + "/quarn/servers";
}

bool parseServers(std::string_view text, const std::string& path, std::vector<ServerEntry>& entries,
                  std::string& error) {
  entries.clear();
  int lineNo = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && !isBlank(line[nameEnd])) ++nameEnd;
    ServerEntry entry{std::string(line.substr(0, nameEnd)), {}, lineNo};
    std::string_view rest = line.substr(nameEnd);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    entry.target = std::string(rest);

    std::string where = "servers file " + path + ", line " + std::to_string(lineNo) + ": ";
    if (entry.target.empty()) {
      error = where + "server '" + entry.name + "' has no target";
      return false;
    }
    // The target is not echoed: a server URI may carry a password.
    if (backendFor(entry.target) == nullptr) {
      error = where + "the target of server '" + entry.name + "' must be " + targetFormsText();
      return false;
    }
    for (const ServerEntry& earlier : entries) {
      if (earlier.name == entry.name) {
        error = where + "server '" + entry.name + "' is already listed on line " +
                std::to_string(earlier.line);
        return false;
      }
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool resolveServer(const std::string& name, std::string& target, std::string& error) {
  if (backendFor(name) != nullptr) {  // a target itself: no servers file is read
    target = expandTarget(name);
    return true;
  }
  const std::string path = serversFilePath();
  std::vector<ServerEntry> entries;
  bool haveFile = false;
  if (platform::pathKind(path) == platform::PathKind::kDirectory) {
    error = "servers file " + path + ": cannot be read: " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
      error = "servers file " + path + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    if (!parseServers(text.str(), path, entries, error)) return false;
    haveFile = true;
  } else if (errno != ENOENT) {
    error = "servers file " + path + ": cannot be read: " + std::strerror(errno);
    return false;
  }

  for (const ServerEntry& entry : entries) {
    if (entry.name == name) {
      target = expandTarget(entry.target);
      return true;
    }
  }
  if (name == ".") {
    const std::string dir = xdgDir("XDG_DATA_HOME", ".local/share") + "/quarn";
    if (int why = platform::makePrivateDirectories(dir); why != 0) {
      error = "cannot create the folder " + dir + " for the local database: " + std::strerror(why);
      return false;
    }
    target = std::string(kSqlitePrefix) + dir + "/local.db";
    return true;
  }
  error = haveFile ? "unknown server '" + name + "': it is not listed in the servers file " + path
                   : "unknown server '" + name + "': there is no servers file " + path;
  return false;
}

}  // namespace vtlib
