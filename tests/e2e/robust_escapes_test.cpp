// robust_escapes_test.cpp: the escapes under hostile conditions, through the real binary
// on an in-memory database. The temporary edit file is created exclusively with mode 0600
// (seen with strace), leaves planted links and files of the same name pattern alone, is
// not read back through a link put in its place, and is removed also when quarn is ended
// by SIGTERM, SIGHUP or SIGQUIT while the editor runs. "!!" runs exactly the typed text
// once; nothing the server sends back, nor a script's lines, is ever run as a command.
// The commands and the editor inherit standard input, output and error, nothing more.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

namespace fs = std::filesystem;

qtest::ProcOptions optionsIn(const qtest::TempDir& dir, const std::string& input,
                             const std::string& editor = "true") {
  qtest::ProcOptions options;
  options.input = input;
  options.env = qtest::hermeticEnv(dir);
  options.env["EDITOR"] = editor;
  options.cwd = dir.path();
  options.timeoutSeconds = 30;
  return options;
}

// Names in `dir` that look like temporary edit files ("sq" and six characters).
std::vector<std::string> tempFiles(const qtest::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 8 && name.rfind("sq", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(RobustEditFile, CreatedExclusivelyAndPlantedNamesLeftAlone) {
  qtest::TempDir dir;
  // A link and a file with the name pattern, and the bare template name as a link.
  const std::string target = dir.path() + "/target.txt";
  fs::create_symlink(target, dir.path() + "/sqXXXXXX");
  fs::create_symlink(target, dir.path() + "/sqAAAAAA");
  dir.write("sqBBBBBB", "keep me\n");
  qtest::ProcResult r =
      qtest::runProgram("/usr/bin/strace",
                        {"-f", "-qq", "-e", "trace=openat,open,creat,unlink,unlinkat", "-o",
                         dir.path() + "/trace.txt", QUARN_BINARY, "-P", ""},
                        optionsIn(dir, "select 1\ned\n"));
  if (r.status != 0 && qtest::readFileText(dir.path() + "/trace.txt").empty()) {
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1> 2> 1> select 1\n2> ");

  // Every creation of a file of the pattern is exclusive with mode 0600, and the file
  // made is removed.
  const std::string trace = qtest::readFileText(dir.path() + "/trace.txt");
  int creations = 0;
  std::size_t at = 0;
  std::string created;
  while ((at = trace.find("\"sq", at)) != std::string::npos) {
    const std::size_t lineEnd = trace.find('\n', at);
    const std::string line = trace.substr(at, lineEnd - at);
    if (line.find("O_CREAT") != std::string::npos) {
      ++creations;
      created = line.substr(1, 8);
      EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
      EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
    }
    at = lineEnd;
  }
  EXPECT_EQ(creations, 1) << trace;
  const std::size_t unlinked = trace.find("unlink(\"" + created + "\")");
  ASSERT_NE(unlinked, std::string::npos) << trace;
  const std::string unlinkLine = trace.substr(unlinked, trace.find('\n', unlinked) - unlinked);
  EXPECT_EQ(unlinkLine.substr(unlinkLine.size() - 4), " = 0") << unlinkLine;

  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(qtest::readFileText(dir.path() + "/sqBBBBBB"), "keep me\n");
  EXPECT_EQ(tempFiles(dir), (std::vector<std::string>{"sqAAAAAA", "sqBBBBBB", "sqXXXXXX"}));
}

// The editor ends quarn with a signal; the temporary file holding the batch goes too.
TEST(RobustEditFile, RemovedWhenEndedBySignalDuringTheEditor) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    qtest::TempDir dir;
    const std::string editor = dir.write(
        "kill.sh",
        "#!/bin/sh\n"
        "p=$PPID\n"
        "while [ \"$(cat /proc/$p/comm)\" != quarn ]; do p=$(cut -d' ' -f4 /proc/$p/stat); done\n"
        "kill -" +
            std::to_string(sig) + " $p\nsleep 2\n");
    fs::permissions(editor, fs::perms::owner_all);
    qtest::ProcResult r =
        qtest::runQuarn({"-P", ""}, optionsIn(dir, "select 'secret'\ned\n", editor));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(tempFiles(dir), std::vector<std::string>{});
  }
}

// An editor (or anyone) that puts a link in place of the edit file does not get the
// link's target read back as the batch: the open message names the file, and the batch
// stays as it was.
TEST(RobustEditFile, LinkInPlaceOfTheFileIsNotReadBack) {
  qtest::TempDir dir;
  dir.write("planted.sql", "select 'planted' as p\n");
  const std::string editor =
      dir.write("link.sh", "#!/bin/sh\nrm -f \"$1\"\nln -s planted.sql \"$1\"\n");
  fs::permissions(editor, fs::perms::owner_all);
  qtest::ProcResult r =
      qtest::runQuarn({"-P", ""}, optionsIn(dir, "select 'mine' as m\ned\ngo\n", editor));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> left = tempFiles(dir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/" + left[0]));
  EXPECT_EQ(r.out, "1> 2> cannot open file '" + left[0] + "'\n1> select 'mine' as m\n" +
                       "2>  m    \n ---- \n mine \n\n(1 row affected)\n1> ");
}

// Commands come only from lines typed at the command level: "!!" runs its text once and
// exactly; values, column names and messages from the server, and the lines of a script
// read with :r, are never run.
TEST(RobustShellEscape, RunsOnlyTheTypedTextOnce) {
  qtest::TempDir dir;
  dir.write("script.sql", "!!touch fromscript\nselect 1\n");
  const std::string input =
      "!!printf '%s\\n' 'a $HOME `b`' \"c\" >> log.txt\n"
      "select '!!touch value1' as \"$(touch name1)\", '$(touch value2)' as `!!touch name2`\n"
      "go\n"
      "select * from \"$(touch message1)\"\n"
      "go\n"
      "select char(10) || '!!touch value3' || char(10) || '$(touch value4)' as v\ngo\n"
      ":r script.sql\ngo\n";
  qtest::ProcResult r = qtest::runQuarn({"-P", "", "-e"}, optionsIn(dir, input));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qtest::readFileText(dir.path() + "/log.txt"), "a $HOME `b`\nc\n");
  for (const char* name :
       {"value1", "name1", "value2", "name2", "message1", "value3", "value4", "fromscript"}) {
    EXPECT_FALSE(fs::exists(dir.path() + "/" + name)) << name;
  }
  EXPECT_NE(r.out.find("$(touch message1)"), std::string::npos) << r.out;  // the message came
}

// Runs quarn in `dir` with `args` and `env`, starting with descriptors 0 to 2 on
// /dev/null and no other open, so that every further descriptor it has is its own.
// Returns its exit status, or -1 when it did not end within 30 seconds.
int runWithOnlyStandardDescriptors(const qtest::TempDir& dir, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
  qtest::ExecArgs exec(QUARN_BINARY, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    close_range(3, ~0u, 0);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execve(QUARN_BINARY, exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of an `ls -l /proc/self/fd` listing for descriptors beyond 0, 1 and 2,
// leaving out the one ls reads the listing through.
std::vector<std::string> extraDescriptors(const std::string& listing) {
  std::vector<std::string> extra;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string fd =
        line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    const std::string target = line.substr(arrow + 4);
    if (fd == "0" || fd == "1" || fd == "2") continue;
    if (target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
        target.substr(target.size() - 3) == "/fd")
      continue;
    extra.push_back(line);
  }
  return extra;
}

// A shell command and the editor see no -i or -o file, no database file and no other
// descriptor of quarn's.
TEST(RobustChildren, InheritOnlyTheStandardDescriptors) {
  qtest::TempDir dir;
  std::map<std::string, std::string> env = qtest::hermeticEnv(dir);
  env["QUARN_SERVERS"] = dir.write("servers", ". sqlite:" + dir.path() + "/data.db\n");
  env["EDITOR"] = "ls -l /proc/self/fd > editor-fds.txt; true";
  dir.write("in.sql",
            "create table t (a int)\ngo\ninsert into t values (1)\n"
            "!!ls -l /proc/self/fd > shell-fds.txt\ned\ngo\n");
  ASSERT_EQ(runWithOnlyStandardDescriptors(dir, {"-P", "", "-i", "in.sql", "-o", "out.txt"}, env),
            0);
  EXPECT_NE(qtest::readFileText(dir.path() + "/out.txt").find("(1 row affected)"),
            std::string::npos);
  for (const char* name : {"shell-fds.txt", "editor-fds.txt"}) {
    SCOPED_TRACE(name);
    const std::string listing = qtest::readFileText(dir.path() + "/" + name);
    EXPECT_NE(listing.find(" 0 -> "), std::string::npos) << "the child listed its descriptors";
    EXPECT_EQ(extraDescriptors(listing), std::vector<std::string>{}) << listing;
  }
}

}  // namespace
