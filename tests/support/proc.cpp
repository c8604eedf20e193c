// proc.cpp: child process runner for the tests (see proc.h).
#include "proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a child on three pipes, feeding its input and draining its output from one poll loop until
// both output streams end or the deadline passes, then collects its exit status. The argument and
// environment arrays are built before the fork, so the child only has to redirect descriptors,
// reset signal state and exec. The temporary directory must outlive any run that uses the hermetic
// environment, since the paths in that map point into it.
extern char** environ;

namespace qtest {
// This process's environment with `unsetEnv` removed and `env` added or replaced.
ExecArgs::ExecArgs(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& unsetEnv) {
  // Later steps win: inherited values first, then removals, then additions, so a name in both
  // unsetEnv and env ends up set.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    // The first '=' splits the entry, so A=b=c becomes name A with value b=c.
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) all[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& name : unsetEnv) all.erase(name);
  for (const auto& [k, v] : env) all[k] = v;
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // Pointers are taken only once both string vectors are complete, because a later push_back could
  // reallocate them and leave the pointers dangling.
  for (auto& str : envStrings) envp.push_back(str.data());
  envp.push_back(nullptr);
  for (auto& str : argStrings) argv.push_back(str.data());
  argv.push_back(nullptr);
}

ProcResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProcOptions& options) {
  ProcResult r;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec removes the original pipe ends from the child, while the dup2 copies on 0, 1 and
  // 2 survive. A child that kept the write end of its own input pipe would never see end of file.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    r.status = 127;
    return r;
  }
  ExecArgs exec(program, args, options.env, options.unsetEnv);

  pid_t pid = fork();
  if (pid == 0) {
    if (options.closeStdin) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    } else {
      dup2(inPipe[0], 0);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    setsid();  // no controlling terminal: the child is what CI sees
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // Blocked and ignored signals survive exec, so both are reset here; the parent itself ignores
    // SIGPIPE after its first run.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  // The child's ends must be closed here, since end of file on the output pipes arrives only when
  // no write end is left open.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    r.status = 127;
    return r;
  }
  // A write to a child that closed its input now fails with EPIPE instead of killing the test
  // process. The setting stays in force after the return.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of a large input could deadlock against a child that is itself blocked on a
  // full output pipe.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (options.input.empty() || options.closeStdin) {
    close(inFd);
    inFd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeoutSeconds * 1000));
  int outFd = outPipe[0], errFd = errPipe[0];
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) {
      fds[n] = {outFd, POLLIN, 0};
      outIdx = n++;
    }
    if (errFd >= 0) {
      fds[n] = {errFd, POLLIN, 0};
      errIdx = n++;
    }
    if (inFd >= 0) {
      fds[n] = {inFd, POLLOUT, 0};
      inIdx = n++;
    }
    int pr = poll(fds, n, static_cast<int>(left < 200 ? left : 200));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    // Reads on any event, not just POLLIN, because a closed pipe may report only POLLHUP. The read
    // then returns 0, and fd becomes -1 so the next round leaves it out.
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
      }
    };
    drain(outIdx, outFd, r.out);
    drain(errIdx, errFd, r.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t put = write(inFd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A hard error such as EPIPE counts as all input written: the pipe is closed, and output is
      // still collected.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
      if (written >= options.input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    r.status = 128 + WTERMSIG(wstatus);
  return r;
}

ProcResult runQuarn(const std::vector<std::string>& args, const ProcOptions& options) {
  return runProgram(QUARN_BINARY, args, options);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
  // mkdtemp fills in the X characters in place. On failure the path stays empty, which the
  // destructor checks before removing anything.
  char* made = mkdtemp(tmpl.data());
  path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string full = path_ + "/" + name;
  std::ofstream f(full, std::ios::binary);
  f << content;
  return full;
}

std::string readFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> hermeticEnv(const TempDir& dir) {
  std::string servers = dir.write("servers", ". sqlite::memory:\n");
  return {{"HOME", dir.path()},
          {"XDG_CONFIG_HOME", dir.path() + "/config"},
          {"XDG_DATA_HOME", dir.path() + "/data"},
          {"XDG_STATE_HOME", dir.path() + "/state"},
          {"QUARN_SERVERS", servers},
          {"TERM", "dumb"},
          {"LC_ALL", "C"}};
}

}  // namespace qtest
