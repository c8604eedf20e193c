// copyout.cpp: the data lines of a COPY ... TO STDOUT (result formatting). They go out
// through the output funnel as the server sent them. At a terminal (escapeControls),
// control characters other than tab and the line end print in their visible form
// (textescape.h), so that no data line can move the cursor, clear the screen or retitle
// the window; files and pipes get the bytes.
#include "printernal.h"
#include "textescape.h"

// Each line is tested for an interrupt after it is written, as rows are.
std::int32_t quarnPrcopy(vtprocess* vtproc) {
  for (;;) {
    const char* data = nullptr;
    std::int32_t len = 0;
    const int r = quarnPrOps.copyData(vtproc, &data, &len);
    if (r == VTNOMOREROWS) return VTNOMOREROWS;
    if (r != VTREGROW) return VTFAIL;
    const auto n = static_cast<std::size_t>(len);
    if (escapeControls) {
      textescape::forEachVisiblePiece(
          data, n, textescape::Keep::kTabAndLineEnd,
          [](const char* piece, std::size_t size) { ffwrite(piece, size); });
    } else {
      ffwrite(data, n);
    }
    if (signalFlag.load() != 0) return ProcessSignal(vtproc, nullptr);
  }
}
