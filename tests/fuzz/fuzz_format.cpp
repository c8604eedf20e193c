// fuzz_format.cpp: fuzz target for the result formatting. The input describes a result
// set the way the library's records hold one (column descriptors, compute clauses, and a
// script of regular and compute rows with cells of any length), a line width from 0 to
// 10,000, any separator, a heading group size, an allocation that fails and a Ctrl+C at
// some row. The row loop prints it to /dev/null through stand-in operations (props.h).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "props.h"
#include "prrow.h"

namespace {

constexpr std::uint8_t kTypes[] = {
    VTIMAGE,    VTTEXT,  VTVARBINARY, VTINTN,   VTVARCHAR,       VTBINARY,    VTCHAR,
    VTTINYINT,  VTBIT,   VTSMALLINT,  VTINT,    VTSMALLDATETIME, VTREAL,      VTMONEY,
    VTDATETIME, VTFLOAT, VTNUMERIC,   VTFLOATN, VTMONEYN,        VTDATETIMEN, VTSMALLMONEY};
constexpr std::uint8_t kOps[] = {VTAOPCNT, VTAOPSUM, VTAOPAVG, VTAOPMIN, VTAOPMAX};

std::uint8_t typeOf(fuzzin::Reader& in) {
  const std::uint8_t b = in.byte();
  return b < 0xf0 ? kTypes[b % sizeof kTypes] : in.byte();  // now and then any code
}

// A maximum data length: mostly small, sometimes up to 64 KiB and more.
std::int32_t lengthOf(fuzzin::Reader& in) {
  switch (in.byte() % 4) {
    case 0:
      return in.byte();
    case 1:
      return static_cast<std::int32_t>(in.u16());
    case 2:
      return static_cast<std::int32_t>(in.u32() % 200000);
    default:
      return 0;
  }
}

// The storage behind one result set; every pointer in `proc` points into it.
struct Result {
  std::deque<vtcolinfor> cols;
  std::vector<vtcolinfor*> colp;
  std::deque<std::string> bytes;
  std::deque<vttextvalue> texts;
  std::deque<std::vector<vtrowinfor>> rows;
  std::deque<std::vector<vtrowinfor*>> rowp;
  std::deque<vtaltcolinfor> alts;
  std::deque<std::vector<vtaltcolinfor*>> altp;
  std::deque<std::string> bys;
  std::deque<vtacomputes> clauses;
  std::deque<std::vector<vtarowinfor>> altCells;
  std::deque<std::vector<vtarowinfor*>> altCellp;
  std::deque<vtaltdata> altRows;
  std::vector<vtaltdata*> altRowp;
  vtprocess proc{};

  // A NULL cell as the library makes it: text and image cells keep their descriptor.
  vtrowinfor nullCell(std::uint8_t type) {
    if (type != VTTEXT && type != VTIMAGE) return {0, nullptr};
    texts.push_back({0, nullptr});
    return {0, reinterpret_cast<unsigned char*>(&texts.back())};
  }

