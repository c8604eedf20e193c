// compute.cpp: compute (aggregate) rows. Each compute column prints as three lines laid
// out like a whole row in which only the aggregate's source column holds text: heading
// (name or operator word), underline ("-" with a by-list, "=" for a grand total), value.
#include <algorithm>
#include <cstring>

#include "printernal.h"

namespace {

// The records one compute column is printed from. Looked up anew by every call.
struct ComputeColumn {
  const vtacomputes* clause;
  const vtaltcolinfor* alt;
  const vtcolinfor* source;
  std::int16_t sourceIndex;
};

// Find compute column `column` of the clause serving `computeid` (the computeid-th
// descriptor of the chain) and its source column. False when the records do not hold
// it, in which case nothing is printed for it.
bool findColumn(const vtprocess* vtproc, std::int16_t column, std::int16_t computeid,
                ComputeColumn* out) {
  if (computeid < 1 || column < 0) return false;
  const vtacomputes* clause = vtproc->vtcomputes;
  for (std::int16_t n = 1; n < computeid && clause != nullptr; ++n) clause = clause->nextcompute;
  if (clause == nullptr || clause->vtalts == nullptr || column >= clause->vtnumaltcols)
    return false;
  const vtaltcolinfor* alt = clause->vtalts[column];
  if (alt == nullptr || alt->sllist < 1 || alt->sllist > vtproc->vtcolnum) return false;
  out->clause = clause;
  out->alt = alt;
  out->sourceIndex = static_cast<std::int16_t>(alt->sllist - 1);
  out->source = vtproc->vtcolinfo[out->sourceIndex];
  return true;
}

// The compute cell of `column` in the current row of `computeid`, or null.
const vtarowinfor* findCell(const vtprocess* vtproc, std::int16_t column, std::int16_t computeid) {
  if (vtproc->vtaltdata == nullptr) return nullptr;
  const vtaltdata* row = vtproc->vtaltdata[computeid - 1];
  if (row == nullptr || row->altdata == nullptr || column >= row->numaltcols) return nullptr;
  return row->altdata[column];
}

std::int32_t computeWidth(const vtaltcolinfor* alt) {
  return GetColumnPrLength(alt->altcoltype, alt->altcolnamelen, alt->altcollength);
}

// One heading or underline line: the leading blank, the lead-in to the source column,
// then either `text` filled to W (a longer text whole) or, with `linechar`, W line
// characters; then the rest of the row's layout and "\n". The position handed on to
// TabAfterColumn leaves out the leading blank: one less than the wrap check's.
void writeComputeLine(vtprocess* vtproc, const ComputeColumn& cc, const char* text, std::size_t len,
                      const char* linechar, std::int32_t W) {
  ffwrite(" ", 1);
  const std::int32_t lead = TabToColumn(vtproc, cc.sourceIndex);
  prrow::writeBlanks(lead);
  const std::int32_t position = prrow::wrapCheck(lead, W) - 1;
  if (linechar != nullptr) {
    prrow::writeRepeated(linechar, W);
  } else {
    prrow::writeFilled(prrow::fillOf(prrow::Align::kLeft, prrow::shownColumns(text, len), W), text,
                       len);
  }
  TabAfterColumn(vtproc, cc.sourceIndex, position);
  ffwrite("\n", 1);
}

}  // namespace

void GetAltColHeader(std::int16_t type, char* buffer) {
  const char* word = nullptr;
  switch (type) {
    case VTAOPCNT:
      word = "count";
      break;
    case VTAOPSUM:
      word = "sum";
      break;
    case VTAOPAVG:
      word = "avg";
      break;
    case VTAOPMIN:
      word = "min";
      break;
    case VTAOPMAX:
      word = "max";
      break;
    default:
      return;
  }
  std::memcpy(buffer, word, std::strlen(word) + 1);
}

// Heading and underline are W wide, the larger of the compute value's print width and
// the source column's. signalFlag is tested after each line; the underline is skipped
// once it is raised. An operator code without a word gets an empty heading.
int vtpralthead(vtprocess* vtproc, std::int16_t column, std::int16_t computeid) {
  ComputeColumn cc{};
  if (!findColumn(vtproc, column, computeid, &cc)) return 1;
  const std::int32_t W = std::max(computeWidth(cc.alt), prrow::columnWidth(cc.source));

  char word[8] = "";
  const char* text = word;
  std::size_t len = 0;
  if (cc.alt->altcolnamelen > 0 && cc.alt->altcolname != nullptr) {
    text = cc.alt->altcolname;
    len = cc.alt->altcolnamelen;
  } else {
    GetAltColHeader(cc.alt->altoptype, word);
    len = std::strlen(word);
  }
  writeComputeLine(vtproc, cc, text, len, nullptr, W);
  if (signalFlag.load() != 0) return ProcessSignal(vtproc, nullptr);
  writeComputeLine(vtproc, cc, nullptr, 0, cc.clause->vtbylist != 0 ? "-" : "=", W);
  if (signalFlag.load() != 0) return ProcessSignal(vtproc, nullptr);
  return 1;
}

// The value keeps its own print width w under the (possibly wider) heading; text and
// image aggregates have no rendering and print as blanks.
int PrintAltRowColumnData(vtprocess* vtproc, std::int16_t col, std::int16_t computeid) {
  ComputeColumn cc{};
  if (!findColumn(vtproc, col, computeid, &cc)) return 1;
  const vtarowinfor* cell = findCell(vtproc, col, computeid);
  const unsigned type = cc.alt->altcoltype;
  const std::int32_t w = computeWidth(cc.alt);
  const prrow::Value v{type, cell != nullptr ? cell->vtadatalen : 0,
                       cell != nullptr ? cell->vtadataptr : nullptr, true};
  prrow::WorkBuffer buf;
  if (!buf.obtain(prrow::renderSize(v))) return 0;

  const std::int32_t lead = TabToColumn(vtproc, cc.sourceIndex);
  prrow::writeBlanks(lead);
  const std::int32_t position = prrow::wrapCheck(lead, w);
  const std::size_t len = prrow::renderValue(vtproc, v, buf.data());
  prrow::writeCell(type, buf.data(), len, w, prrow::holdsStoredText(v));
  TabAfterColumn(vtproc, cc.sourceIndex, position);
  ffwrite("\n", 1);
  return 1;
}
