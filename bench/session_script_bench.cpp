// session_script_bench.cpp: end-to-end throughput of the session: the real quarn binary
// runs a script of N small batches (one insert each) on an in-memory embedded database.
// Shows what the waits cost per batch once the reply is there. The binary is the one
// next to this build's bench folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path quarnBinary() { return fs::read_symlink("/proc/self/exe").parent_path() / ".." / "quarn"; }

// Writes the servers file and a script of `batches` one-line batches; returns the
// script's path.
std::string prepare(const fs::path& dir, int batches) {
  std::ofstream(dir / "servers") << ". sqlite::memory:\n";
  std::ofstream script(dir / "script.sql");
  script << "create table t (a int)\ngo\n";
  for (int i = 0; i < batches; ++i) script << "insert into t values (" << i << ")\ngo\n";
  return (dir / "script.sql").string();
}

// Runs quarn on the script with its output to /dev/null; returns its exit status.
int runScript(const std::string& binary, const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string input = "-i" + script;
  std::vector<std::string> args{binary, "-P", "", "-n", input};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_SmallBatches(benchmark::State& state) {
  const int batches = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/quarn-bench-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path dir(made);
  const std::string script = prepare(dir, batches);
  setenv("QUARN_SERVERS", (dir / "servers").c_str(), 1);
  const std::string binary = quarnBinary().string();
  for (auto _ : state) {
    if (runScript(binary, script) != 0) {
      state.SkipWithError("quarn failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * batches);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_SmallBatches)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
