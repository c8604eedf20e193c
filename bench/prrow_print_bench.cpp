// prrow_print_bench.cpp: the result formatting's hot path. Prints 1,000,000 regular rows
// of five mixed columns (integer, varchar, float, datetime, money) through the row loop
// into a stream that discards what it is given, so the figure is formatting alone; then
// the same with a UTF-8 name and the visible form of a terminal (escapeControls), which
// looks at every byte of every value.
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "props.h"
#include "prrow.h"

namespace {

// Times the row printing of quarnPrrow over synthetic rows held in memory. A Fixture owns one row,
// and nextRow changes its values in place before it hands the row out again, so no rows are
// stored. The benchmark installs nextRow in the operations table and points stdout at a sink, and
// each iteration refills the row budget that nextRow counts down.
constexpr int kRows = 1000000;

// colp, cellp and the cells point into the object itself, so a copy would still refer to the
// original's members.
struct Fixture {
  vtcolinfor cols[5]{};
  vtcolinfor* colp[5]{};
  std::int32_t id = 0;
  char name[12] = "quarn row";
  double price = 1234.5;
  std::int64_t when = 1766188800;  // 2025-12-20 00:00:00
  std::int64_t cost = 99990000;
  vtrowinfor cells[5]{};
  vtrowinfor* cellp[5]{};
  vtprocess proc{};
  int left = 0;

  Fixture() {
    const struct {
      const char* name;
      std::uint8_t type;
      std::int32_t length;
    } shape[5] = {{"id", VTINT, 4},
                  {"name", VTVARCHAR, 20},
                  {"price", VTFLOAT, 8},
                  {"at", VTDATETIME, 8},
                  {"cost", VTMONEY, 8}};
    for (int i = 0; i < 5; ++i) {
      std::strcpy(cols[i].colname, shape[i].name);
      cols[i].colnamelen = static_cast<std::uint8_t>(std::strlen(shape[i].name));
      cols[i].coltype = shape[i].type;
      cols[i].collength = shape[i].length;
      colp[i] = &cols[i];
      cellp[i] = &cells[i];
    }
    cells[0] = {4, reinterpret_cast<unsigned char*>(&id)};
    // 9 is the length of "quarn row" without its terminator.
    cells[1] = {9, reinterpret_cast<unsigned char*>(name)};
    cells[2] = {8, reinterpret_cast<unsigned char*>(&price)};
    cells[3] = {8, reinterpret_cast<unsigned char*>(&when)};
    cells[4] = {8, reinterpret_cast<unsigned char*>(&cost)};
    proc.vtcolnum = 5;
    proc.vtcolinfo = colp;
    proc.vtrowdata = cellp;
  }
};

// nextRow gets no fixture argument, so this must be set before printing starts.
Fixture* current = nullptr;

// Delivers kRows rows whose values change from row to row.
int nextRow(vtprocess*) {
  if (current->left == 0) return VTNOMOREROWS;
  --current->left;
  ++current->id;
  current->price += 0.25;
  current->when += 61;
  current->cost += 12345;
  return VTREGROW;
}

// Claiming the full size matters: a smaller count would be a write error to stdio.
ssize_t discard(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

void printRows(benchmark::State& state, Fixture& f) {
  current = &f;
  PrOps ops = defaultPrOps();
  ops.nextRow = nextRow;
  const ScopedPrOps scoped(ops);
  FILE* saved = stdout;
  FILE* sink = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, discard, nullptr, nullptr});
  static char buffer[256 * 1024];
  std::setvbuf(sink, buffer, _IOFBF, sizeof buffer);
  stdout = sink;
  for (auto _ : state) {
    f.left = kRows;
    benchmark::DoNotOptimize(quarnPrrow(&f.proc));
  }
  std::fflush(sink);
  stdout = saved;
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PrintMixedRows(benchmark::State& state) {
  Fixture f;
  printRows(state, f);
}
BENCHMARK(BM_PrintMixedRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PrintMixedRowsAtATerminal(benchmark::State& state) {
  Fixture f;
  std::strcpy(f.name, "caf\xc3\xa9 \xe6\x9d\xb1");  // 9 bytes, 6 columns
  escapeControls = true;
  printRows(state, f);
  escapeControls = false;
}
BENCHMARK(BM_PrintMixedRowsAtATerminal)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
