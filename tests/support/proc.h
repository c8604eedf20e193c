// proc.h: test support for running the real quarn binary (or any program) as a child
// process with prepared standard input and environment, capturing its output and its
// exit status, with a hard deadline.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qtest {

struct ProcResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status 0..255, or 128+signal when killed by a signal
  bool timedOut = false;
};

struct ProcOptions {
  std::string input;                       // written to the child's standard input
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;       // removed from the environment
  std::string cwd;                         // working directory; empty: inherit
  double timeoutSeconds = 60;              // the child is killed after this
  bool closeStdin = false;                 // start with standard input closed (/dev/null)
};

// The argument vector and environment of a child about to be started: the strings and
// the null-terminated pointer arrays into them, as execve takes them.
struct ExecArgs {
  ExecArgs(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env,
           const std::vector<std::string>& unsetEnv = {});
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
  std::vector<std::string> argStrings, envStrings;
  std::vector<char*> argv, envp;
};

// Run `program` with `args` (argv[1..]). Never throws; a failure to start the child
// shows as status 127.
ProcResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProcOptions& options = {});

// Run the quarn binary that this build made.
ProcResult runQuarn(const std::vector<std::string>& args, const ProcOptions& options = {});

// A fresh temporary directory, removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Write `content` to path()/name and return the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string readFileText(const std::string& path);

// Environment for a hermetic quarn run inside `dir`: HOME, XDG dirs, and a servers file
// that maps "." to an in-memory embedded database. Returns the env map for ProcOptions.
std::map<std::string, std::string> hermeticEnv(const TempDir& dir);

}  // namespace qtest
