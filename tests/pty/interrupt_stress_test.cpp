// interrupt_stress_test.cpp: a thousand Ctrl+C (SIGINT, which is what the terminal
// sends) at random moments to quarn reading a long script of batches from a pipe. It
// must never crash or hang, and no line may ever be half-taken: every value printed is
// whole, and no statement fails, which a line cut in two would make happen.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kValue = "v0123456789abcdefghijklmnopqrstuvwxyz";

// One quarn child with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child spawnQuarn(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  Child c;
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return c;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);  // later ones win
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{QUARN_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(outPipe[1], 2);
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    execve(argStrings[0].c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  c.in = inPipe[1];
  c.out = outPipe[0];
  return c;
}

// The script: many one-line statements, each sent by its own terminator.
std::string script(int batches) {
  std::ostringstream s;
  for (int i = 0; i < batches; ++i) s << "select '" << kValue << "' as v\ngo\n";
  return s.str();
}

TEST(InterruptStress, ThousandCtrlCWhileReadingBatches) {
  signal(SIGPIPE, SIG_IGN);
  qtest::TempDir dir;
  const auto env = qtest::hermeticEnv(dir);
  const std::string input = script(20000);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pauseUs(0, 3000);
  int sent = 0;
  int runs = 0;
  int values = 0;  // whole values printed, over all runs
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  while (sent < 1000 && Clock::now() < deadline) {
    ++runs;
    SCOPED_TRACE(testing::Message() << "run " << runs << ", " << sent << " sent before");
    Child c = spawnQuarn({"-n", "-P", ""}, env);
    ASSERT_GT(c.pid, 0);
    std::string out;
    // Small writes of random size at random pauses, so that quarn often waits in its
    // read with part of a line read.
    std::thread writer([&, seed = rng()] {
      std::mt19937 chunks(seed);
      std::uniform_int_distribution<std::size_t> chunk(1, 64);
      std::uniform_int_distribution<int> gapUs(0, 200);
      std::size_t off = 0;
      while (off < input.size()) {
        ssize_t n = write(c.in, input.data() + off, std::min(chunk(chunks), input.size() - off));
        if (n <= 0) break;  // quarn ended
        off += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(chunks)));
      }
      close(c.in);
    });
    std::atomic<bool> running{false};  // start-up is over: the first batch has printed
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(c.out, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        if (!running && out.find(kValue) != std::string::npos) running = true;
      }
      running = true;
    });
    // Before its handler is installed, Ctrl+C ends quarn as it would any program.
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Signals at random moments until this quarn ends (with prompts off it may end
    // at a Ctrl+C after a line that a Ctrl+C had already marked), or all are sent.
    int status = 0;
    bool ended = false;
    while (sent < 1000 && !ended) {
      std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(rng)));
      if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
        ended = true;
        break;
      }
      kill(c.pid, SIGINT);
      ++sent;
    }
    // Let the script finish (or the program end) within a bound.
    const auto runEnd = Clock::now() + std::chrono::seconds(60);
    while (!ended && Clock::now() < runEnd) {
      if (waitpid(c.pid, &status, WNOHANG) == c.pid)
        ended = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
    }
    writer.join();
    reader.join();
    close(c.out);
    ASSERT_TRUE(ended) << "quarn hung; output tail: "
                       << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    // Every value printed is whole, and nothing failed.
    std::istringstream lines(out);
    std::string l;
    while (std::getline(lines, l)) {
      if (l.find('v') == std::string::npos || l.find("as v") != std::string::npos) continue;
      if (l.find("v0") != std::string::npos) {
        ++values;
        ASSERT_NE(l.find(kValue), std::string::npos) << "half a value: " << l;
      }
    }
    EXPECT_EQ(out.find("Msg "), std::string::npos) << "a statement failed";
    EXPECT_EQ(out.find("Vantrel: "), std::string::npos) << "a library error";
  }
  EXPECT_EQ(sent, 1000) << "not all signals sent within the time bound";
  EXPECT_GT(values, 0) << "no batch ran at all";
}

}  // namespace
