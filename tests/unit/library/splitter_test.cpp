// splitter_test.cpp: the library's statement splitter and leading-verb scan, for both
// dialects: strings, quoted identifiers, comments, trigger bodies, dollar quoting, the
// data lines of COPY ... FROM STDIN, and the incremental check of where a text ends
// (inside quoted text, inside COPY data).
#include "splitter.h"

#include <gtest/gtest.h>

namespace {

using vtlib::Dialect;

// Tables of SQL text check how a batch is cut into statements, how COPY data lines are kept out of
// them, and which verb a statement starts with. splitStatements does the cutting and can also
// report where the text after each statement begins and what data each COPY took. endsInCopyData
// answers, for a batch that is still growing, whether its end lies inside COPY data; it keeps its
// progress in a CopyScan that the caller passes again with the longer text. The dialect, and for
// strings the backslash flag, decide how the same bytes are read.
struct SplitCase {
  const char* name;
  // Decides which quoting and nesting rules apply: $$a;b$$ is one string for PostgreSQL, while $a
  // is no quote for SQLite.
  Dialect dialect;
  const char* text;
  // The pieces in order, without their semicolon and outer white space. Comments within a piece
  // stay, but a piece made only of comments or blanks is dropped, so such a text gives an empty
  // list.
  std::vector<std::string> statements;
};

// In the bodies of triggers and BEGIN ATOMIC functions a semicolon does not split, and each END
// must be matched to its opener. In "case when a > 1 then 2 end; end;" the first END closes the
// CASE and the second the body, so only the second semicolon ends the statement. A plain "begin;"
// opens a transaction and is a statement by itself.
const SplitCase kSplitCases[] = {
    {"plain", Dialect::kSqlite, "select 1; select 2;", {"select 1", "select 2"}},
    {"no final semicolon", Dialect::kSqlite, " select 1 \n", {"select 1"}},
    {"empty pieces dropped", Dialect::kSqlite, ";; -- c\n; /* c */ ;", {}},
    {"string", Dialect::kSqlite, "select 'a;b''c;'; select 2", {"select 'a;b''c;'", "select 2"}},
    {"quoted identifiers",
     Dialect::kSqlite,
     "select \"a;\"\"b\", [c;d], `e;f`; select 2",
     {"select \"a;\"\"b\", [c;d], `e;f`", "select 2"}},
    {"line comment",
     Dialect::kSqlite,
     "select 1 -- no; split\n; select 2",
     {"select 1 -- no; split", "select 2"}},
    {"block comment",
     Dialect::kSqlite,
     "select /* ; */ 1; select 2",
     {"select /* ; */ 1", "select 2"}},
    {"trigger body",
     Dialect::kSqlite,
     "create trigger tr after insert on t begin insert into u values (1); "
     "update u set a = case when a > 1 then 2 end; end; select 3",
     {"create trigger tr after insert on t begin insert into u values (1); "
      "update u set a = case when a > 1 then 2 end; end",
      "select 3"}},
    {"temp trigger",
     Dialect::kSqlite,
     "CREATE TEMP TRIGGER x BEFORE DELETE ON t BEGIN SELECT 1; END;select 2",
     {"CREATE TEMP TRIGGER x BEFORE DELETE ON t BEGIN SELECT 1; END", "select 2"}},
    {"transaction is not a trigger",
     Dialect::kSqlite,
     "begin; insert into t values (1); end;",
     {"begin", "insert into t values (1)", "end"}},
    {"unterminated string runs to the end",
     Dialect::kSqlite,
     "select 'abc; select 2",
     {"select 'abc; select 2"}},
    {"dollar quoting",
     Dialect::kPostgres,
     "create function f() returns int as $body$ begin return 1; end $body$ language plpgsql;"
     " select $$a;b$$",
     {"create function f() returns int as $body$ begin return 1; end $body$ language plpgsql",
      "select $$a;b$$"}},
    {"escape string",
     Dialect::kPostgres,
     "select E'a\\';b'; select 2",
     {"select E'a\\';b'", "select 2"}},
    {"nested comment",
     Dialect::kPostgres,
     "select /* a /* b; */ c; */ 1; select 2",
     {"select /* a /* b; */ c; */ 1", "select 2"}},
    {"parameter is no quote", Dialect::kPostgres, "select $1; select 2", {"select $1", "select 2"}},
    {"SQL-standard function body",
     Dialect::kPostgres,
     "create function f(a int) returns int language sql begin atomic select 1; "
     "select case when a > 1 then (select 2; ) else 3 end; end; select f(2)",
     {"create function f(a int) returns int language sql begin atomic select 1; "
      "select case when a > 1 then (select 2; ) else 3 end; end",
      "select f(2)"}},
    {"procedure body, or replace, upper case",
     Dialect::kPostgres,
     "CREATE OR REPLACE PROCEDURE p() BEGIN ATOMIC INSERT INTO t VALUES (1); END;CALL p()",
     {"CREATE OR REPLACE PROCEDURE p() BEGIN ATOMIC INSERT INTO t VALUES (1); END", "CALL p()"}},
    {"expression body with case",
     Dialect::kPostgres,
     "create function g(a int) returns int return case when a > 0 then 1 end; select 2",
     {"create function g(a int) returns int return case when a > 0 then 1 end", "select 2"}},
    {"transaction blocks are no bodies",
     Dialect::kPostgres,
     "begin; create table function_t (a int); end; select case when true then 1 end;",
     {"begin", "create table function_t (a int)", "end", "select case when true then 1 end"}},
    {"sqlite has no dollar quotes",
     Dialect::kSqlite,
     "select $a; select 2",
     {"select $a", "select 2"}},
};

// With standard_conforming_strings off a backslash escapes inside ordinary strings too;
// E'...' escapes either way. The offsets of the rests let the front cut a batch again.
TEST(Splitter, BackslashStringsAndWhereEachRestBegins) {
  // Without the C++ escapes the strings are 'it\'s; here', E'a\';b' and 'c\'. Each has a backslash
  // before a quote, so the flag decides where a string closes and which semicolons count.
  const std::string text = "select 'it\\'s; here' ; select E'a\\';b'; select 'c\\'";
  // One offset for each statement, pointing just past its semicolon. The blank that follows still
  // belongs to the rest, though the next statement is returned without it.
  std::vector<std::size_t> restAt;
  EXPECT_EQ(
      vtlib::splitStatements(text, Dialect::kPostgres, true, &restAt),
      (std::vector<std::string>{"select 'it\\'s; here'", "select E'a\\';b'", "select 'c\\'"}));
  ASSERT_EQ(restAt.size(), 3u);
  EXPECT_EQ(text.substr(restAt[0]), " select E'a\\';b'; select 'c\\'");
  EXPECT_EQ(text.substr(restAt[1]), " select 'c\\'");
  EXPECT_EQ(restAt[2], text.size());
  // With the flag off, 'it\' is a complete string and the semicolon after s splits. The quote
  // after "here" then opens a string that swallows the next semicolon and the E, so that E no
  // longer marks an escape string.
  EXPECT_EQ(
      vtlib::splitStatements(text, Dialect::kPostgres, false, &restAt),
      (std::vector<std::string>{"select 'it\\'s", "here' ; select E'a\\';b'", "select 'c\\'"}));
  // Three again and not six: a call replaces the offsets left by the one before.
  ASSERT_EQ(restAt.size(), 3u);
  EXPECT_EQ(text.substr(restAt[0]), " here' ; select E'a\\';b'; select 'c\\'");
  // The embedded engine knows no backslash escapes.
  EXPECT_EQ(vtlib::splitStatements("select 'a\\'; select 2", Dialect::kSqlite, true),
            (std::vector<std::string>{"select 'a\\'", "select 2"}));
}

TEST(Splitter, SplitsBatchesIntoStatements) {
  // The flag and the outputs are left at their defaults, so these cases cover cutting alone.
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vtlib::splitStatements(c.text, c.dialect), c.statements);
  }
}

