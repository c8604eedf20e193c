// prfixture.cpp: the hand-built result sets, the scripted row source and the output
// capture of the formatting tests.
#include "prfixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace prtest {

namespace {
// The script being played. The row source is a plain function with no context argument of its own,
// so runRows hands over its table, steps and hook through these globals and scriptedNextRow reads
// them. They borrow the caller's objects; a null script reads as an ended result.
Table* scriptTable = nullptr;
const std::vector<Step>* script = nullptr;
std::size_t scriptPos = 0;
const std::function<void(std::size_t)>* scriptHook = nullptr;
int cancels = 0;

int scriptedNextRow(vtprocess*) {
  if (script == nullptr || scriptPos >= script->size()) return VTNOMOREROWS;
  const std::size_t i = scriptPos++;
  // The hook runs before the step's cells become current, so a flag it raises is already set when
  // the print loop receives this row.
  if (scriptHook != nullptr && *scriptHook) (*scriptHook)(i);
  const Step& s = (*script)[i];
  if (s.code == VTREGROW) {
    scriptTable->row(s.cells);
  } else if (s.code > 0) {
    scriptTable->computeRow(static_cast<std::int16_t>(s.code), s.cells);
  }
  return s.code;
}

int countingCancel(vtprocess*) {
  ++cancels;
  return 1;
}
}  // namespace

