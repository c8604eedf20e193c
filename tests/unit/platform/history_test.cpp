// history_test.cpp: the line editor's history file: its modes and folder, reading back
// the newest entries, the limit, a trim that follows no link planted beside the file,
// paths that are no history file (refused, never waited on or read without end), and
// appends from two processes at once while the file is trimmed, which must keep every
// entry of both.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "posix/historyfile.h"

namespace {

using platform::detail::historyAppend;
using platform::detail::historyLoad;

// A fresh folder for one test, removed afterwards.
class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quarn-history-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::vector<std::string> fileLines(const std::string& path) const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static int modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  static std::string qtestText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

TEST_F(HistoryFileTest, AppendCreatesAPrivateFileInPrivateFolders) {
  const std::string path = dir_ + "/a/b/history";
  ASSERT_TRUE(historyAppend(path, "select 1"));
  ASSERT_TRUE(historyAppend(path, "select 'two'"));
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{"select 1", "select 'two'"}));
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(dir_ + "/a/b"), 0700);
  EXPECT_EQ(modeOf(dir_ + "/a"), 0700);
  EXPECT_EQ(historyLoad(path).entries, fileLines(path));
  EXPECT_TRUE(historyLoad(path).refusal.empty());
  EXPECT_TRUE(historyLoad(dir_ + "/missing").entries.empty());
  EXPECT_TRUE(historyLoad(dir_ + "/missing").refusal.empty());
}

TEST_F(HistoryFileTest, LimitKeepsTheNewestEntries) {
  const std::string path = dir_ + "/history";
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(historyAppend(path, "e" + std::to_string(i), 3));
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{"e4", "e5", "e6"}));
  std::ofstream(path) << std::string(10, 'x') + "\n";  // no trim needed: nothing dropped
  ASSERT_TRUE(historyAppend(path, "y", 3));
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{std::string(10, 'x'), "y"}));
}

TEST_F(HistoryFileTest, LoadTakesTheLastTwoThousand) {
  const std::string path = dir_ + "/history";
  {
    std::ofstream out(path);
    for (int i = 0; i < 2500; ++i) out << "line " << i << "\n";
    out << "no line end";
  }
  const std::vector<std::string> entries = historyLoad(path).entries;
  ASSERT_EQ(entries.size(), platform::detail::kHistoryMax);
  EXPECT_EQ(entries.front(), "line 501");
  EXPECT_EQ(entries.back(), "no line end");
}

// Links planted where a trim might write its new file: at the name it used to take, and
// at other names beside the history file. The trim opens none of them: the link's
// target keeps its text, every link stays a link, and the history file is a regular file
// holding the newest entries, with nothing left beside it.
TEST_F(HistoryFileTest, TrimFollowsNoLinkPlantedBesideTheFile) {
  const std::string path = dir_ + "/history";
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "not yours\n";
  const std::vector<std::string> planted = {"history.new", "history.tmp", "history~",
                                            ".history.new", "history.XXXXXX"};
  for (const std::string& name : planted) {
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + name).c_str()), 0) << name;
  }
  std::ofstream(path) << "e0\ne1\ne2\n";
  ASSERT_TRUE(historyAppend(path, "e3", 3));
  ASSERT_TRUE(historyAppend(path, "e4", 3));

  EXPECT_EQ(qtestText(target), "not yours\n");
  for (const std::string& name : planted) {
    struct stat st {};
    ASSERT_EQ(lstat((dir_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{"e2", "e3", "e4"}));
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str())) {
    while (const dirent* ent = readdir(d)) names.push_back(ent->d_name);
    closedir(d);
  }
  EXPECT_EQ(names.size(), planted.size() + 4) << "a new file was left beside the history";
}

