// compute_stream_bench.cpp: streams a generated result of 1,000,000 rows from the embedded
// database through the vt operations, once plain and once with compute clauses (a group
// every 10 rows and a grand total), and reports rows per second and peak resident memory,
// so that the compute layer's cost per row shows and its memory stays flat.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "vt.h"

namespace {

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int quietError(vtprocess*, std::int16_t, std::int16_t, std::int16_t, const char*, const char*) {
  return 2;
}

vtprocess* openMemory() {
  vterrhandle(quietError);
  vtinit();
  char path[] = "/tmp/quarn-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  const char line[] = "mem sqlite::memory:\n";
  const bool written = write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
  close(fd);
  setenv("QUARN_SERVERS", path, 1);
  vtprocess* proc = written ? vtopen(vtlogin(), "mem") : nullptr;
  std::remove(path);
  return proc;
}

// Arg 0: plain query; 1: the same rows with compute clauses.
void streamCompute(benchmark::State& state) {
  const long rows = 1000000;
  const bool withCompute = state.range(0) == 1;
  vtprocess* proc = openMemory();
  if (proc == nullptr) {
    state.SkipWithError("cannot open the in-memory database");
    return;
  }
  std::string sql = "with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
                    std::to_string(rows) +
                    ") select x / 10 as g, x, 'row number ' || x as name, x * 0.5 as half from c";
  if (withCompute) sql += " compute sum(x), max(name), avg(half) by g compute count(x)";
  long regular = 0;
  long computed = 0;
  for (auto _ : state) {
    vtcmd(proc, sql.c_str());
    vtsqlsend(proc);
    while (vtdataready(proc) == 0) std::this_thread::yield();
    vtsqlok(proc);
    while (vtresults(proc) == VTSUCCEED) {
      for (int r; (r = vtnextrow(proc)) != VTNOMOREROWS && r != VTFAIL;) {
        if (r == VTREGROW) {
          benchmark::DoNotOptimize(proc->vtrowdata[1]->vtdataptr[0]);
          ++regular;
        } else {
          benchmark::DoNotOptimize(proc->vtaltdata[r - 1]->altdata[0]->vtadataptr);
          ++computed;
        }
      }
    }
  }
  vtexit();
  state.SetItemsProcessed(regular);
  state.counters["compute_rows"] = static_cast<double>(computed);
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}

BENCHMARK(streamCompute)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
