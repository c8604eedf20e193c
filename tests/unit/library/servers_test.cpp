// servers_test.cpp: the servers file (parsing, errors with file and line, the file's
// location, files that are no servers file, the warning for a password others can
// read), the embedded default database of ".", and vtopen's failures.
#include "servers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "vt_fixture.h"

namespace vttest {
namespace {

using vtlib::exposureWarning;
using vtlib::parseServers;
using vtlib::resolveServer;
using vtlib::ServerEntry;

TEST(ServersFile, ParsesNamesTargetsCommentsAndBlanks) {
  std::vector<ServerEntry> entries;
  std::string error;
  ASSERT_TRUE(
      parseServers("# comment\n\nlocal\tsqlite:/tmp/a b.db  \n"
                   "  Mem   sqlite::memory:\r\n"
                   "pg postgresql://u@h:5432/db?x=1\n"
                   "pg2 postgres://h/db",
                   "F", entries, error))
      << error;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "local");
  EXPECT_EQ(entries[0].target, "sqlite:/tmp/a b.db");
  EXPECT_EQ(entries[0].line, 3);
  EXPECT_EQ(entries[1].name, "Mem");
  EXPECT_EQ(entries[1].target, "sqlite::memory:");
  EXPECT_EQ(entries[2].target, "postgresql://u@h:5432/db?x=1");
  EXPECT_EQ(entries[3].line, 6);
}

TEST(ServersFile, ErrorsNameTheFileAndTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a sqlite:x\nlonely\n", "servers file F, line 2: server 'lonely' has no target"},
      {"# c\n\nb mysql://u:secret@h\n",
       "servers file F, line 3: the target of server 'b' must be sqlite:PATH, "
       "sqlite::memory:, or a postgresql:// or postgres:// URI"},
      {"c sqlite:\n",
       "servers file F, line 1: the target of server 'c' must be sqlite:PATH, "
       "sqlite::memory:, or a postgresql:// or postgres:// URI"},
      {"d sqlite:x\n\nd sqlite:y\n",
       "servers file F, line 3: server 'd' is already listed on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ServerEntry> entries;
    std::string error;
    EXPECT_FALSE(parseServers(c.text, "F", entries, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

TEST(ServersFile, WarningForAPasswordOthersCanRead) {
  const std::string warning =
      "servers file F holds a password and can be read by others (mode 0644); chmod 600 it\n";
  struct Case {
    const char* target;
    bool secret;
  };
  const Case cases[] = {
      {"postgresql://u:pw@h/db", true},
      {"postgres://u:@h", true},
      {"postgresql://h/db?password=pw", true},
      {"postgresql://h/db?sslmode=require&password=pw#x", true},
      {"postgresql://u@h/db", false},
      {"postgresql://h/p:a@th", false},  // ':' and '@' in the path, not in the authority
      {"postgresql://h/db?application_name=password=x", false},
      {"sqlite:/tmp/u:pw@h.db", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<ServerEntry> entries = {{"mem", "sqlite::memory:", 1}, {"x", c.target, 2}};
    EXPECT_EQ(exposureWarning("F", 0644, entries), c.secret ? warning : "");
  }
  const std::vector<ServerEntry> secret = {{"x", "postgresql://u:pw@h/db", 1}};
  struct ModeCase {
    unsigned mode;
    const char* shown;  // "" when no warning is due
  };
  const ModeCase modes[] = {{0600, ""},     {0400, ""},     {0700, ""},     {0640, "0640"},
                            {0604, "0604"}, {0601, "0601"}, {0610, "0610"}, {04666, "0666"}};
  for (const ModeCase& m : modes) {
    SCOPED_TRACE(m.mode);
    const std::string expected = *m.shown == '\0' ? ""
                                                  : "servers file F holds a password and can be "
                                                    "read by others (mode " +
                                                        std::string(m.shown) + "); chmod 600 it\n";
    EXPECT_EQ(exposureWarning("F", m.mode, secret), expected);
  }
}

// Runs with its own HOME and XDG folders and no QUARN_SERVERS.
class ServersEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("QUARN_SERVERS") ? std::getenv("QUARN_SERVERS") : "";
    unsetenv("QUARN_SERVERS");
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
  }
  void TearDown() override {
    if (!saved_.empty()) setenv("QUARN_SERVERS", saved_.c_str(), 1);
  }
  qtest::TempDir dir_;
  std::string saved_;
};

TEST_F(ServersEnv, DotWithoutAFileIsTheLocalDatabaseInAPrivateFolder) {
  std::string target, error;
  ASSERT_TRUE(resolveServer(".", target, error)) << error;
  EXPECT_EQ(target, "sqlite:" + dir_.path() + "/data/quarn/local.db");
  struct stat st {};
  ASSERT_EQ(stat((dir_.path() + "/data/quarn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(resolveServer("other", target, error));
  EXPECT_EQ(error, "unknown server 'other': there is no servers file " + dir_.path() +
                       "/config/quarn/servers");
  // A name given as a URI is not echoed with its password.
  EXPECT_FALSE(resolveServer("p://u:Pw9@h", target, error));
  EXPECT_EQ(error, "unknown server 'p://u:****@h': there is no servers file " + dir_.path() +
                       "/config/quarn/servers");
}

TEST_F(ServersEnv, DotFailsWhenTheDataFolderIsAFile) {
  const std::string file = dir_.write("plain", "x");
  setenv("XDG_DATA_HOME", file.c_str(), 1);
  std::string target, error;
  EXPECT_FALSE(resolveServer(".", target, error));
  EXPECT_EQ(error,
            "cannot create the folder " + file + "/quarn for the local database: Not a directory");
}

TEST_F(ServersEnv, FileUnderXdgConfigHomeWithHomeExpansion) {
  ::mkdir((dir_.path() + "/config").c_str(), 0700);
  ::mkdir((dir_.path() + "/config/quarn").c_str(), 0700);
  dir_.write("config/quarn/servers", "work sqlite:~/w.db\n. sqlite::memory:\n");
  std::string target, error;
  ASSERT_TRUE(resolveServer("work", target, error)) << error;
  EXPECT_EQ(target, "sqlite:" + dir_.path() + "/w.db");
  ASSERT_TRUE(resolveServer(".", target, error));
  EXPECT_EQ(target, "sqlite::memory:");                // a listed "." wins
  EXPECT_FALSE(resolveServer("Work", target, error));  // names are case-sensitive
  EXPECT_NE(error.find("is not listed in the servers file"), std::string::npos);
}

TEST_F(ServersEnv, MalformedOrUnreadableFileStopsEveryName) {
  setenv("QUARN_SERVERS", dir_.write("s", "x\n").c_str(), 1);
  std::string target, error;
  EXPECT_FALSE(resolveServer(".", target, error));
  EXPECT_EQ(error, "servers file " + dir_.path() + "/s, line 1: server 'x' has no target");
  setenv("QUARN_SERVERS", dir_.path().c_str(), 1);
  EXPECT_FALSE(resolveServer(".", target, error));
  EXPECT_EQ(error, "servers file " + dir_.path() + ": cannot be read: Is a directory");
}

// Only a regular file of at most 1 MiB is read: a FIFO would block the open until some
// writer came, and a device of zeros would be read until memory ran out.
TEST_F(ServersEnv, FileThatIsNoServersFileIsRefused) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_.write("big", "# " + std::string(1u << 20, 'x') + "\n");
  const std::string limit = dir_.write("limit", std::string((1u << 20) - 1, '#') + "\n");
  struct Case {
    std::string path;
    std::string error;  // "" when the file is read
  };
  const Case cases[] = {
      {fifo, "servers file " + fifo + ": is not a regular file"},
      {"/dev/zero", "servers file /dev/zero: is not a regular file"},
      {big, "servers file " + big + ": is larger than 1 MiB"},
      {limit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("QUARN_SERVERS", c.path.c_str(), 1);
    std::string target, error;
    EXPECT_EQ(resolveServer(".", target, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// Every open reads the servers file again, but its warning is printed once a run. The
// child starts afresh ("threadsafe" death tests run the test in a new process), so no
// earlier test's warning counts.
TEST_F(ServersEnv, WarningComesOncePerRun) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = dir_.write("s", ". sqlite::memory:\npg postgresql://u:pw@h/db\n");
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  setenv("QUARN_SERVERS", file.c_str(), 1);
  EXPECT_EXIT(
      {
        std::string target;
        std::string error;
        for (int i = 0; i < 3; ++i) {
          if (!resolveServer(".", target, error)) std::_Exit(1);
        }
        std::fputs("end\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^servers file [^\n]*/s holds a password and can be read by others \\(mode 0604\\); "
      "chmod 600 it\nend\n$");
  GTEST_FLAG_SET(death_test_style, style);
}

// A relative XDG folder is ignored; the folders under HOME are used instead.
TEST_F(ServersEnv, RelativeXdgFoldersAreIgnored) {
  setenv("XDG_CONFIG_HOME", "config", 1);
  setenv("XDG_DATA_HOME", "data", 1);
  EXPECT_EQ(vtlib::serversFilePath(), dir_.path() + "/.config/quarn/servers");
  std::string target, error;
  ASSERT_TRUE(resolveServer(".", target, error)) << error;
  EXPECT_EQ(target, "sqlite:" + dir_.path() + "/.local/share/quarn/local.db");
}

using VtServersTest = VtTest;  // this file's suite of the shared fixture

TEST_F(VtServersTest, OpenFailuresReachTheErrorHandlerWithoutAConnection) {
  std::string notDb = dir_.write("junk.db", std::string(4096, 'x'));
  dir_.write("servers2", "junk sqlite:" + notDb + "\nnodir sqlite:" + dir_.path() +
                             "/no/such/dir/x.db\nhome sqlite:~\n");
  // "sqlite:~" is the home folder, which cannot be opened as a database; run in a
  // folder of its own, to see that no file named "~" is made there instead.
  const std::string home = dir_.path() + "/home";
  const std::string work = dir_.path() + "/work";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  setenv("QUARN_SERVERS", (dir_.path() + "/servers2").c_str(), 1);
  struct Case {
    const char* server;
    int vterr;
    const char* says;
  };
  const Case cases[] = {
      {"unknown", VTE_BADSERVER, "unknown server 'unknown'"},
      {"junk", VTE_CONNECT, "file is not a database"},
      {"nodir", VTE_CONNECT, "unable to open database file"},
      {"home", VTE_CONNECT, "unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    reports().clear();
    EXPECT_EQ(open(c.server), nullptr);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_TRUE(reports()[0].isError);
    EXPECT_EQ(reports()[0].number, c.vterr);
    EXPECT_NE(reports()[0].text.find(c.says), std::string::npos) << reports()[0].text;
  }
  EXPECT_EQ(::access((work + "/~").c_str(), F_OK), -1) << "a file named ~ was made";
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace vttest
