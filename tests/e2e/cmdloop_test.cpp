// cmdloop_test.cpp: the command loop through the real binary: prompt numbering, the
// end commands and the lines that begin with their words, reset, the terminator's prefix
// test and its GOTO exception, lines inside quoted text that are never commands, -n and
// -c, the end of input, refused lines with NUL bytes, a byte-order mark, "\r\n" line ends
// and lines longer than any buffer size.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_e2e.h"

namespace {

// One run of the binary: options, standard input and the exact standard output, prompts included.
// A row may leave out `status`, which then means a normal end with 0.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  int status = 0;
};

// Each case gets a scene and a process of its own, so a table made by one case does not exist in
// the next; that is why many rows can start with kCreate.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtest::SessionScene scene;
    qtest::ProcResult r = scene.run(c.input, c.args);
    // Only standard output and the exit status are compared. Notices on standard error, such as
    // the one for lines left unsent at the end of input, do not enter into a case.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

// Two lines, so the prompt stands at 3 after them. Once sent, they print a single "(1 row
// affected)", from the insert; the create prints no count.
const char kCreate[] = "create table t (a int);\ninsert into t values (1);\n";

TEST(CommandLoop, EndCommands) {
  runCases({
      {"quit", {}, "quit\n", "1> "},
      {"QUIT", {}, "QUIT\nselect 1\n", "1> "},
      {"Exit", {}, "Exit\n", "1> "},
      {"quit now", {}, "quit now\n", "1> "},
      {"pending batch not sent", {}, std::string(kCreate) + "exit\n", "1> 2> 3> "},
      {"quit; ends", {}, "quit;\nselect 1\ngo\n", "1> "},
      {"exit; and blanks end", {}, "exit; \t\nselect 1\ngo\n", "1> "},
      {"a tab after the word", {}, "quit\tnow\nselect 1\ngo\n", "1> "},
      {"exit( reaches the server",
       {},
       "exit(\ngo\n",
       "1> 2> Msg 1, Level 16, State 1:\nnear \"exit\": syntax error\n"
       "LINE 1 (<stdin>:1): exit(\n                    ^\n1> "},
      {"quit: reaches the server",
       {},
       "select 1\nquit:\ngo\n",
       "1> 2> 3> Msg 1, Level 16, State 1:\nunrecognized token: \":\"\n"
       "LINE 2 (<stdin>:2): quit:\n                        ^\n1> "},
      {"a name after quit is SQL",
       {},
       "select 1 as\nquit_date\ngo\n",
       "1> 2> 3>  quit_date   \n ----------- \n           1 \n\n(1 row affected)\n1> "},
      {"end of input", {}, "create table t (a int);\n", "1> 2> "},
      {"empty input", {}, "", "1> "},
  });
}

TEST(CommandLoop, PromptNumbering) {
  runCases({
      {"through a batch",
       {},
       std::string(kCreate) + "go\n" + kCreate + "go\n",
       "1> 2> 3> (1 row affected)\n1> 2> 3> Msg 1, Level 16, State 1:\n"
       "table t already exists\nLINE 1 (<stdin>:4): create table t (a int);\n" +
           std::string(33, ' ') + "^\n(1 row affected)\n1> "},
      {"reset",
       {},
       "create table t (a int);\nRESET\ncreate table t (a int);\ngo\n",
       "1> 2> 1> 2> 1> "},
      {"empty line is a line", {}, "\n\ngo\n", "1> 2> 3> 1> "},
      {"-n shows no prompts", {"-n"}, std::string(kCreate) + "go\n", "(1 row affected)\n"},
  });
}

// Where a line must count as SQL, the server's answer proves that it arrived: "good" comes back as
// a column heading, "goto" and "go" in syntax errors. A terminator with no new lines before it
// prints nothing and leaves the prompt at 1, even right after a batch; it does not send that batch
// again.
TEST(CommandLoop, Terminator) {
  runCases({
      {"gO sends", {}, std::string(kCreate) + "gO\n", "1> 2> 3> (1 row affected)\n1> "},
      {"goto stays SQL",
       {},
       "goto x\nGoTo y\ngo\n",
       "1> 2> 3> Msg 1, Level 16, State 1:\nnear \"goto\": syntax error\n"
       "LINE 1 (<stdin>:1): goto x\n" +
           std::string(20, ' ') + "^\n1> "},
      {"good is SQL",
       {},
       "select 1 as\ngood\ngo\n",
       "1> 2> 3>  good        \n ----------- \n           1 \n\n(1 row affected)\n1> "},
      {"go2 repeats",
       {},
       "select 1 as a\ngo2\n",
       "1> 2>  a           \n ----------- \n           1 \n\n(1 row affected)\n2 xacts:\n1> "},
      {"empty batch", {}, "go\ngo\n", "1> 1> 1> "},
      {"right after a batch",
       {},
       std::string(kCreate) + "go\ngo\n",
       "1> 2> 3> (1 row affected)\n1> 1> "},
      {"-c names another",
       {"-c", "run"},
       std::string(kCreate) + "run\n",
       "1> 2> 3> (1 row affected)\n1> "},
      {"-c leaves go as SQL",
       {"-c", "run"},
       "create table t (a int);\ngo\nrun\n",
       "1> 2> 3> Msg 1, Level 16, State 1:\nnear \"go\": syntax error\n"
       "LINE 2 (<stdin>:2): go\n" +
           std::string(20, ' ') + "^\n1> "},
      {"-c empty is go",
       {"-c", ""},
       std::string(kCreate) + "go\n",
       "1> 2> 3> (1 row affected)\n1> "},
  });
}

