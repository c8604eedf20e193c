// servers_test.cpp: the servers file (parsing, errors with file and line, the file's
// location), the embedded default database of ".", and vtopen's failures.
#include "servers.h"

#include <sys/stat.h>

#include <cstdlib>

#include "vt_fixture.h"

namespace vttest {
namespace {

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

using VtServersTest = VtTest;  // this file's suite of the shared fixture

TEST_F(VtServersTest, OpenFailuresReachTheErrorHandlerWithoutAConnection) {
  std::string notDb = dir_.write("junk.db", std::string(4096, 'x'));
  dir_.write("servers2",
             "junk sqlite:" + notDb + "\nnodir sqlite:" + dir_.path() + "/no/such/dir/x.db\n");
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
}

}  // namespace
}  // namespace vttest
