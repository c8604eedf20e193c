// fuzz_wrap.cpp: fuzz target for the server-message printing. The input's first bytes
// give the message number, state and level, the rest is the text. Checks that no line
// printed for the text is longer than 70 characters and that the text's non-blank bytes
// all come out, in order.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "session.h"
#include "settings.h"

namespace {

std::string withoutBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzin::StdoutCapture capture;
  fuzzin::Reader in(data, size);
  const bool header = (in.byte() & 1) != 0;
  const auto state = static_cast<std::int16_t>(in.u16());
  const auto msgno = static_cast<std::int32_t>(in.u16());
  std::string text = in.rest();
  text = text.substr(0, text.find('\0'));  // the callback gets a terminated string

  minErrLevel = 0;
  mOptionSet = 0;
  capture.begin();
  msg_handler(nullptr, 0, state, 10, text.c_str());
  const std::string out = capture.output();

  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      if (i - lineStart > 70) std::abort();
      lineStart = i + 1;
    }
  }
  if (lineStart != out.size()) std::abort();  // every piece ends its line
  if (withoutBlanks(out) != withoutBlanks(text)) std::abort();

  if (header) {
    // The header line and the level filter, for coverage; their output is not checked.
    minErrLevel = static_cast<std::int16_t>(state);
    mOptionSet = 1;
    msg_handler(nullptr, msgno, state, 16, text.c_str());
    capture.begin();
  }
  return 0;
}