// A FIFO, a device, a folder and a file over 16 MiB are refused: nothing is read from
// them (the FIFO's open would wait for a writer for ever, /dev/zero never ends) and no
// entry is appended to one that is no regular file. A file of exactly 16 MiB is read.
// The alarm bounds a regression that would block.
TEST_F(HistoryFileTest, PathsThatAreNoHistoryFileAreRefused) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  constexpr std::size_t kLimit = 16u << 20;
  const std::string atLimit = dir_ + "/at-limit";  // 16,384 lines of 1 KiB
  const std::string over = dir_ + "/over";         // 1,900 lines of 9 KiB: 17.1 MiB
  {
    std::ofstream a(atLimit), b(over);
    for (std::size_t i = 0; i < kLimit / 1024; ++i) a << std::string(1023, 'x') << '\n';
    for (int i = 0; i < 1900; ++i) b << std::string(9 * 1024 - 1, 'y') << '\n';
  }
  const struct {
    std::string path;
    std::string refusal;
    bool appends;
  } cases[] = {
      {fifo, "is not a regular file", false},
      {"/dev/zero", "is not a regular file", false},
      {folder, "is not a regular file", false},
      {over, "is larger than 16 MiB", true},
      {atLimit, "", true},
  };
  alarm(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::detail::HistoryLoad load = historyLoad(c.path);
    EXPECT_EQ(load.refusal, c.refusal);
    EXPECT_EQ(load.entries.empty(), !c.refusal.empty());
    if (c.path == "/dev/zero") continue;
    EXPECT_EQ(historyAppend(c.path, "select 1"), c.appends);
    if (!c.appends) continue;
    // A file over 2,000 lines or 16 MiB is trimmed back under both, the new entry last.
    const platform::detail::HistoryLoad after = historyLoad(c.path);
    EXPECT_EQ(after.refusal, "");
    ASSERT_FALSE(after.entries.empty());
    EXPECT_EQ(after.entries.back(), "select 1");
    struct stat st {};
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_size), kLimit);
  }
  alarm(0);
}

// Two processes append 300 entries each to a file that starts 100 entries short of its
// limit of 1,000, so both trim it (by writing a new file and renaming it over the old)
// while the other appends. Every entry of both must be in the file, in each one's order.
TEST_F(HistoryFileTest, TwoWritersAtOnceLoseNothing) {
  const std::string path = dir_ + "/history";
  {
    std::ofstream out(path);
    for (int i = 0; i < 900; ++i) out << "old " << i << "\n";
  }
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      for (int i = 0; i < 300; ++i) {
        if (!historyAppend(path, std::string(w == 0 ? "a" : "b") + std::to_string(i), 1000)) {
          _exit(1);
        }
      }
      _exit(0);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = fileLines(path);
  EXPECT_EQ(lines.size(), 1000u);
  int next[2] = {0, 0};
  for (const std::string& l : lines) {
    if (l[0] != 'a' && l[0] != 'b') continue;
    const int w = l[0] == 'a' ? 0 : 1;
    EXPECT_EQ(l.substr(1), std::to_string(next[w])) << "an entry lost or out of order";
    next[w] = std::stoi(l.substr(1)) + 1;
  }
  EXPECT_EQ(next[0], 300);
  EXPECT_EQ(next[1], 300);
}

TEST(HistoryFilePath, FromTheEnvironment) {
  struct Case {
    const char* name;
    const char* quarnHistory;  // null: unset
    const char* stateHome;     // null: unset
    const char* home;
    std::string want;
  } cases[] = {
      {"QUARN_HISTORY wins", "/q/h", "/s", "/home/u", "/q/h"},
      {"QUARN_HISTORY empty: none", "", "/s", "/home/u", ""},
      {"XDG_STATE_HOME", nullptr, "/s", "/home/u", "/s/quarn/history"},
      {"relative XDG_STATE_HOME ignored", nullptr, "s", "/home/u",
       "/home/u/.local/state/quarn/history"},
      {"empty XDG_STATE_HOME ignored", nullptr, "", "/home/u",
       "/home/u/.local/state/quarn/history"},
      {"default", nullptr, nullptr, "/home/u", "/home/u/.local/state/quarn/history"},
  };
  const char* names[] = {"QUARN_HISTORY", "XDG_STATE_HOME", "HOME"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (had[i]) saved[i] = v;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* values[] = {c.quarnHistory, c.stateHome, c.home};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(platform::historyFilePath(), c.want);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