// What the splitter makes of a text: its statements, and for each COPY ... FROM STDIN the
// statement's index, "+" or "-" for complete or not ("-~" when its line went on after its
// ';'), and its data.
struct BatchCase {
  const char* name;
  const char* text;
  std::vector<std::string> statements;
  // Written as copiesOf writes them. "0+1\n" means that statement 0 has complete data of one line,
  // "0+" complete but empty data, and "1-" that statement 1 never saw its end line; its partial
  // data is not kept. The \. line is never part of the data.
  std::vector<std::string> copies;
};

std::vector<std::string> copiesOf(const std::vector<vtlib::CopyInData>& copyIn) {
  std::vector<std::string> out;
  for (const vtlib::CopyInData& c : copyIn)
    out.push_back(std::to_string(c.statement) + (c.complete ? "+" : "-") +
                  (c.lineGoesOn ? "~" : "") + c.data);
  return out;
}

const BatchCase kBatchCases[] = {
    {"data lines are no statements",
     "copy t from stdin;\n1\tx\n'\ngo\n!! ls\ncompute sum(a)\n\\.\nselect 2;",
     {"copy t from stdin", "select 2"},
     {"0+1\tx\n'\ngo\n!! ls\ncompute sum(a)\n"}},
    {"a line comment may end the statement's line",
     "COPY public.a (id, t) FROM stdin WITH (FORMAT csv); -- load\n1,a\n\\.\n",
     {"COPY public.a (id, t) FROM stdin WITH (FORMAT csv)"},
     {"0+1,a\n"}},
    {"empty data", "copy t from stdin;\n\\.\nselect 1", {"copy t from stdin", "select 1"}, {"0+"}},
    {"the last line needs no line end",
     "copy t from stdin;\na\n\\.",
     {"copy t from stdin"},
     {"0+a\n"}},
    {"only the exact line ends the data",
     "copy t from stdin;\n\\. \n \\.\n\\.x\n\\.\n",
     {"copy t from stdin"},
     {"0+\\. \n \\.\n\\.x\n"}},
    {"data running to the end",
     "select 1;\ncopy t from stdin;\na;\nb\n",
     {"select 1", "copy t from stdin"},
     {"1-"}},
    {"no semicolon: the data never began", "copy t from stdin", {"copy t from stdin"}, {"0-"}},
    {"more text on the line: the data never began",
     "copy t from stdin; select 1;\n2\n",
     {"copy t from stdin", "select 1", "2"},
     {"0-~"}},
    {"FROM STDOUT is a copy from the client too",
     "copy t from STDOUT;\n1\n\\.\ncopy (select 1) to stdout;\ncopy t from stdout; select 1",
     {"copy t from STDOUT", "copy (select 1) to stdout", "copy t from stdout", "select 1"},
     {"0+1\n", "2-~"}},
    {"two blocks",
     "copy a from stdin;\n1\n\\.\ncopy b from stdin;\n2\n\\.\n",
     {"copy a from stdin", "copy b from stdin"},
     {"0+1\n", "1+2\n"}},
    {"other forms of COPY take no data",
     "copy (select 'x' from stdin) to stdout;\ncopy t from '/tmp/f';\n"
     "copy t from program 'cat f';\ncopy t to stdout;\n1\n",
     {"copy (select 'x' from stdin) to stdout", "copy t from '/tmp/f'",
      "copy t from program 'cat f'", "copy t to stdout", "1"},
     {}},
    {"inside a string a COPY is no COPY",
     "select 'copy t from stdin;\n1\n';\n",
     {"select 'copy t from stdin;\n1\n'"},
     {}},
    {"pg_dump's guard lines are skipped",
     "--\n\\restrict K3y\n\nSET x = 0;\n\\unrestrict K3y\n",
     {"SET x = 0"},
     {}},
    {"other backslash lines are sent", "\\dt\nselect 1;", {"\\dt\nselect 1"}, {}},
    {"a function body before the data",
     "create function f() returns int begin atomic select 1; end;\ncopy t from stdin;\n1\n\\.\n",
     {"create function f() returns int begin atomic select 1; end", "copy t from stdin"},
     {"1+1\n"}},
};

