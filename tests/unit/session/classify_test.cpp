// classify_test.cpp: which lines are commands and which are SQL. A command word that SQL
// goes on with as a name ("quit_date,", "goods_count", "RESET ROLE;") is SQL.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "session.h"
#include "settings.h"

namespace {

// Sets the terminator word for one test and puts "go" back afterwards.
class ClassifyLineTest : public ::testing::Test {
 protected:
  void SetUp() override { setTerminator("go"); }
  void TearDown() override { setTerminator("go"); }
  static void setTerminator(const char* word) {
    std::strcpy(cmdTerm, word);
    cmdTermLen = static_cast<std::uint16_t>(std::strlen(word));
  }
};

TEST_F(ClassifyLineTest, LinesAndTheirKinds) {
  struct Case {
    std::string line;
    LineKind kind;
  } cases[] = {
      // quit and exit: alone, with a blank or a tab, or with ';' and blanks; any other
      // line that begins with the word is SQL.
      {"quit", LineKind::kEnd},
      {"EXIT", LineKind::kEnd},
      {"quit now", LineKind::kEnd},
      {"quit\tx", LineKind::kEnd},
      {"quit;", LineKind::kEnd},
      {"Exit; \t", LineKind::kEnd},
      {"quit;x", LineKind::kSql},
      {"quit; select 1", LineKind::kSql},
      {"exit(", LineKind::kSql},
      {"quit:", LineKind::kSql},
      {"exit-1", LineKind::kSql},
      {"quit_date,", LineKind::kSql},
      {"exits", LineKind::kSql},
      {"exit2", LineKind::kSql},
      {"quit$x", LineKind::kSql},
      {"quit\xc3\xa9", LineKind::kSql},
      // ed and reset only as the whole line, trailing blanks allowed.
      {"ed", LineKind::kEdit},
      {"ED  ", LineKind::kEdit},
      {"ed x", LineKind::kSql},
      {"editor_id,", LineKind::kSql},
      {"edit_count,", LineKind::kSql},
      {"reset", LineKind::kReset},
      {"Reset \t", LineKind::kReset},
      {"RESET ROLE;", LineKind::kSql},
      {"RESET search_path;", LineKind::kSql},
      {"resets", LineKind::kSql},
      // The terminator: end, blank, tab, digit or a character no name continues with.
      {"go", LineKind::kTerminator},
      {"GO 5", LineKind::kTerminator},
      {"go\t3", LineKind::kTerminator},
      {"go5", LineKind::kTerminator},
      {"go;", LineKind::kTerminator},
      {"good", LineKind::kSql},
      {"gone", LineKind::kSql},
      {"goods_count", LineKind::kSql},
      {"goto x", LineKind::kSql},
      {"go_on", LineKind::kSql},
      // !! and :r keep their prefix forms.
      {"!!ls", LineKind::kShell},
      {":rfile.sql", LineKind::kReadScript},
      {":r file.sql", LineKind::kReadScript},
      {"select 1", LineKind::kSql},
      {"", LineKind::kSql},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classifyLine(c.line), c.kind);
  }
}

TEST_F(ClassifyLineTest, OtherTerminators) {
  setTerminator("run");
  EXPECT_EQ(classifyLine("run"), LineKind::kTerminator);
  EXPECT_EQ(classifyLine("run2"), LineKind::kTerminator);
  EXPECT_EQ(classifyLine("running"), LineKind::kSql);
  EXPECT_EQ(classifyLine("go"), LineKind::kSql);
  // A terminator that is no word is a plain prefix, as before.
  setTerminator(";;");
  EXPECT_EQ(classifyLine(";;"), LineKind::kTerminator);
  EXPECT_EQ(classifyLine(";;x"), LineKind::kTerminator);
}

}  // namespace
