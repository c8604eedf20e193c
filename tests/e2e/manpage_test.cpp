// manpage_test.cpp: the manual page quarn(1): groff finds nothing to warn about, man
// shows it, it names every option, command and environment variable that quarn knows,
// and cmake --install puts it in place.
#include <string>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

// Runs groff, man and cmake as child processes on the page in the source tree and judges them by
// exit status and captured output. The tests share only this path, so they can run in any order.
// The last one compares the installed copy with the same source file.
const std::string kPage = std::string(QUARN_SOURCE_DIR) + "/doc/quarn.1";

TEST(ManPage, GroffFindsNothingToWarnAbout) {
  // -ww turns on every groff warning and -z drops the formatted page, so any output at all is a
  // complaint.
  qtest::ProcResult r = qtest::runProgram("/usr/bin/groff", {"-man", "-ww", "-z", kPage});
  EXPECT_EQ(r.status, 0) << "groff missing or failing: " << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ManPage, ManShowsItWithEverythingQuarnKnows) {
  qtest::ProcOptions o;
  // Fixes the layout the searches below rely on: no interactive pager, 80 columns, no translated
  // text. The empty MAN_KEEP_FORMATTING lets man strip bold and underline codes, which would
  // otherwise split the words.
  o.env = {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}, {"LC_ALL", "C"}, {"MAN_KEEP_FORMATTING", ""}};
  qtest::ProcResult r = qtest::runProgram("/usr/bin/man", {"-l", kPage}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "LINE EDITING",
        "THE SERVERS FILE", "ENVIRONMENT", "FILES", "EXIT STATUS", "MESSAGES", "EXAMPLES"}) {
    // The newline on both sides accepts a heading only alone at the left margin, not the same word
    // in running text.
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  for (const char* item : {"-e",
                           "-b",
                           "-p",
                           "-n",
                           "-c cmdend",
                           "-h headers",
                           "-w columnwidth",
                           "-s colseparator",
                           "-m errorlevel",
                           "-t timeout",
                           "-H hostname",
                           "-U username",
                           "-P password",
                           "-S server",
                           "-i inputfile",
                           "-o outputfile",
                           "--help",
                           "--version",
                           "go [N]",
                           "reset",
                           "quit, exit",
                           "ed",
                           "!! command",
                           ":r file",
                           "Ctrl+C",
                           "QUARN_SERVERS",
                           "QUARN_HISTORY",
                           "XDG_CONFIG_HOME",
                           "XDG_DATA_HOME",
                           "XDG_STATE_HOME",
                           "EDITOR, VISUAL",
                           "PGPASSWORD",
                           "~/.pgpass",
                           "sqlite::memory:",
                           "postgresql://"}) {
    // Seven blanks are the page's normal indent. Only the start is pinned, so text may follow the
    // item.
    EXPECT_NE(page.find(std::string("       ") + item), std::string::npos) << item;
  }
  // The worked message numbers, as pg_messages.cpp makes them (in the text with its
  // justification's blanks and line breaks as single blanks).
  std::string text;
  // For example, "is\n       123505" becomes "is 123505", so a phrase broken across lines is still
  // found.
  for (char c : page) {
    if (c == ' ' || c == '\n') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  for (const char* number : {"23505 (unique violation) is 123505", "= 7044177", "57166976"}) {
    EXPECT_NE(text.find(number), std::string::npos) << number;
  }
}

TEST(ManPage, InstalledWithTheProgram) {
  qtest::TempDir prefix;
  qtest::ProcResult r = qtest::runProgram(
      "/usr/bin/env", {"cmake", "--install", QUARN_BUILD_DIR, "--prefix", prefix.path()});
  // The install step does not build, so the build directory must already be complete.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(qtest::readFileText(prefix.path() + "/share/man/man1/quarn.1"),
            qtest::readFileText(kPage));
}

}  // namespace