  // One cell: NULL, a value of any length, or for text and image a value descriptor.
  vtrowinfor cell(fuzzin::Reader& in, std::uint8_t type) {
    const std::uint8_t kind = in.byte() % 4;
    if (kind == 0) return nullCell(type);
    bytes.push_back(in.bytes(kind == 3 ? 255 : 16));
    if (kind == 3 && (in.byte() & 1)) bytes.back().append(in.u16(), 'v');  // a long value
    std::string& b = bytes.back();
    if (type == VTTEXT || type == VTIMAGE) {
      texts.push_back(
          {static_cast<std::int32_t>(b.size()), reinterpret_cast<unsigned char*>(b.data())});
      return {16, reinterpret_cast<unsigned char*>(&texts.back())};
    }
    // An empty string gives an empty value: data length 0 with data, which is not NULL.
    return {static_cast<std::int32_t>(b.size()), reinterpret_cast<unsigned char*>(b.data())};
  }
};

struct Step {
  int code;
  std::size_t row;  // index into rows (regular) or altCellp (compute)
};

Result* current = nullptr;
std::vector<Step>* steps = nullptr;
std::size_t stepNo = 0;
std::size_t signalAt = 0;
int allocsLeft = -1;

int scriptedNextRow(vtprocess* proc) {
  if (stepNo >= steps->size()) return VTNOMOREROWS;
  if (++stepNo == signalAt) signalFlag.store(1);
  const Step& s = (*steps)[stepNo - 1];
  if (s.code == VTREGROW) {
    proc->vtrowdata = current->rowp[s.row].data();
  } else if (s.code > 0 && static_cast<std::size_t>(s.code) <= current->altRows.size()) {
    vtaltdata& alt = current->altRows[static_cast<std::size_t>(s.code - 1)];
    alt.numaltcols = static_cast<std::int16_t>(current->altCellp[s.row].size());
    alt.altdata = current->altCellp[s.row].data();
  }
  return s.code;
}

int noCancel(vtprocess*) { return 1; }

void* failingAlloc(std::size_t n) {
  if (allocsLeft == 0) return nullptr;
  if (allocsLeft > 0) --allocsLeft;
  return std::malloc(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::quietStdout();
  fuzzin::Reader in(data, size);
  Result r;

  vtColWidth = static_cast<std::int32_t>(in.u16() % 10001);
  const std::uint8_t sep = in.byte();
  vtSeparator[0] = (sep & 0x80) != 0 ? static_cast<char>(in.byte()) : (sep & 1) != 0 ? ' ' : '\0';
  vtSeparator[1] = '\0';
  rowGroupNum = static_cast<std::int32_t>(in.byte() % 6) - 1;
  const std::uint8_t allocByte = in.byte();
  allocsLeft = allocByte < 0xe0 ? -1 : allocByte - 0xe0;
  signalAt = in.byte() % 24;

  const std::size_t ncols = in.byte() % 9;
  for (std::size_t i = 0; i < ncols; ++i) {
    vtcolinfor c{};
    const std::string name = in.bytes(30);
    std::memcpy(c.colname, name.data(), name.size());
    c.colnamelen = static_cast<std::uint8_t>(name.size());
    c.coltype = typeOf(in);
    c.collength = lengthOf(in);
    c.status = (in.byte() & 7) == 0 ? VTCOLHIDDEN : 0;
    r.cols.push_back(c);
    r.colp.push_back(&r.cols.back());
  }

  const std::size_t nclauses = in.byte() % 4;
  std::vector<std::vector<std::uint8_t>> altTypes;
  for (std::size_t k = 0; k < nclauses; ++k) {
    std::vector<vtaltcolinfor*> ptrs;
    std::vector<std::uint8_t> types;
    const std::size_t nalts = 1 + in.byte() % 4;
    for (std::size_t j = 0; j < nalts; ++j) {
      r.bytes.push_back(in.bytes(30));
      vtaltcolinfor a{};
      a.altcolname = r.bytes.back().data();
      a.altcolnamelen = static_cast<std::uint8_t>(r.bytes.back().size());
      a.altcoltype = typeOf(in);
      a.altcollength = lengthOf(in);
      const std::uint8_t op = in.byte();
      a.altoptype = op < 0xf0 ? kOps[op % sizeof kOps] : op;
      a.sllist = static_cast<std::uint8_t>(in.byte() % (ncols + 2));
      r.alts.push_back(a);
      ptrs.push_back(&r.alts.back());
      types.push_back(a.altcoltype);
    }
    r.altp.push_back(std::move(ptrs));
    r.bys.push_back(in.bytes(3));
    vtacomputes c{};
    c.vtnumaltcols = static_cast<std::uint16_t>(nalts);
    c.altcomputeid = static_cast<std::uint16_t>(k + 1);
    c.vtalts = r.altp.back().data();
    c.vtbylist = static_cast<std::uint8_t>(r.bys.back().size());
    c.vtbys = reinterpret_cast<unsigned char*>(r.bys.back().data());
    r.clauses.push_back(c);
    if (k > 0) r.clauses[k - 1].nextcompute = &r.clauses.back();
    r.altRows.push_back(vtaltdata{static_cast<std::int16_t>(k + 1), 0, nullptr});
    altTypes.push_back(std::move(types));
  }
  for (vtaltdata& a : r.altRows) r.altRowp.push_back(&a);

  // Before the first row the cells are NULL, as the library leaves them.
  r.rows.emplace_back();
  for (std::size_t i = 0; i < ncols; ++i) r.rows.back().push_back(r.nullCell(r.cols[i].coltype));
  r.rowp.emplace_back();
  for (vtrowinfor& c : r.rows.back()) r.rowp.back().push_back(&c);

  std::vector<Step> script;
  const std::size_t nsteps = in.byte() % 20;
  for (std::size_t s = 0; s < nsteps && !in.empty(); ++s) {
    const std::uint8_t pick = in.byte();
    if (nclauses == 0 || pick < 0xa0) {
      std::vector<vtrowinfor> cells;
      for (std::size_t i = 0; i < ncols; ++i) cells.push_back(r.cell(in, r.cols[i].coltype));
      r.rows.push_back(std::move(cells));
      std::vector<vtrowinfor*> ptrs;
      for (vtrowinfor& c : r.rows.back()) ptrs.push_back(&c);
      r.rowp.push_back(std::move(ptrs));
      script.push_back({VTREGROW, r.rowp.size() - 1});
    } else if (pick < 0xfc) {
      const std::size_t k = pick % nclauses;
      std::vector<vtarowinfor> cells;
      for (std::uint8_t type : altTypes[k]) {
        const vtrowinfor c = r.cell(in, type);
        cells.push_back({c.vtdatalen, c.vtdataptr});
      }
      r.altCells.push_back(std::move(cells));
      std::vector<vtarowinfor*> ptrs;
      for (vtarowinfor& c : r.altCells.back()) ptrs.push_back(&c);
      r.altCellp.push_back(std::move(ptrs));
      script.push_back({static_cast<int>(k + 1), r.altCellp.size() - 1});
    } else {
      script.push_back({pick == 0xfc ? VTFAIL : VTNOMOREROWS, 0});
    }
  }

  r.proc.vtcolnum = static_cast<std::int16_t>(ncols);
  r.proc.vtcolinfo = r.colp.data();
  r.proc.vtrowdata = r.rowp.front().data();
  r.proc.vtcomputes = r.clauses.empty() ? nullptr : &r.clauses.front();
  r.proc.vtaltdata = r.altRowp.empty() ? nullptr : r.altRowp.data();

  current = &r;
  steps = &script;
  stepNo = 0;
  signalFlag.store(0);
  {
    const ScopedPrOps ops(PrOps{scriptedNextRow, noCancel, failingAlloc});
    quarnPrrow(&r.proc);
  }
  std::fflush(stdout);
  signalFlag.store(0);
  current = nullptr;
  steps = nullptr;
  return 0;
}
