// paths_test.cpp: the user's folders for configuration, data and state as the XDG base
// directories have them: the variable when it is an absolute path, else the folder under
// the home directory.
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

// Sets (or, with null, removes) an environment variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(UserFolders, AbsoluteXdgVariableElseTheFolderUnderHome) {
  struct Folder {
    const char* variable;
    const char* underHome;
    std::string (*path)(const std::string&);
  } folders[] = {{"XDG_CONFIG_HOME", "/home/u/.config", platform::configPath},
                 {"XDG_DATA_HOME", "/home/u/.local/share", platform::dataPath},
                 {"XDG_STATE_HOME", "/home/u/.local/state", platform::statePath}};
  ScopedEnv home("HOME", "/home/u");
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.variable);
    {
      ScopedEnv set(f.variable, "/elsewhere");
      EXPECT_EQ(f.path("quarn/file"), "/elsewhere/quarn/file");
    }
    for (const char* ignored : {"", "relative/folder"}) {
      ScopedEnv unusable(f.variable, ignored);
      EXPECT_EQ(f.path("quarn/file"), std::string(f.underHome) + "/quarn/file") << ignored;
    }
    ScopedEnv unset(f.variable, nullptr);
    EXPECT_EQ(f.path("quarn"), std::string(f.underHome) + "/quarn");
  }
}

}  // namespace
