// library_stream_bench.cpp: streams a generated result of 100,000 and 1,000,000 rows from
// the embedded database through vtsqlsend / vtresults / vtnextrow and reports the rows per
// second and the process's peak resident memory after each size (it must not grow with
// the row count).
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

void streamRows(benchmark::State& state) {
  const long rows = state.range(0);
  vterrhandle(quietError);
  vtinit();
  char path[] = "/tmp/quarn-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::string servers = std::string(path);
  FILE* f = std::fopen(servers.c_str(), "w");
  std::fputs("mem sqlite::memory:\n", f);
  std::fclose(f);
  setenv("QUARN_SERVERS", servers.c_str(), 1);
  vtprocess* proc = vtopen(vtlogin(), "mem");
  std::remove(servers.c_str());
  if (proc == nullptr) {
    state.SkipWithError("cannot open the in-memory database");
    return;
  }
  const std::string sql =
      "with recursive c(x) as (select 1 union all select x + 1 from c "
      "where x < " +
      std::to_string(rows) + ") select x, 'row number ' || x as name, x * 0.5 as half from c";
  long delivered = 0;
  for (auto _ : state) {
    vtcmd(proc, sql.c_str());
    vtsqlsend(proc);
    while (vtdataready(proc) == 0) std::this_thread::yield();
    vtsqlok(proc);
    while (vtresults(proc) == VTSUCCEED) {
      while (vtnextrow(proc) == VTREGROW) {
        benchmark::DoNotOptimize(proc->vtrowdata[1]->vtdataptr[0]);
        ++delivered;
      }
    }
  }
  vtexit();
  state.SetItemsProcessed(delivered);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}

BENCHMARK(streamRows)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
