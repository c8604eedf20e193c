// targets_test.cpp: targets given in place of a server name: which values are targets,
// resolving a target without reading the servers file, and vtopen keeping a target's
// password out of what it reports, whatever the backend's text.
#include <cstdlib>
#include <optional>
#include <string>

#include "fake_backend.h"
#include "servers.h"
#include "vt_fixture.h"

namespace vttest {
namespace {

TEST(Targets, ValuesWithABackendsSchemeAreTargets) {
  struct Case {
    const char* value;
    int target;
  } cases[] = {
      {"sqlite:/tmp/x.db", 1},
      {"sqlite::memory:", 1},
      {"postgresql://h/db", 1},
      {"postgres://u:p@h/db", 1},
      {"sqlite:", 0},
      {".", 0},
      {"mem", 0},
      {"SQLITE:/x.db", 0},
      {"postgresql:/h/db", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(vtistarget(c.value), c.target);
  }
  EXPECT_EQ(vtistarget(nullptr), 0);
}

// Runs with a servers file that cannot be parsed: a target never reads it.
class TargetResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("QUARN_SERVERS") ? std::getenv("QUARN_SERVERS") : "";
    setenv("QUARN_SERVERS", dir_.write("servers", "not-a-valid-line\n").c_str(), 1);
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("QUARN_SERVERS");
    else
      setenv("QUARN_SERVERS", saved_.c_str(), 1);
    setenv("HOME", savedHome_.c_str(), 1);
  }
  qtest::TempDir dir_;
  std::string saved_, savedHome_;
};

TEST_F(TargetResolve, TargetIsUsedWithoutTheServersFile) {
  std::string target, error;
  ASSERT_TRUE(vtlib::resolveServer("postgresql://u:p@h/db", target, error)) << error;
  EXPECT_EQ(target, "postgresql://u:p@h/db");
  ASSERT_TRUE(vtlib::resolveServer("sqlite:~/x.db", target, error)) << error;
  EXPECT_EQ(target, "sqlite:" + dir_.path() + "/x.db");
  EXPECT_FALSE(vtlib::resolveServer("name", target, error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

// vtopen reports a backend's failure with the target's passwords replaced, whatever the
// backend put in its text.
class VtTargetsTest : public VtTest {
 protected:
  void SetUp() override {
    scope_.emplace();
    VtTest::SetUp();
  }
  void TearDown() override {
    VtTest::TearDown();
    scope_.reset();
  }
  std::optional<fakebackend::FakeBackendScope> scope_;
};

TEST_F(VtTargetsTest, OpenFailureNeverShowsTheTargetsPassword) {
  const std::string target = "fake://alice:Sec%21ret@host/db?password=Other9";
  scope_->server().openError = "cannot reach " + target + " (password \"Other9\" refused)";
  reports().clear();
  EXPECT_EQ(open(target.c_str()), nullptr);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].text,
            "cannot reach fake://alice:****@host/db?password=**** (password \"****\" refused)");
}

}  // namespace
}  // namespace vttest
