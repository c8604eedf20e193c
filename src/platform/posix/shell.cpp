// shell.cpp: running a command line through /bin/sh. The child starts with an empty
// signal mask and default signal actions: our threads keep SIGINT blocked, and a child
// that inherited that mask would never see the user's Ctrl+C.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal.h"
#include "platform.h"

extern char** environ;

namespace platform {
namespace {

// Owns a posix_spawnattr_t for the length of one spawn.
struct SpawnAttr {
  posix_spawnattr_t attr;
  bool ok;
  SpawnAttr() : ok(posix_spawnattr_init(&attr) == 0) {}
  ~SpawnAttr() {
    if (ok) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

int runShellCommand(const char* command) {
  errno = EINVAL;  // for the failures below that report no number of their own
  if (command == nullptr) return -1;
  std::fflush(stdout);
  SpawnAttr sa;
  if (!sa.ok) return -1;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (posix_spawnattr_setsigmask(&sa.attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&sa.attr, &all) != 0 ||
      posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    return -1;
  }
  char shName[] = "sh";
  char dashC[] = "-c";
  char* argv[] = {shName, dashC, const_cast<char*>(command), nullptr};
  const unsigned long handledBefore = detail::interruptsHandled();
  pid_t pid = 0;
  // posix_spawn reports the exec's failure too: E2BIG for a command over the limit.
  if (const int error = posix_spawn(&pid, "/bin/sh", nullptr, &sa.attr, argv, environ)) {
    errno = error;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A Ctrl+C at the terminal reaches the command and us at once, but our signal thread
  // may not have run yet. Give it a moment, so that the caller finds the interrupt
  // handled when it goes on (the flag it raises belongs to this command's time).
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
    detail::awaitInterruptHandled(handledBefore, 200);
  }
  return status;
}

int commandExitCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus;
}

// The conventional editor of this platform.
const char* defaultEditor() { return "vi"; }

}  // namespace platform
