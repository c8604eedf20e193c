// fuzz_options.cpp: fuzz target for the command-line option scan. The input is cut at
// NUL bytes into the arguments after the program name; the scan must never read or write
// outside them or the settings, whatever their letters and lengths.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "session.h"
#include "settings.h"

namespace {

constexpr std::size_t kMaxArgs = 64;

// The checks on the settings after a scan: every string setting is still terminated
// inside its storage.
void checkSettings() {
  if (std::memchr(cmdTerm, '\0', sizeof cmdTerm) == nullptr) std::abort();
  if (std::memchr(userName, '\0', sizeof userName) == nullptr) std::abort();
  if (std::memchr(server, '\0', sizeof server) == nullptr) std::abort();
  if (std::memchr(inputFileName, '\0', sizeof inputFileName) == nullptr) std::abort();
  if (std::memchr(outputFileName, '\0', sizeof outputFileName) == nullptr) std::abort();
  if (std::strlen(vtSeparator) > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::quietStdout();
  static vtloginrec* record = vtlogin();
  if (record == nullptr) std::abort();

  // Each argument in its own allocation, so that reading past one is caught.
  std::vector<std::vector<char>> storage;
  storage.emplace_back(std::vector<char>{'q', 'u', 'a', 'r', 'n', '\0'});
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size && storage.size() < kMaxArgs; ++i) {
    if (i == size || data[i] == '\0') {
      std::vector<char> arg(data + start, data + i);
      arg.push_back('\0');
      storage.push_back(std::move(arg));
      start = i + 1;
    }
  }
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  scanOptions(static_cast<int>(storage.size()), argv.data(), record);
  checkSettings();
  return 0;
}
