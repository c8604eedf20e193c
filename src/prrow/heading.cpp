// heading.cpp: the line layout shared by all result printing: heading line and
// underline of a result set, and the blank lead-in and tail with which a compute line
// puts its text under a regular column. Breaks lines by the wrap rule of printernal.h.
#include <algorithm>
#include <cstring>

#include "printernal.h"

namespace {

constexpr std::size_t kNameSize = sizeof(vtcolinfor::colname);

// Write the column's name as shown, filled with blanks to its print width w. The name is
// taken by its length, stopping early at a NUL and at the end of the descriptor's array.
void writeName(const vtcolinfor* col, std::int32_t w) {
  const std::size_t max = std::min<std::size_t>(col->colnamelen, kNameSize);
  const void* nul = std::memchr(col->colname, '\0', max);
  const std::size_t n =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - col->colname) : max;
  const std::size_t columns = prrow::shownColumns(col->colname, n);
  prrow::writeFilled(prrow::fillOf(prrow::Align::kLeft, columns, w), col->colname, n);
}

// The walk of the heading and the underline: every visible column in order, each after
// the wrap check for its print width w; `emit(col, w)` writes what stands for it.
template <typename Emit>
void walkVisibleColumns(const vtprocess* vtproc, Emit emit) {
  std::int32_t p = 0;
  for (std::int16_t c = 0; c < vtproc->vtcolnum; ++c) {
    const vtcolinfor* col = vtproc->vtcolinfo[c];
    if ((col->status & VTCOLHIDDEN) != 0) continue;
    const std::int32_t w = prrow::columnWidth(col);
    p = prrow::wrapCheck(p, w);
    emit(col, w);
  }
}

}  // namespace

// The separator goes before each column and once more at the end of the line; then the
// underline of dashes.
int quarnPrhead(vtprocess* vtproc) {
  if (vtproc->vtcolnum <= 0) return 1;
  walkVisibleColumns(vtproc, [](const vtcolinfor* col, std::int32_t w) {
    ffputs(vtSeparator);
    writeName(col, w);
  });
  ffputs(vtSeparator);
  ffwrite("\n", 1);
  quarnPrhdline(vtproc, "-");
  return 1;
}

// The separator goes at the start of the line and after each column, so on a
// continuation line the underline starts right after the tab.
void quarnPrhdline(vtprocess* vtproc, const char* linechar) {
  ffputs(vtSeparator);
  walkVisibleColumns(vtproc, [linechar](const vtcolinfor*, std::int32_t w) {
    prrow::writeRepeated(linechar, w);
    ffputs(vtSeparator);
  });
  ffwrite("\n", 1);
}

// Each broken line is ended by as many blanks as it had positions. After a break the
// returned position counts the 8 of the tab.
std::int32_t TabToColumn(vtprocess* vtproc, std::int16_t column) {
  std::int32_t p = 0;
  const std::int16_t end = std::min(column, vtproc->vtcolnum);
  for (std::int16_t c = 0; c < end; ++c) {
    p = prrow::wrapStep(p, prrow::columnWidth(vtproc->vtcolinfo[c]), [p] {
      prrow::writeBlanks(p);
      ffwrite("\n\t", 2);
    });
  }
  return p;
}

// The blank count of a continuation line starts at 8, for the tab.
void TabAfterColumn(vtprocess* vtproc, std::int16_t column, std::int32_t position) {
  std::int32_t tracked = position;
  std::int64_t blanks = 0;
  for (std::int32_t c = column + 1; c < vtproc->vtcolnum; ++c) {
    const std::int32_t w = prrow::columnWidth(vtproc->vtcolinfo[c]);
    tracked = prrow::wrapStep(tracked, w, [&blanks] {
      prrow::writeBlanks(blanks);
      ffwrite("\n\t", 2);
      blanks = 8;
    });
    blanks += w + 1;
  }
  prrow::writeBlanks(blanks);
}
