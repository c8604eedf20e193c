// fuzz_cmdline.cpp: fuzz target for the command loop's reading of one line: its
// classification and the argument word that ":r" takes. The input is an optional
// terminator (the text before the first line end, when it would fit -c) and the line.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "session.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::strcpy(cmdTerm, "go");
  const std::size_t cut = input.find('\n');
  if (cut != std::string::npos && cut > 0 && cut < sizeof cmdTerm && input.find('\0') > cut) {
    std::memcpy(cmdTerm, input.data(), cut);
    cmdTerm[cut] = '\0';
    input.erase(0, cut + 1);
  }
  cmdTermLen = static_cast<std::uint16_t>(std::strlen(cmdTerm));

  cmdbuf = input;
  const LineKind kind = classifyLine(cmdbuf);
  switch (kind) {
    case LineKind::kEnd:
    case LineKind::kShell:
    case LineKind::kEdit:
    case LineKind::kReadScript:
    case LineKind::kReset:
    case LineKind::kTerminator:
    case LineKind::kSql:
      break;
  }

  std::memset(readFile, 'x', sizeof readFile);
  getFileName();
  // The word is terminated inside readFile, holds no separator and is part of the line.
  const void* nul = std::memchr(readFile, '\0', sizeof readFile);
  if (nul == nullptr) std::abort();
  const std::string word(readFile);
  if (word.find_first_of(" \t") != std::string::npos) std::abort();
  if (!word.empty() && cmdbuf.find(word) == std::string::npos) std::abort();
  if (cmdbuf != input) std::abort();  // the line itself is left as it was
  return 0;
}