TEST(Splitter, CopyFromStdinTakesTheLinesUpToBackslashDot) {
  for (const BatchCase& c : kBatchCases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so that no record of an earlier case can be counted.
    std::vector<vtlib::CopyInData> copyIn;
    EXPECT_EQ(vtlib::splitStatements(c.text, Dialect::kPostgres, false, nullptr, &copyIn),
              c.statements);
    EXPECT_EQ(copiesOf(copyIn), c.copies);
  }
  // The embedded engine has no such rule.
  std::vector<vtlib::CopyInData> copyIn;
  // For SQLite the lines after the COPY are plain SQL text: 1 and \. come out as statements.
  EXPECT_EQ(vtlib::splitStatements("copy t from stdin;\n1;\n\\.\n", Dialect::kSqlite, false,
                                   nullptr, &copyIn),
            (std::vector<std::string>{"copy t from stdin", "1", "\\."}));
  EXPECT_TRUE(copyIn.empty());
}

// Each line of a batch and whether the batch ends inside COPY data after it.
TEST(Splitter, EndsInCopyDataLineByLine) {
  const std::pair<const char*, bool> lines[] = {
      {"select 1;", false},
      {"copy t from stdin;", true},
      {"a\t'", true},
      {"go", true},
      {"\\.", false},
      {"select 'x", false},
      {"copy t from stdin;", false},  // inside the string
      {"';", false},
      {"copy t", false},
      {"from stdin", false},
      {";", true},
      {"\\.", false},
      {"copy t from stdin; select 2;", false},
      {"\\restrict k", false},
      {"copy u from stdin; -- c", true},
      {"x", true},
      {"\\.", false},
      {"copy u from stdout;", true},
  };
  std::string text;
  vtlib::CopyScan scan;
  for (const auto& [line, inData] : lines) {
    SCOPED_TRACE(line);
    text += std::string(line) + "\n";
    EXPECT_EQ(vtlib::endsInCopyData(text, Dialect::kPostgres, false, scan), inData);
  }
  vtlib::CopyScan embedded;
  EXPECT_FALSE(vtlib::endsInCopyData("copy t from stdin;\n", Dialect::kSqlite, false, embedded));
  // Whether a backslash escapes inside strings decides where the first statement ends.
  const std::string text2 = "select 'x\\';\ncopy t from stdin;\n";
  vtlib::CopyScan plain, escaping;
  EXPECT_TRUE(vtlib::endsInCopyData(text2, Dialect::kPostgres, false, plain));
  EXPECT_FALSE(vtlib::endsInCopyData(text2, Dialect::kPostgres, true, escaping));
  EXPECT_TRUE(vtlib::endsInCopyData(text2, Dialect::kPostgres, false, escaping));  // afresh
}

