// robust_escapes_test.cpp: the escapes under hostile conditions, through the real binary
// on an in-memory database. The temporary edit file is created exclusively with mode 0600
// (seen with strace), leaves planted links and files of the same name pattern alone, is
// not read back through a link put in its place, and is removed also when quarn is ended
// by SIGTERM, SIGHUP or SIGQUIT while the editor runs. "!!" runs exactly the typed text
// once; nothing the server sends back, nor a script's lines, is ever run as a command.
#include <csignal>
#include <filesystem>
#include <string>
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

}  // namespace
