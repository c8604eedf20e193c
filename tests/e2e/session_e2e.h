// session_e2e.h: a hermetic scene for the session's end-to-end tests: a temporary
// directory whose servers file maps "." to an in-memory embedded database, and a run of
// the real binary in it with prepared input, the password given (empty) on the command
// line so that no prompt is asked for.
#pragma once

#include <string>
#include <vector>

#include "proc.h"

namespace qtest {

class SessionScene {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name, const std::string& content) const {
    return dir_.write(name, content);
  }
  std::string read(const std::string& name) const { return readFileText(dir_.path() + "/" + name); }

  // Runs quarn with `args` after "-P ''", `input` on standard input.
  ProcResult run(const std::string& input, const std::vector<std::string>& args = {},
                 double timeoutSeconds = 30) const {
    std::vector<std::string> all{"-P", ""};
    all.insert(all.end(), args.begin(), args.end());
    return runRaw(input, all, timeoutSeconds);
  }

  // Runs quarn with exactly `args`.
  ProcResult runRaw(const std::string& input, const std::vector<std::string>& args,
                    double timeoutSeconds = 30) const {
    ProcOptions options;
    options.input = input;
    options.env = hermeticEnv(dir_);
    options.cwd = dir_.path();
    options.timeoutSeconds = timeoutSeconds;
    return runQuarn(args, options);
  }

 private:
  TempDir dir_;
};

}  // namespace qtest
