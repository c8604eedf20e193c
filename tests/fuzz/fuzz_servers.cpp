// fuzz_servers.cpp: fuzz target for the servers-file parser, the one file of outside text
// the library reads. Checks that a parse either fails with a message naming the file and
// a line, or gives entries with a name and a target, each taken from the text.
#include <cstdlib>
#include <string>
#include <vector>

#include "servers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vtlib::ServerEntry> entries;
  std::string error;
  if (!vtlib::parseServers(text, "servers", entries, error)) {
    if (error.rfind("servers file servers, line ", 0) != 0) std::abort();
    return 0;
  }
  for (const vtlib::ServerEntry& e : entries) {
    if (e.name.empty() || e.target.empty() || e.line < 1) std::abort();
    if (text.find(e.name) == std::string::npos || text.find(e.target) == std::string::npos)
      std::abort();
  }
  return 0;
}
