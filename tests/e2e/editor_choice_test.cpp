// editor_choice_test.cpp: which editor `ed` runs: $EDITOR, else $VISUAL, else vi (found
// on the PATH), an empty value counting as unset. Each candidate is a script that adds
// a line naming itself to the batch, so the result shows which one ran.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

TEST(EditorChoice, EditorThenVisualThenVi) {
  struct Case {
    const char* name;
    const char* editor;  // null: unset; otherwise the name of a script below
    const char* visual;
    const char* ran;  // the script whose line the batch gained
  } cases[] = {
      {"EDITOR", "ed-editor", "ed-visual", "ed-editor"},
      {"VISUAL without EDITOR", nullptr, "ed-visual", "ed-visual"},
      {"VISUAL when EDITOR is empty", "", "ed-visual", "ed-visual"},
      {"vi without either", nullptr, nullptr, "vi"},
      {"vi when both are empty", "", "", "vi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::TempDir dir;
    const std::string bin = dir.path() + "/bin";
    mkdir(bin.c_str(), 0700);
    for (const char* script : {"ed-editor", "ed-visual", "vi"}) {
      const std::string path = dir.write(
          std::string("bin/") + script,
          std::string("#!/bin/sh\necho \"union all select '") + script + "'\" >> \"$1\"\n");
      chmod(path.c_str(), 0700);
    }
    qtest::ProcOptions o;
    o.env = qtest::hermeticEnv(dir);
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    o.unsetEnv = {"EDITOR", "VISUAL"};
    if (c.editor != nullptr) o.env["EDITOR"] = *c.editor != '\0' ? bin + "/" + c.editor : "";
    if (c.visual != nullptr) o.env["VISUAL"] = *c.visual != '\0' ? bin + "/" + c.visual : "";
    o.input = "select 'start' as who\ned\ngo\nquit\n";
    o.cwd = dir.path();
    qtest::ProcResult r = qtest::runQuarn({"-P", ""}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("\n ") + c.ran), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(2 rows affected)"), std::string::npos) << r.out;
  }
}

}  // namespace
