// child.h: runs a piece of a platform test in a forked child, for behaviour that ends
// the process or changes process-wide state (signal masks, the controlling terminal).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ptest {

// Runs `body` in a child process, which ends with its result (or however `body` ends
// it). Returns the child's wait status, or -1 when the fork failed.
inline int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

}  // namespace ptest
