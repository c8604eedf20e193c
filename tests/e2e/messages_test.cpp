// messages_test.cpp: server messages through the real binary: the header and the text,
// the 70-column wrapping of a long text, and the -m level filter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"

namespace {

TEST(Messages, HeaderWrappingAndLevelFilter) {
  const std::string name =
      "a_table_with_a_rather_long_name_that_does_not_exist_anywhere_at_all_in_this_db";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {"wrapped at the last blank, then split at 70",
       {},
       "select * from " + name + "\ngo\n",
       "Msg 1, Level 16, State 1:\nno such table:\n" + name.substr(0, 70) + "\n" + name.substr(70) +
           "\n"},
      {"-m above the level hides it", {"-m", "17"}, "select * from nowhere\ngo\n", ""},
      {"-m at the level shows it",
       {"-m16"},
       "select * from nowhere\ngo\n",
       "Msg 1, Level 16, State 1:\nno such table: nowhere\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::SessionScene scene;
    std::vector<std::string> args{"-n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    qtest::ProcResult r = scene.run(c.input, args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
