// escapes_test.cpp: end-to-end tests of `ed`, `!!` and `:r` through the real binary, on
// an in-memory database, each run in a directory of its own with EDITOR set to small
// shell scripts of the test's own. Outputs are compared byte for byte; the temporary
// file's random name is matched by a pattern.
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTempName[] = "@TMP@";  // stands for the temporary file's name

// True when `name` looks like a temporary edit file: "sq" and six letters or digits.
bool isTempName(std::string_view name) {
  if (name.size() != 8 || name.substr(0, 2) != "sq") return false;
  for (char c : name.substr(2)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// A directory to run quarn in, with the editor scripts the tests use.
class Scene {
 public:
  Scene() {
    append_ = dir_.write("append.sh", "echo appended >> \"$1\"\n");
    rewrite_ = script("rewrite.sh", "echo editor-ran\nprintf 'select 7\\n' > \"$1\"\n");
    delete_ = script("delete.sh", "rm -f \"$1\"\n");
    // Writes a new batch, then ends as an editor quit without saving does (vim's :cq).
    fail_ = script("fail.sh", "printf 'select 7\\n' > \"$1\"\nexit 1\n");
    killed_ = script("killed.sh", "printf 'select 7\\n' > \"$1\"\nkill -9 $$\n");
    // Writes a batch whose second line holds a NUL byte.
    nul_ = script("nul.sh", "printf 'select 8\\nx\\000y\\nselect 9\\n' > \"$1\"\n");
    // Records what the editor was given: the file's content, its name and its mode.
    keep_ = script("keep.sh", "cp \"$1\" '" + dir_.path() + "/seen.txt'\nprintf '%s' \"$1\" > '" +
                                  dir_.path() + "/name.txt'\nstat -c %a \"$1\" > '" + dir_.path() +
                                  "/mode.txt'\n");
  }

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name, const std::string& content) const {
    return dir_.write(name, content);
  }
  std::string read(const std::string& name) const {
    return qtest::readFileText(dir_.path() + "/" + name);
  }

  // Editor commands: one with an argument (the shell and a script), plain scripts, and
  // one that does not exist.
  std::string appendEditor() const { return "/bin/sh " + append_; }
  const std::string& rewriteEditor() const { return rewrite_; }
  const std::string& deleteEditor() const { return delete_; }
  const std::string& keepEditor() const { return keep_; }
  const std::string& failEditor() const { return fail_; }
  const std::string& killedEditor() const { return killed_; }
  const std::string& nulEditor() const { return nul_; }
  std::string missingEditor() const { return dir_.path() + "/no-such-editor"; }

  qtest::ProcResult run(const std::string& input, const std::string& editor,
                        const std::vector<std::string>& args = {},
                        const std::string& cwd = "") const {
    qtest::ProcOptions options;
    options.input = input;
    options.env = qtest::hermeticEnv(dir_);
    options.env["EDITOR"] = editor;
    options.cwd = cwd.empty() ? dir_.path() : cwd;
    options.timeoutSeconds = 20;
    std::vector<std::string> all{"-P"};  // an empty password: no password prompt
    all.insert(all.end(), args.begin(), args.end());
    return qtest::runQuarn(all, options);
  }

  // Names in the directory that look like a temporary edit file.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (isTempName(name)) names.push_back(name);
    }
    return names;
  }

 private:
  std::string script(const std::string& name, const std::string& body) {
    std::string file = dir_.write(name, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

  qtest::TempDir dir_;
  std::string append_, rewrite_, delete_, keep_, fail_, killed_, nul_;
};

// True when `actual` equals `expected`, where each kTempName in `expected` stands for
// one temporary file name.
bool matchesWithTempName(std::string_view actual, std::string_view expected) {
  const std::string_view placeholder = kTempName;
  for (;;) {
    std::size_t at = expected.find(placeholder);
    std::string_view literal = expected.substr(0, at);
    if (actual.substr(0, literal.size()) != literal) return false;
    actual.remove_prefix(literal.size());
    if (at == std::string_view::npos) return actual.empty();
    if (!isTempName(actual.substr(0, 8))) return false;
    actual.remove_prefix(8);
    expected.remove_prefix(at + placeholder.size());
  }
}

// What quarn prints for `sql` sent as a batch of its own, without the prompts around it:
// the text that must show wherever the same batch is sent in the tests below.
std::string batchOutput(const std::string& sql) {
  Scene scene;
  qtest::ProcResult r = scene.run(sql + "\ngo\n", "true");
  EXPECT_EQ(r.status, 0);
  const std::string head = "1> 2> ", tail = "1> ";
  if (r.out.size() < head.size() + tail.size() || r.out.compare(0, head.size(), head) != 0 ||
      r.out.compare(r.out.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "unexpected reference output for " << sql << ":\n" << r.out;
    return "";
  }
  std::string text = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  EXPECT_FALSE(text.empty()) << sql;
  return text;
}

struct Case {
  const char* name;
  std::string editor;
  std::vector<std::string> args;
  std::string input;
  std::string expected;       // standard output; kTempName matches the temporary name
  const char* err = nullptr;  // standard error, when it is checked; kTempName as above
};

// Run the cases that makeCases gives for one scene (which it may furnish with files),
// each checked for the exact output, a normal end and no temporary file left behind.
template <typename MakeCases>
void runCases(MakeCases makeCases) {
  Scene scene;
  for (const Case& c : makeCases(scene)) {
    SCOPED_TRACE(c.name);
    qtest::ProcResult r = scene.run(c.input, c.editor, c.args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matchesWithTempName(r.out, c.expected)) << "actual:\n"
                                                        << r.out << "\nexpected:\n"
                                                        << c.expected;
    if (c.err != nullptr) {
      EXPECT_TRUE(matchesWithTempName(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
  }
}

TEST(EditCommand, EditsTheBatchAndShowsItAgain) {
  const std::string result = batchOutput("select 7");
  runCases([&](const Scene& s) {
    return std::vector<Case>{
        {"empty batch, editor command with an argument, edited again later",
         s.appendEditor(),
         {},
         "ed\nselect 1\nED\n",
         "1> 1> appended\n2> 3> 1> appended\n2> select 1\n3> appended\n4> "},
        {"file rewritten, then sent: the server gets the edited batch only; what quarn "
         "printed comes before the editor's output",
         s.rewriteEditor(),
         {},
         "select 1\nselect 2\ned\ngo\n",
         "1> 2> 3> editor-ran\n1> select 7\n2> " + result + "1> "},
        {"prompts off: the batch is shown without numbers",
         s.rewriteEditor(),
         {"-n"},
         "select 1\ned\n",
         "editor-ran\nselect 7\n"},
        {"editor deletes the file: the old batch is shown and kept",
         s.deleteEditor(),
         {},
         "select 1\nselect 2\ned\nselect 3\ned\n",
         "1> 2> 3> cannot open file '@TMP@'\n1> select 1\n2> select 2\n3> 4> "
         "cannot open file '@TMP@'\n1> select 1\n2> select 2\n3> select 3\n4> "},
        {"missing editor: the shell's status 127, the batch is unchanged",
         s.missingEditor(),
         {},
         "select 1\ned\n",
         "1> 2> quarn: the editor ended with status 127; the batch is unchanged\n"
         "1> select 1\n2> "},
        {"editor writes a batch and ends with status 1: the old batch is kept",
         s.failEditor(),
         {},
         "select 1\ned\ngo\n",
         "1> 2> quarn: the editor ended with status 1; the batch is unchanged\n"
         "1> select 1\n2> " +
             batchOutput("select 1") + "1> "},
        {"editor ended by a signal: the old batch is kept",
         s.killedEditor(),
         {},
         "select 1\ned\n",
         "1> 2> quarn: the editor ended with status 137; the batch is unchanged\n"
         "1> select 1\n2> "},
        {"edited file with a NUL byte: none of it is taken, the batch is unchanged",
         s.nulEditor(),
         {},
         "select 1\ned\n",
         "1> 2> 1> select 1\n2> ",
         "quarn: @TMP@:2: the line holds a NUL byte; no line of the file was taken\n"
         "quarn: end of input: the last line was not sent (no \"go\" line)\n"},
    };
  });
}

TEST(EditCommand, MissingEditorIsReportedByTheShell) {
  Scene scene;
  qtest::ProcResult r = scene.run("ed\n", scene.missingEditor());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("no-such-editor"), std::string::npos) << r.err;
  EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
}

// Right after a batch has run, ed edits that batch; saved unchanged, the terminator
// sends it again. The editor sees the batch one line per line, in a new file of its own.
TEST(EditCommand, AfterABatchSavedUnchangedAndSentAgain) {
  const std::string result = batchOutput("select 1 as a");
  Scene scene;
  qtest::ProcResult r = scene.run("select 1 as a\ngo\ned\ngo\n", scene.keepEditor());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1> 2> " + result + "1> 1> select 1 as a\n2> " + result + "1> ");
  EXPECT_EQ(scene.read("seen.txt"), "select 1 as a\n");
  EXPECT_TRUE(isTempName(scene.read("name.txt"))) << scene.read("name.txt");
  EXPECT_EQ(scene.read("mode.txt"), "600\n");
  EXPECT_EQ(scene.leftovers(), std::vector<std::string>{});
}

// When the temporary file cannot be created, the editor is not run and the batch stays.
TEST(EditCommand, FileCannotBeCreated) {
  Scene scene;
  qtest::ProcResult r = scene.run("select 1\ned\n", scene.keepEditor(), {}, "/proc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1> 2> cannot open file 'sqXXXXXX'\ncannot open file 'sqXXXXXX'\n"
            "1> select 1\n2> ");
  EXPECT_FALSE(fs::exists(scene.path() + "/seen.txt"));
}

TEST(ReadCommand, AppendsTheFileToTheBatch) {
  const std::string result = batchOutput("select 1");
  runCases([&](const Scene& s) {
    s.file("three.sql", "select 3\nselect 4\nselect 5\n");
    s.file("two.sql", "a\r\nb");  // line ends of a text file, no line end at the end
    s.file("term.sql", "select 5\ngo\n");
    s.file("nul.sql", std::string("select 1\nab\0cd\nef\n", 18));  // line 2 holds a NUL byte
    s.file("bom.sql", "\xEF\xBB\xBFselect 1\n\xEF\xBB\xBFselect 2\n");
    fs::create_directory(s.path() + "/subdir");
    return std::vector<Case>{
        {"no file name", "true", {}, ":r\n", "1> cannot open file ''\n1> "},
        {"missing file", "true", {}, ":r missing.sql\n", "1> cannot open file 'missing.sql'\n1> "},
        {"a directory", "true", {}, ":r subdir\n", "1> cannot open file 'subdir'\n1> "},
        {"3 lines onto 2: next prompt 6",
         "true",
         {},
         "select 1\nselect 2\n:R three.sql\ned\n",
         "1> 2> 3> 6> 1> select 1\n2> select 2\n3> select 3\n4> select 4\n5> select 5\n6> "},
        {"a terminator line is batch text, nothing is sent",
         "true",
         {},
         ":r term.sql\ned\n",
         "1> 3> 1> select 5\n2> go\n3> "},
        {"name joined to :r, text-file line ends",
         "true",
         {},
         ":rtwo.sql\ned\n",
         "1> 3> 1> a\n2> b\n3> "},
        {"a NUL byte: none of the file is taken, the batch is unchanged",
         "true",
         {},
         "select 0\n:r nul.sql\ned\n",
         "1> 2> 2> 1> select 0\n2> ",
         "quarn: nul.sql:2: the line holds a NUL byte; no line of the file was taken\n"
         "quarn: end of input: the last line was not sent (no \"go\" line)\n"},
        {"a device of zeros is read up to its first byte",
         "true",
         {},
         ":r /dev/zero\ned\n",
         "1> 1> 1> ",
         "quarn: /dev/zero:1: the line holds a NUL byte; no line of the file was taken\n"},
        {"a byte-order mark that begins the file is dropped, one later kept",
         "true",
         {},
         ":r bom.sql\ned\n",
         "1> 3> 1> select 1\n2> \xEF\xBB\xBFselect 2\n3> "},
        {"after a batch has run, the file starts a new batch",
         "true",
         {},
         "select 1\ngo\n:r two.sql\ned\n",
         "1> 2> " + result + "1> 3> 1> a\n2> b\n3> "},
        {"after a batch has run, a missing file leaves the batch empty",
         "true",
         {},
         "select 1\ngo\n:r missing.sql\ned\n",
         "1> 2> " + result + "1> cannot open file 'missing.sql'\n1> 1> "},
    };
  });
}

// A long line of a file stays one line: in the batch and in the text the server gets.
TEST(ReadCommand, LongLineIsKeptWhole) {
  const std::string line = "select '" + std::string(286, 'x') + "' as v";
  ASSERT_EQ(line.size(), 300u);
  const std::string result = batchOutput(line);
  Scene scene;
  scene.file("long.sql", line + "\n");
  qtest::ProcResult shown = scene.run(":r long.sql\ned\n", "true");
  EXPECT_EQ(shown.out, "1> 2> 1> " + line + "\n2> ");
  qtest::ProcResult sent = scene.run(":r long.sql\ngo\n", "true");
  EXPECT_EQ(sent.out, "1> 2> " + result + "1> ");
}

TEST(ShellEscape, RunsTheRestOfTheLineAndRepeatsThePrompt) {
  runCases([](const Scene&) {
    return std::vector<Case>{
        {"at prompt 3: prompt 3 again, the batch unchanged",
         "true",
         {},
         "select 1\nselect 2\n!! echo hi\nselect 3\ned\n",
         "1> 2> 3> hi\n3> 4> 1> select 1\n2> select 2\n3> select 3\n4> "},
        {"nothing after it", "true", {}, "!!\n", "1> 1> "},
        {"prompts off", "true", {"-n"}, "!!echo a\n!!echo b\n", "a\nb\n"},
    };
  });
}

// A command longer than the system passes to the shell (128 KiB on Linux) is not run,
// and quarn says so on standard error; one of 100 KiB runs. The prompt repeats either way.
TEST(ShellEscape, CommandTooLongToRunIsSaid) {
  const auto command = [](std::size_t size) {
    std::string c = "echo ran #";
    c.resize(size, 'x');
    return c;
  };
  Scene scene;
  qtest::ProcResult r =
      scene.run("!!" + command(200 * 1024) + "\n!!" + command(100 * 1024) + "\n", "true");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1> 1> ran\n1> ");
  EXPECT_EQ(r.err, "quarn: the command is too long to run (204800 bytes)\n");
}

// With -o the command's output lands in the output file between quarn's own output.
TEST(ShellEscape, OutputInterleavesUnderOutputFile) {
  const std::string result = batchOutput("select 1 as a");
  Scene scene;
  qtest::ProcResult r = scene.run(":r missing.sql\n!!echo one\nselect 1 as a\ngo\n!!echo two\n",
                                  "true", {"-o", "out.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(scene.read("out.txt"),
            "1> cannot open file 'missing.sql'\n1> one\n1> 2> " + result + "1> two\n1> ");
}

}  // namespace