// Grown a byte at a time, the incremental answer always equals a scan from the start.
TEST(Splitter, EndsInCopyDataGrowingEqualsAFreshScan) {
  // Chosen so that many prefixes stop inside a token whose meaning the next byte settles: a dollar
  // tag, a comment opener, a \r\n pair, or \. that may yet become \.x.
  const std::string texts[] = {
      "select $a$x;\n$a$; copy t from stdin;\n1\n\\.\nselect E'\\';\ncopy t from stdin;\n",
      "copy t from stdin; --c\n\\.\n\\restrict a\ncopy t (a) from stdin;\n\\.x\n\\.\n",
      "/* copy t from stdin;\n */ copy \"t\" from stdin ;\r\n-\n\\.\nselect (1;\ncopy t from "
      "stdin;\n",
  };
  for (const std::string& text : texts) {
    // Lives across all prefixes of one text, unlike fresh below, which starts from nothing each
    // time and serves as the reference.
    vtlib::CopyScan grown;
    // Both ends count: 0 asks about the empty text, and text.size() about the whole.
    for (std::size_t n = 0; n <= text.size(); ++n) {
      SCOPED_TRACE(text.substr(0, n));
      const std::string_view prefix(text.data(), n);
      vtlib::CopyScan fresh;
      const bool expected = vtlib::endsInCopyData(prefix, Dialect::kPostgres, false, fresh);
      // Fails if the kept scan settled on a token too early, for instance by ending the data at \.
      // before the x arrived.
      EXPECT_EQ(vtlib::endsInCopyData(prefix, Dialect::kPostgres, false, grown), expected);
    }
  }
}