// A line that the batch so far leaves inside a string, a quoted name or a block comment
// is batch text, whatever it begins with; after the text closes, commands count again.
TEST(CommandLoop, LinesInsideQuotedTextAreNeverCommands) {
  // The prompts are the first evidence: an obeyed go or reset would put the number back to 1, and
  // an obeyed quit or exit would end the output. The stored string is read back with its line ends
  // turned into "|", so that it shows on one row. Line ends inside a quoted name count towards the
  // column's width: "b", "!!echo shell-ran" and two line ends make 2 + 16 + 1 = 19 dashes.
  runCases({
      {"a string holding command lines is stored whole",
       {},
       "create table notes (n text);\n"
       "insert into notes values ('Fire drill:\n"
       "exit by the stairs,\n"
       "go\n"
       "reset\n"
       "quit the lift');\n"
       "go\n"
       "select replace(n, char(10), '|') as n from notes\n"
       "go\n",
       "1> 2> 3> 4> 5> 6> 7> (1 row affected)\n"
       "1> 2>  n                                                      \n"
       " ------------------------------------------------------ \n"
       " Fire drill:|exit by the stairs,|go|reset|quit the lift \n"
       "\n"
       "(1 row affected)\n"
       "1> "},
      {"quoted names and a comment",
       {},
       "select 1 as [a\n"
       "ed\n"
       "], 2 as `b\n"
       "!!echo shell-ran\n"
       "`, 3 as \"c\n"
       ":r nowhere.sql\n"
       "\" /* d\n"
       "quit\n"
       "*/\n"
       "go\n",
       "1> 2> 3> 4> 5> 6> 7> 8> 9> 10>  a\n"
       "ed\n"
       "       b\n"
       "!!echo shell-ran\n"
       " c\n"
       ":r nowhere.sql\n"
       " \n"
       " ----------- ------------------- ----------------- \n"
       "           1                   2                 3 \n"
       "\n"
       "(1 row affected)\n"
       "1> "},
      {"an unclosed quote takes the terminator and the end of input leaves it unsent",
       {},
       "select 'open\ngo\nexit\n",
       "1> 2> 3> 4> ",
       0},
  });
}

TEST(CommandLoop, InputLines) {
  // Its length is checked by the database itself: the update matches a row only if all 70000
  // characters arrived as one value.
  const std::string literal(70000, 'x');
  runCases({
      {"crlf line ends",
       {},
       "create table t (a int);\r\ninsert into t values (1);\r\ngo\r\n",
       "1> 2> 3> (1 row affected)\n1> "},
      {"NUL byte, then a long rest without a line end: the end of input",
       {},
       "select 1 as a\ngo\nx" + std::string(1, '\0') + std::string(1100000, 'y') +
           "\nselect 2 as b\ngo\n",
       "1> 2>  a           \n ----------- \n           1 \n\n(1 row affected)\n1> 2> "},
      {"byte-order mark before quit", {}, "\xEF\xBB\xBFquit\nselect 1\ngo\n", "1> "},
      {"byte-order mark before SQL",
       {},
       "\xEF\xBB\xBFselect 1 as a\ngo\n",
       "1> 2>  a           \n ----------- \n           1 \n\n(1 row affected)\n1> "},
      {"long line kept whole",
       {},
       "create table t (v text);\ninsert into t values ('" + literal +
           "')\ngo\n"
           "update t set v = 'y' where length(v) = 70000\ngo\n",
       "1> 2> 3> (1 row affected)\n1> 2> (1 row affected)\n1> "},
  });
}

// An -i file is read as standard input is: a byte-order mark that begins it is dropped,
// and a file of zeros ends the input after its first 1 MiB instead of filling memory.
TEST(CommandLoop, InputFileNotText) {
  qtest::SessionScene scene;
  // A hex escape takes in every hex digit that follows it, so text placed directly after \xBF must
  // not begin with 0-9 or a-f; "quit" and "select" do not.
  scene.file("bom.sql", "\xEF\xBB\xBFquit\nselect 1\ngo\n");
  qtest::ProcResult r = scene.run("", {"-i", "bom.sql"});
  EXPECT_EQ(r.out, "1> ");
  EXPECT_EQ(r.status, 0);
  // The device gives neither a line end nor an end of file, so reading that waited for either
  // would run into the time limit.
  r = scene.run("", {"-i", "/dev/zero"}, 10);
  EXPECT_FALSE(r.timedOut);
  // The refused line still moves the prompt on to 2.
  EXPECT_EQ(r.out, "1> 2> ");
  EXPECT_EQ(r.err,
            "quarn: /dev/zero:1: the line holds a NUL byte; its batch will not be sent\n"
            "quarn: end of input: the batch was discarded, not sent: a line of it held a NUL "
            "byte\n");
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLoop, UnterminatedBatchAtTheEndOfAnInputFileIsNotSent) {
  qtest::SessionScene scene;
  scene.file("script.sql", "create table t (a int);\ngo\ninsert into t values (1);\n");
  qtest::ProcResult r = scene.run("", {"-i", "script.sql"});
  // The create prints no count, so its batch shows only as the return to prompt 1. A "(1 row
  // affected)" at the end would mean that the insert had been sent.
  EXPECT_EQ(r.out, "1> 2> 1> 2> ");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