std::string capture(const std::function<void()>& fn) {
  // Text still buffered from before belongs to the real output; without this flush it would land
  // in the temporary file.
  std::fflush(stdout);
  FILE* tmp = std::tmpfile();
  EXPECT_NE(tmp, nullptr);
  const int saved = dup(1);
  dup2(fileno(tmp), 1);
  fn();
  // The text of fn may still sit in the stream's buffer and has to reach the file before
  // descriptor 1 is switched back.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

void Table::column(const std::string& name, std::uint8_t type, std::int32_t length,
                   std::uint8_t status, int namelen) {
  vtcolinfor c{};
  std::memcpy(c.colname, name.data(), std::min(name.size(), sizeof c.colname));
  c.colnamelen = static_cast<std::uint8_t>(namelen >= 0 ? namelen : static_cast<int>(name.size()));
  c.coltype = type;
  c.collength = length;
  c.status = status;
  cols_.push_back(c);
  // A deque keeps its elements in place as it grows at the end, so this address stays good when
  // more columns follow.
  colp_.push_back(&cols_.back());
}

// An empty kBytes value has length 0 but a non-null pointer, which tells it from NULL. A text cell
// points to a descriptor that in turn holds the value's length and address; store_ and texts_ own
// both as long as the table lives.
vtrowinfor Table::makeCell(const CellInput& c) {
  switch (c.kind) {
    case CellInput::kNull:
      return {0, nullptr};
    case CellInput::kBytes: {
      store_.push_back(c.bytes);
      std::string& s = store_.back();
      return {static_cast<std::int32_t>(s.size()), reinterpret_cast<unsigned char*>(s.data())};
    }
    case CellInput::kText: {
      store_.push_back(c.bytes);
      std::string& s = store_.back();
      texts_.push_back(
          {static_cast<std::int32_t>(s.size()), reinterpret_cast<unsigned char*>(s.data())});
      return {16, reinterpret_cast<unsigned char*>(&texts_.back())};
    }
    case CellInput::kTextNull:
      texts_.push_back({0, nullptr});
      return {0, reinterpret_cast<unsigned char*>(&texts_.back())};
  }
  return {0, nullptr};
}

void Table::row(const std::vector<CellInput>& cells) {
  std::vector<vtrowinfor> r;
  for (const CellInput& c : cells) r.push_back(makeCell(c));
  rows_.push_back(std::move(r));
  rowp_.clear();
  for (vtrowinfor& c : rows_.back()) rowp_.push_back(&c);
  // Scripted rows arrive after proc() has run, and refilling rowp_ may have moved its storage, so
  // the pointer is set again here.
  proc_.vtrowdata = rowp_.data();
}

void Table::clause(std::uint8_t bylist, const std::vector<AltInput>& alts) {
  std::vector<vtaltcolinfor*> ptrs;
  for (const AltInput& a : alts) {
    store_.push_back(a.name);
    vtaltcolinfor d{};
    d.altcolname = store_.back().data();
    d.altcolnamelen = static_cast<std::uint8_t>(a.name.size());
    d.altcoltype = a.type;
    d.altcollength = a.length;
    d.altoptype = a.op;
    d.sllist = a.sllist;
    alts_.push_back(d);
    ptrs.push_back(&alts_.back());
  }
  altp_.push_back(std::move(ptrs));
  vtacomputes c{};
  c.vtnumaltcols = static_cast<std::uint16_t>(alts.size());
  // Ids follow the order of the calls: the first clause gets 1, the second 2. computeRow subtracts
  // 1 to get back to the index.
  c.altcomputeid = static_cast<std::uint16_t>(clauses_.size() + 1);
  c.vtalts = altp_.back().data();
  c.vtbylist = bylist;
  clauses_.push_back(c);
  if (clauses_.size() > 1) clauses_[clauses_.size() - 2].nextcompute = &clauses_.back();
  altRows_.push_back(vtaltdata{static_cast<std::int16_t>(clauses_.size()), 0, nullptr});
  altRowp_.push_back(&altRows_.back());
}

void Table::computeRow(std::int16_t id, const std::vector<CellInput>& cells) {
  if (id < 1 || static_cast<std::size_t>(id) > altRows_.size()) return;  // no such clause
  std::vector<vtarowinfor> r;
  for (const CellInput& c : cells) {
    const vtrowinfor cell = makeCell(c);
    r.push_back({cell.vtdatalen, cell.vtdataptr});
  }
  altCells_.push_back(std::move(r));
  std::vector<vtarowinfor*> ptrs;
  for (vtarowinfor& c : altCells_.back()) ptrs.push_back(&c);
  altCellp_.push_back(std::move(ptrs));
  vtaltdata& row = altRows_[static_cast<std::size_t>(id - 1)];
  row.numaltcols = static_cast<std::int16_t>(cells.size());
  row.altdata = altCellp_.back().data();
}

// Call this after the last column or clause: adding one can move the pointer vectors whose
// addresses are stored here. Clauses are reached from the first one through nextcompute.
vtprocess* Table::proc() {
  proc_.vtcolnum = static_cast<std::int16_t>(colp_.size());
  proc_.vtcolinfo = colp_.data();
  proc_.vtrowdata = rowp_.data();
  proc_.vtcomputes = clauses_.empty() ? nullptr : &clauses_.front();
  proc_.vtaltdata = altRowp_.empty() ? nullptr : altRowp_.data();
  return &proc_;
}

std::string runRows(Table& t, const std::vector<Step>& steps, std::int32_t* result,
                    const std::function<void(std::size_t)>& onRow) {
  scriptTable = &t;
  script = &steps;
  scriptPos = 0;
  scriptHook = &onRow;
  vtprocess* p = t.proc();
  std::string out = capture([&] { *result = quarnPrrow(p); });
  // Both pointers refer to the caller's arguments, possibly temporaries such as the default empty
  // hook, so they are dropped before returning.
  script = nullptr;
  scriptHook = nullptr;
  return out;
}

int cancelCount() { return cancels; }

// Starts from the operations now in force, so inside a PrTest the scripted row source and the
// counting cancel stay in place.
PrOps withAlloc(void* (*alloc)(std::size_t size)) {
  PrOps ops = quarnPrOps;
  ops.alloc = alloc;
  return ops;
}

PrTest::PrTest() : ops_(PrOps{scriptedNextRow, countingCancel, std::malloc}) {}

void PrTest::SetUp() {
  vtColWidth = 80;
  std::strcpy(vtSeparator, " ");
  rowGroupNum = 0;
  escapeControls = false;
  signalFlag.store(0);
  cancels = 0;
}

void PrTest::TearDown() {
  signalFlag.store(0);
  escapeControls = false;
}

}  // namespace prtest
