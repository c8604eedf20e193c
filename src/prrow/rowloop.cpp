// rowloop.cpp: the row loop that prints one result set: headings, then every row the
// library delivers, regular rows cell by cell and compute rows column by column,
// repeating the headings after each group of rowGroupNum rows and after compute rows,
// handing the first screen of rows to standard output as soon as it is written, and
// ending the result when standard output has failed.
// signalFlag is tested once per complete regular row; ProcessSignal is the printing's
// reaction to it.
#include <cstdlib>

#include "printernal.h"

namespace {

// The number of compute columns of the current row of `computeid`, 0 when the library's
// records hold no such row.
std::int16_t computeColumns(const vtprocess* vtproc, int computeid) {
  if (vtproc->vtaltdata == nullptr || computeid > INT16_MAX) return 0;
  // vtaltdata has an entry for each descriptor of the chain, and no more.
  const vtacomputes* clause = vtproc->vtcomputes;
  for (int n = 1; n < computeid && clause != nullptr; ++n) clause = clause->nextcompute;
  if (clause == nullptr) return 0;
  const vtaltdata* row = vtproc->vtaltdata[computeid - 1];
  return row != nullptr ? row->numaltcols : 0;
}

// A regular row: its cells, then (for a result with columns) the closing separator and
// line end. Returns false when a cell cannot be printed.
bool printRegularRow(vtprocess* vtproc) {
  std::int32_t position = 0;
  for (std::int16_t i = 0; i < vtproc->vtcolnum; ++i) {
    if (PrintRowColumnData(vtproc, i, &position) == 0) return false;
  }
  return true;
}

}  // namespace

// Frees the caller's work buffer (if any), cancels the rest of the connection's results
// and ends the output with an empty line. signalFlag stays raised so that the batch
// execution stops at its next test. Always returns 1.
int ProcessSignal(vtprocess* vtproc, char* ptr) {
  std::free(ptr);
  quarnPrOps.cancel(vtproc);
  ffputs("\n");
  return 1;
}

// A due repetition of the headings waits for the next regular row, so none follow the
// last row. The result of quarnPrhead and vtpralthead is not needed: a missing heading
// only leaves the rows without it.
std::int32_t quarnPrrow(vtprocess* vtproc) {
  std::int32_t groupCount = 0;
  std::int32_t rowCount = 0;   // regular rows printed, up to the first screen's
  std::int32_t unchecked = 0;  // regular rows printed since the output was last looked at
  quarnPrhead(vtproc);
  bool printHeads = false;
  for (;;) {
    const int r = quarnPrOps.nextRow(vtproc);
    if (r == VTNOMOREROWS) return VTNOMOREROWS;
    if (r == VTFAIL) return VTFAIL;
    if (r == VTREGROW) {
      if (printHeads) {
        ffwrite("\n", 1);
        quarnPrhead(vtproc);
        groupCount = 0;
        printHeads = false;
      }
      if (!printRegularRow(vtproc)) return VTFAIL;
      if (rowGroupNum > 0 && ++groupCount >= rowGroupNum) {
        groupCount = 0;
        printHeads = true;
      }
      if (vtproc->vtcolnum > 0) {
        ffputs(vtSeparator);
        ffwrite("\n", 1);
        if (signalFlag.load() != 0) return ProcessSignal(vtproc, nullptr);
      }
      if (rowCount < kFirstScreenRows && ++rowCount == kFirstScreenRows) quarnOutputFirstScreen();
      // Output that fails ends the result: its rows are not read to no end. The batch's
      // end then reports the failure.
      if (++unchecked == kOutputCheckRows) {
        unchecked = 0;
        if (quarnOutputFailed()) {
          quarnPrOps.cancel(vtproc);
          return VTFAIL;
        }
      }
    } else if (r > 0) {
      const auto id = static_cast<std::int16_t>(r);
      const std::int16_t columns = computeColumns(vtproc, r);
      for (std::int16_t i = 0; i < columns; ++i) {
        vtpralthead(vtproc, i, id);
        if (PrintAltRowColumnData(vtproc, i, id) == 0) return VTFAIL;
      }
      printHeads = true;
    }
  }
}
