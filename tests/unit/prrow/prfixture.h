// prfixture.h: hand-built result sets for the formatting tests. A Table owns column
// descriptors, cells, text value descriptors and compute clauses and exposes them as a
// vtprocess; a scripted row source stands in for the connection's vtnextrow; capture()
// returns the exact bytes a call writes to standard output.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "props.h"
#include "prrow.h"

namespace prtest {

// Runs fn with standard output sent to a temporary file and returns what it wrote.
std::string capture(const std::function<void()>& fn);

inline std::string blanks(std::size_t n) { return std::string(n, ' '); }
inline std::string rep(char c, std::size_t n) { return std::string(n, c); }

using qtest::raw;  // native-order bytes of a value

// A cell description: its bytes, NULL, or a text/image value behind a descriptor.
struct CellInput {
  enum Kind { kBytes, kNull, kText, kTextNull } kind = kNull;
  std::string bytes;
};
inline CellInput val(std::string b) { return {CellInput::kBytes, std::move(b)}; }
inline CellInput null() { return {CellInput::kNull, {}}; }
// A text or image cell: its descriptor holds the value; textNull() has a descriptor of
// length 0 and a data length of 0.
inline CellInput text(std::string b) { return {CellInput::kText, std::move(b)}; }
inline CellInput textNull() { return {CellInput::kTextNull, {}}; }

struct AltInput {
  std::string name;  // empty: unnamed
  std::uint8_t type;
  std::int32_t length;
  std::uint8_t op;
  std::uint8_t sllist;
};

class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Adds a column; name length defaults to the name's length.
  void column(const std::string& name, std::uint8_t type, std::int32_t length,
              std::uint8_t status = 0, int namelen = -1);
  // Makes `cells` (one per column) the current regular row.
  void row(const std::vector<CellInput>& cells);
  // Adds a compute clause (chained after the previous ones).
  void clause(std::uint8_t bylist, const std::vector<AltInput>& alts);
  // Makes `cells` the current row of compute id `id`.
  void computeRow(std::int16_t id, const std::vector<CellInput>& cells);

  vtprocess* proc();

 private:
  vtrowinfor makeCell(const CellInput& c);
  std::deque<vtcolinfor> cols_;
  std::vector<vtcolinfor*> colp_;
  std::deque<std::string> store_;
  std::deque<vttextvalue> texts_;
  std::deque<std::vector<vtrowinfor>> rows_;
  std::vector<vtrowinfor*> rowp_;
  std::deque<vtacomputes> clauses_;
  std::deque<vtaltcolinfor> alts_;
  std::deque<std::vector<vtaltcolinfor*>> altp_;
  std::deque<std::vector<vtarowinfor>> altCells_;
  std::deque<std::vector<vtarowinfor*>> altCellp_;
  std::deque<vtaltdata> altRows_;
  std::vector<vtaltdata*> altRowp_;
  vtprocess proc_{};
};

// One step of a scripted result: a row code and what it makes current.
struct Step {
  int code;                      // VTREGROW, a compute id, VTNOMOREROWS, VTFAIL, ...
  std::vector<CellInput> cells;  // the regular or compute row it delivers
};

// Runs quarnPrrow over `steps` (fed to it as vtnextrow would) and returns the output;
// the loop's result goes to *result. `onRow`, when given, runs before step i is
// delivered (e.g. to raise signalFlag).
std::string runRows(Table& t, const std::vector<Step>& steps, std::int32_t* result,
                    const std::function<void(std::size_t)>& onRow = {});

// Number of vtcancel calls seen since the fixture started.
int cancelCount();

// The operations in use with `alloc` replaced; for a ScopedPrOps.
PrOps withAlloc(void* (*alloc)(std::size_t size));

// Resets the settings and the interrupt flag before each test, and puts the scripted row
// source and a counting cancel in place for the test's lifetime.
class PrTest : public ::testing::Test {
 protected:
  PrTest();
  void SetUp() override;
  void TearDown() override;

 private:
  ScopedPrOps ops_;
};

}  // namespace prtest