// Where a text ends, for the line that follows it: inside quoted text of each kind as the
// dialect and the backslash rule open and close it, inside COPY data, or outside both.
TEST(Splitter, TextEndTellsQuotedTextByEachDialectsRules) {
  using vtlib::TextEnd;
  struct Case {
    Dialect dialect;
    bool backslashStrings;
    const char* text;
    TextEnd end;
  };
  constexpr Dialect kLite = Dialect::kSqlite;
  constexpr Dialect kPg = Dialect::kPostgres;
  constexpr TextEnd kOut = TextEnd::kOutside;
  constexpr TextEnd kIn = TextEnd::kQuoted;
  const Case cases[] = {
      // Strings with doubled quotes, both dialects.
      {kLite, false, "insert into t values ('it''s\n", kIn},
      {kLite, false, "insert into t values ('it''s');\n", kOut},
      {kLite, false, "select 'a''\n", kIn},
      {kLite, false, "select 'a' 'b\n", kIn},
      {kPg, false, "select 'it''s\n", kIn},
      {kLite, false, "select 1; -- it's\n", kOut},
      // Quoted identifiers: "..." with "" inside; the embedded engine's [...] (no escape)
      // and `...` (`` inside), which PostgreSQL does not quote with.
      {kLite, false, "select \"a\"\"b\n", kIn},
      {kPg, false, "select \"a\"\"b\" from t\n", kOut},
      {kLite, false, "select [a\n", kIn},
      {kLite, false, "select [a]]\n", kOut},
      {kLite, false, "select `a``b\n", kIn},
      {kLite, false, "select `a`\n", kOut},
      {kPg, false, "select [a\n", kOut},
      {kPg, false, "select `a\n", kOut},
      // A backslash: plain text in a standard string, an escape in E'...' and, with the
      // backslash rule, in every string; the embedded engine has neither.
      {kPg, false, "select 'a\\'\n", kOut},
      {kPg, true, "select 'a\\'\n", kIn},
      {kPg, true, "select 'a\\\\'\n", kOut},
      {kPg, false, "select E'a\\'\n", kIn},
      {kPg, false, "select e'a\\\\'\n", kOut},
      {kPg, false, "select E'a''b\n", kIn},
      {kLite, false, "select E'a\\'\n", kOut},
      // Dollar quoting: only its own tag closes it; "$1" is a parameter.
      {kPg, false, "do $$ begin\n", kIn},
      {kPg, false, "do $$ begin end $$;\n", kOut},
      {kPg, false, "create function f() returns int as $a$ $$ $b$\n", kIn},
      {kPg, false, "create function f() returns int as $a$ $$ $a$\n", kOut},
      {kPg, false, "select $1\n", kOut},
      {kPg, false, "select a$b$c\n", kOut},
      {kLite, false, "select $$a\n", kOut},
      // Block comments: PostgreSQL's nest, the embedded engine's do not.
      {kPg, false, "select 1 /* a /* b */\n", kIn},
      {kPg, false, "select 1 /* a /* b */ */\n", kOut},
      {kLite, false, "select 1 /* a /* b */\n", kOut},
      {kLite, false, "select 1 /* a\n", kIn},
      // COPY data are no quoted text; a quote on the COPY's own line opens a string.
      {kPg, false, "copy t from stdin;\n'x\n", TextEnd::kCopyData},
      {kPg, false, "copy t from stdin; 'x\n", kIn},
      // SET standard_conforming_strings changes the rule for the text after it.
      {kPg, false, "set standard_conforming_strings = off;\nselect 'a\\'\n", kIn},
      {kPg, false, "SET SESSION standard_conforming_strings TO 'off'; select 'a\\'\n", kIn},
      {kPg, true, "set standard_conforming_strings to on; select 'a\\'\n", kOut},
      {kPg, true, "reset standard_conforming_strings; select 'a\\'\n", kOut},
      {kPg, true, "select 'on' as standard_conforming_strings; select 'a\\'\n", kIn},
      {kPg, false, "set standard_conforming_strings = off\n", kOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vtlib::CopyScan scan;
    EXPECT_EQ(vtlib::textEnd(c.text, c.dialect, c.backslashStrings, scan), c.end);
  }
}

// Grown a byte at a time through every kind of quoted text, the incremental answer always
// equals a scan from the start; so does endsInCopyData sharing the same scan.
TEST(Splitter, TextEndGrowingEqualsAFreshScan) {
  struct Text {
    Dialect dialect;
    bool backslashStrings;
    std::string text;
  };
  const Text texts[] = {
      {Dialect::kPostgres, false,
       "select 'a''\nb', E'c\\'\n\\\\', \"d\"\"\ne\" /* f /* g */\n*/;\ndo $t$ $$\n$t$;\n"
       "copy t from stdin;\n'\n\\.\nset standard_conforming_strings = off;\nselect 'h\\'\n'\n"},
      {Dialect::kPostgres, true, "select 'a\\'\nb'; select $$ '\n$$, $1;\n"},
      {Dialect::kSqlite, false,
       "select 'a''\nb', [c\n]], `d``\ne`, \"f\n\" /* g /* h\n*/ -- '\n;\n"},
  };
  for (const Text& t : texts) {
    vtlib::CopyScan grown;
    vtlib::CopyScan shared;
    for (std::size_t n = 0; n <= t.text.size(); ++n) {
      SCOPED_TRACE(t.text.substr(0, n));
      const std::string_view prefix(t.text.data(), n);
      vtlib::CopyScan fresh;
      const vtlib::TextEnd expected = vtlib::textEnd(prefix, t.dialect, t.backslashStrings, fresh);
      EXPECT_EQ(vtlib::textEnd(prefix, t.dialect, t.backslashStrings, grown), expected);
      EXPECT_EQ(vtlib::endsInCopyData(prefix, t.dialect, t.backslashStrings, shared),
                expected == vtlib::TextEnd::kCopyData);
      EXPECT_EQ(vtlib::textEnd(prefix, t.dialect, t.backslashStrings, shared), expected);
    }
  }
}

TEST(Splitter, LeadingVerbLooksPastCommonTableExpressions) {
  struct Case {
    const char* text;
    // Expected in lower case whatever the text uses. Leading comments and a WITH list are passed
    // over, so "with a as (select 1), ... delete from t" gives delete. A text that opens with a
    // parenthesis has no verb and gives an empty string.
    const char* verb;
  };
  const Case cases[] = {
      {"  -- c\n INSERT into t values (1)", "insert"},
      {"with a as (select 1), b(x) as (select 2) delete from t", "delete"},
      {"with recursive c(x) as (select 1 union all select x from c) select * from c", "select"},
      {"create table t (a int)", "create"},
      {"(select 1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vtlib::leadingVerb(c.text, Dialect::kSqlite), c.verb);
  }
}

}  // namespace
