// servers.cpp: reading the servers file and resolving server names to backend targets,
// including the embedded default database of the name ".". Part of the client library;
// the backend registry decides which targets are known.
#include "servers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "platform.h"
#include "scrub.h"

namespace vtlib {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::size_t kServersFileLimit = 1024 * 1024;  // a larger file is not a servers file
constexpr unsigned kOthersMode = 0077;                  // bits that let others read or write

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Expand a leading "~/" of an sqlite target's path, and "~" alone to the home directory
// itself (which then fails to open as a directory, instead of making a file named "~").
std::string expandTarget(const std::string& target) {
  if (target.compare(0, kSqlitePrefix.size() + 2, "sqlite:~/") == 0)
    return std::string(kSqlitePrefix) + platform::homeDirectory() +
           target.substr(kSqlitePrefix.size() + 1);
  if (target == "sqlite:~") return std::string(kSqlitePrefix) + platform::homeDirectory();
  return target;
}

// Whether a server URI carries a password: in its user information ("user:pw@") or as
// a password parameter of its query.
bool targetHoldsPassword(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = target.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
    return true;
  const std::size_t query = rest.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view params = rest.substr(query + 1);
  params = params.substr(0, params.find('#'));
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    if (params.substr(0, amp).substr(0, 9) == "password=") return true;
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
  }
  return false;
}

// Warns on standard error, once per run, when the servers file calls for it.
void warnIfExposed(const std::string& path, unsigned mode,
                   const std::vector<ServerEntry>& entries) {
  static std::atomic<bool> warned{false};
  const std::string warning = exposureWarning(path, mode, entries);
  if (warning.empty() || warned.exchange(true)) return;
  std::fputs(warning.c_str(), stderr);
}

// Reads and parses the servers file at `path`. Returns true with `haveFile` telling
// whether there is one; false with `error` set when it is unusable.
bool loadServers(const std::string& path, std::vector<ServerEntry>& entries, bool& haveFile,
                 std::string& error) {
  const std::string where = "servers file " + path + ": ";
  platform::WholeFile file;
  haveFile = false;
  switch (platform::readWholeFile(path.c_str(), kServersFileLimit, file)) {
    case platform::WholeRead::kRead:
      break;
    case platform::WholeRead::kMissing:
      return true;
    case platform::WholeRead::kDirectory:
      error = where + "cannot be read: " + std::strerror(EISDIR);
      return false;
    case platform::WholeRead::kNotRegular:
      error = where + "is not a regular file";
      return false;
    case platform::WholeRead::kTooLarge:
      error = where + "is larger than 1 MiB";
      return false;
    case platform::WholeRead::kUnreadable:
      error = where + "cannot be read: " + std::strerror(file.error);
      return false;
  }
  if (!parseServers(file.text, path, entries, error)) return false;
  warnIfExposed(path, file.mode, entries);
  haveFile = true;
  return true;
}

}  // namespace

std::string exposureWarning(const std::string& path, unsigned mode,
                            const std::vector<ServerEntry>& entries) {
  if ((mode & kOthersMode) == 0) return "";
  bool secret = false;
  for (const ServerEntry& entry : entries) secret = secret || targetHoldsPassword(entry.target);
  if (!secret) return "";
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode & 0777u);
  return "servers file " + path + " holds a password and can be read by others (mode " + octal +
         "); chmod 600 it\n";
}

std::string serversFilePath() {
  const char* explicitPath = std::getenv("QUARN_SERVERS");
  if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
  return platform::configPath("quarn/servers");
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
  if (!loadServers(path, entries, haveFile, error)) return false;

  for (const ServerEntry& entry : entries) {
    if (entry.name == name) {
      target = expandTarget(entry.target);
      return true;
    }
  }
  if (name == ".") {
    const std::string dir = platform::dataPath("quarn");
    if (int why = platform::makePrivateDirectories(dir); why != 0) {
      error = "cannot create the folder " + dir + " for the local database: " + std::strerror(why);
      return false;
    }
    target = std::string(kSqlitePrefix) + platform::dataPath("quarn/local.db");
    return true;
  }
  // A name given as a URI may carry a password.
  const std::string shown = scrubbedTarget(name);
  error = haveFile ? "unknown server '" + shown + "': it is not listed in the servers file " + path
                   : "unknown server '" + shown + "': there is no servers file " + path;
  return false;
}

}  // namespace vtlib
