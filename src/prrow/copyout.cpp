// copyout.cpp: the data lines of a COPY ... TO STDOUT (result formatting). They go out
// through the output funnel as the server sent them. At a terminal, control bytes other
// than tab and the line end are shown in a visible form, so that no data line can move
// the cursor, clear the screen or retitle the window; files and pipes get the bytes.
#include <cstdio>
#include <string>

#include "platform.h"
#include "printernal.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The visible form of control byte `c` ("\r", "\t", "\xHH") appended to `out`.
void appendEscape(std::string& out, unsigned char c) {
  if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
}

}  // namespace

void appendVisibleControls(std::string& out, const char* data, std::size_t n, bool keepTab) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t plain = 0;  // start of the run of bytes that go out as they are
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    const bool c1 = c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F;
    const bool control = (c < 0x20 && c != '\n' && !(keepTab && c == '\t')) || c == 0x7F;
    if (!c1 && !control) continue;
    out.append(data + plain, i - plain);
    if (c1) {
      out += "\\u00";
      out += kHex[p[i + 1] >> 4];
      out += kHex[p[i + 1] & 0xF];
      ++i;
    } else {
      appendEscape(out, c);
    }
    plain = i + 1;
  }
  out.append(data + plain, n - plain);
}

// Each line is tested for an interrupt after it is written, as rows are.
std::int32_t quarnPrcopy(vtprocess* vtproc) {
  const bool terminal = platform::streamIsTerminal(stdout);
  std::string visible;
  for (;;) {
    const char* data = nullptr;
    std::int32_t len = 0;
    const int r = quarnPrOps.copyData(vtproc, &data, &len);
    if (r == VTNOMOREROWS) return VTNOMOREROWS;
    if (r != VTREGROW) return VTFAIL;
    const auto n = static_cast<std::size_t>(len);
    if (terminal) {
      visible.clear();
      appendVisibleControls(visible, data, n, true);
      ffwrite(visible.data(), visible.size());
    } else {
      ffwrite(data, n);
    }
    if (signalFlag.load() != 0) return ProcessSignal(vtproc, nullptr);
  }
}
