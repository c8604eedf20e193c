// getfilename_test.cpp: the argument word after a command or terminator: the second
// word, else the first word from the line's third character, and refusal of a word too
// long for readFile.
#include <string>

#include <gtest/gtest.h>

#include "session.h"
#include "settings.h"

namespace {

TEST(GetFileName, ArgumentWordTable) {
  struct Case {
    std::string line;
    std::string word;
  } cases[] = {
      {":r file.sql", "file.sql"},
      {":rfile.sql", "file.sql"},
      {":r one two", "one"},
      {":rjoined second", "second"},
      {":r\tfile\r", "file"},
      {":r", ""},
      {":r   ", ""},
      {"go 3", "3"},
      {"go3", "3"},
      {"go", ""},
      {"go ", ""},
      {"done3", "ne3"},  // a four-letter terminator: the word starts at the third character
      {"g", ""},
      {":r " + std::string(255, 'f'), std::string(255, 'f')},
      {":r " + std::string(256, 'f'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cmdbuf = c.line;
    getFileName();
    EXPECT_EQ(readFile, c.word);
    EXPECT_EQ(cmdbuf, c.line);  // the line itself is left whole
  }
}

}  // namespace
