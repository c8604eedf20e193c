// splitter.h: the client library's own SQL scanner. It cuts a command text into tokens
// that know string literals, quoted identifiers, both comment forms and the dialect's
// extras (trigger bodies for the embedded engine, dollar quoting and the data lines of
// COPY ... FROM STDIN for PostgreSQL), splits a batch into statements with it, and tells
// where a growing batch ends (inside quoted text, inside COPY data) for the line after it.
// Shared by every backend; knows no engine API.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace vtlib {

enum class TokenKind {
  kSpace,   // blanks, line ends and comments
  kWord,    // keyword, identifier, number or parameter
  kString,  // '...', E'...', $tag$...$tag$
  kQuoted,  // "...", [...], `...`
  kSemicolon,
  kOpenParen,
  kCloseParen,
  kOther,  // any other character
};

struct Token {
  TokenKind kind;
  std::size_t begin;  // offset in the scanned text
  std::size_t end;    // one past the last byte
};

// Quoted text: a string literal, a quoted identifier or a block comment, with what closes
// it in the dialect. The lexer finds its opening and skips it; a scan that the text's end
// cut short inside it goes on from `pos` once the text has grown, so that a text growing
// line by line is scanned once. Internal to the scanner: callers only keep it.
struct Quote {
  enum Form : unsigned char {
    kDelimited,  // up to `close`
    kDollar,     // up to its opening tag again ($tag$ ... $tag$)
    kComment,    // up to the "*/" that closes the outermost "/*"
  };
  TokenKind kind = TokenKind::kString;  // the token it makes
  Form form = kDelimited;
  char close = '\'';          // kDelimited: the closing character
  bool doubled = false;       // kDelimited: a doubled `close` stands for itself
  bool backslash = false;     // kDelimited: a backslash escapes the next character
  bool nests = false;         // kComment: "/*" inside opens one more
  int depth = 0;              // kComment: comments open
  std::size_t tag = 0;        // kDollar: where the opening tag, '$'s included, stands
  std::size_t tagLength = 0;  // ... and its length
  std::size_t pos = 0;        // where the scan goes on (just past the opening at first)
};

// Scans a text token by token. An unterminated string, identifier or comment runs to the
// end of the text. With `backslashStrings` (PostgreSQL with standard_conforming_strings
// off) a backslash escapes the next character inside ordinary strings too, as it always
// does inside E'...'.
class Lexer {
 public:
  Lexer(std::string_view text, Dialect dialect, bool backslashStrings = false)
      : text_(text),
        dialect_(dialect),
        backslashStrings_(dialect == Dialect::kPostgres && backslashStrings) {}
  // The next token; false at the end of the text.
  bool next(Token& token);
  // Go on scanning at `pos`. Requires: pos is a token start and at most the text's size.
  void seek(std::size_t pos) { pos_ = pos; }

  // The first token start from `pos` (a token start) on where quoted text or a comment
  // may open, or where a word begins that reaches the text's end; the text's size when
  // there is none. What it passes over are blanks, words and one-character tokens: a
  // scan that looks for quoted text alone goes faster through them than token by token.
  std::size_t skipPlain(std::size_t pos) const;
  // True when quoted text opens at `pos` (a token start); `quote` then describes it.
  bool opensQuote(std::size_t pos, Quote& quote) const;
  // Scan `quote` on from its pos: true when it closes (pos is then just past it); false
  // when the text ends inside it (pos is then where to go on when the text has grown).
  bool skipQuote(Quote& quote) const;

 private:
  // The token at pos_ when quoted text opens there: its kind and end.
  bool quotedToken(TokenKind& kind, std::size_t& end) const;
  bool skipDelimited(Quote& quote) const;
  bool skipDollar(Quote& quote) const;
  bool skipComment(Quote& quote) const;
  std::size_t dollarTagEnd(std::size_t pos) const;

  std::string_view text_;
  Dialect dialect_;
  bool backslashStrings_;
  std::size_t pos_ = 0;
};

// True when the word token's text equals `keyword` (lower case), ignoring case.
bool isKeyword(std::string_view text, const Token& token, std::string_view keyword);

// Where a statement lies in the text it was split from: [begin, end).
struct StatementSpan {
  std::size_t begin;
  std::size_t end;
};

// Split a batch into its statements, each without its terminating ';' and without the
// blanks around it; statements of only blanks and comments are dropped. Semicolons inside
// strings, quoted identifiers, comments, parentheses and function bodies (PostgreSQL)
// and trigger bodies (the embedded engine) do not end a statement. `backslashStrings` as
// for Lexer. With `restAt`, it receives for each statement the offset in `text` where
// the rest of the batch after it begins (just past its ';', past the data of a COPY ...
// FROM STDIN, or the text's end), so that the rest can be cut again. With `copyIn`, it
// receives the data of each COPY ... FROM STDIN (statement indices count the statements
// returned).
//
// PostgreSQL only:
// - COPY ... FROM STDIN (and FROM STDOUT, which the server reads as the same) takes its
//   data from the batch. When the ';' ending such a statement is followed on its line by
//   nothing but blanks and a line comment, the lines after that line, up to a line that
//   is exactly "\.", are its data: they are no statements, and the scan goes on after the
//   "\." line. A COPY whose line goes on with more text, or whose data run to the end of
//   the batch, has no (complete) data.
// - Lines "\restrict KEY" and "\unrestrict KEY" between statements, with which pg_dump
//   guards psql's backslash commands, are skipped: quarn has no backslash commands.
std::vector<StatementSpan> splitStatementSpans(std::string_view text, Dialect dialect,
                                               bool backslashStrings = false,
                                               std::vector<std::size_t>* restAt = nullptr,
                                               std::vector<CopyInData>* copyIn = nullptr);
// The same, as the statements' texts.
std::vector<std::string> splitStatements(std::string_view text, Dialect dialect,
                                         bool backslashStrings = false,
                                         std::vector<std::size_t>* restAt = nullptr,
                                         std::vector<CopyInData>* copyIn = nullptr);

// The blocks of a PostgreSQL statement that creates a function or a procedure
// (CREATE [OR REPLACE] FUNCTION|PROCEDURE): its SQL-standard body BEGIN ATOMIC ... END
// holds statements of its own, and CASE ... END may nest inside the body. Outside
// parentheses BEGIN opens a block, CASE opens one inside a block, and END closes one; a
// ';' ends the statement only while no block is open. Feed it the statement's words.
// Internal to the scanner.
class PgBodyBlocks {
 public:
  // One word token of the statement, at parenthesis depth `depth`.
  void word(std::string_view text, const Token& token, int depth) {
    if (lead_ != kSettled) {
      lead(text, token);
      return;
    }
    if (!routine_ || depth > 0) return;
    if (isKeyword(text, token, "begin") || (open_ > 0 && isKeyword(text, token, "case")))
      ++open_;
    else if (open_ > 0 && isKeyword(text, token, "end"))
      --open_;
  }
  // True while a ';' does not end the statement.
  bool open() const { return open_ > 0; }
  // Forget the statement (at its end).
  void reset() { *this = PgBodyBlocks(); }

 private:
  static constexpr int kSettled = 4;

  // A leading word: CREATE, then FUNCTION or PROCEDURE, or OR REPLACE and then one of them.
  void lead(std::string_view text, const Token& token) {
    const bool routineWord =
        isKeyword(text, token, "function") || isKeyword(text, token, "procedure");
    bool fits = routineWord;
    if (lead_ == 0) fits = isKeyword(text, token, "create");
    if (lead_ == 1) fits = routineWord || isKeyword(text, token, "or");
    if (lead_ == 2) fits = isKeyword(text, token, "replace");
    if (fits && !routineWord) {
      ++lead_;
      return;
    }
    routine_ = fits;
    lead_ = kSettled;
  }

  int lead_ = 0;          // leading words seen, or kSettled once the kind is known
  bool routine_ = false;  // the statement creates a function or a procedure
  int open_ = 0;          // blocks open
};

// Where the scan of one statement stands, so that it can go on when the text has grown.
// Internal to the scanner: callers only keep it between calls.
struct StatementScan {
  std::size_t begin = 0;     // where the statement's text begins
  std::size_t pos = 0;       // where the scan goes on (a token start)
  bool content = false;      // the statement holds more than blanks and comments
  int depth = 0;             // parentheses open (PostgreSQL)
  PgBodyBlocks blocks = {};  // function bodies open (PostgreSQL)
  int trigger = 0;           // the trigger rule's state (the embedded engine)
};

// The state of textEnd and endsInCopyData for one growing text. A default-made one starts
// at the text's beginning; make it afresh whenever the text is emptied or replaced
// (appending to the text keeps it valid).
struct CopyScan {
  bool backslashStrings = false;  // the rule it scanned with; another starts it afresh
  bool rule = false;              // the rule where the scan stands: the one it began
                                  // with, as the text's SET standard_conforming_strings
                                  // statements so far changed it
  StatementScan statement;        // the statement scanned last
  bool inData = false;            // the text ends inside COPY data ...
  std::size_t dataLine = 0;       // ... whose next line to look at begins here
  // The text ends inside quoted text that opens at quoteAt (npos: it does not), whose
  // scan stands as `quote` tells.
  std::size_t quoteAt = std::string_view::npos;
  Quote quote;
};

// Where a growing text ends, for the line that is appended to it next.
enum class TextEnd {
  kOutside,   // outside quoted text and COPY data: the next line may be a command
  kCopyData,  // inside the data of a COPY ... FROM STDIN (see endsInCopyData)
  kQuoted,    // inside a string literal, a quoted identifier, a dollar-quoted body or a
              // block comment that has not closed: the next line goes on with it
};

// Where `text` ends, by the dialect's rules (see Lexer; `backslashStrings` as there, at
// the text's start: after a PostgreSQL statement SET [SESSION | LOCAL]
// standard_conforming_strings = | TO value, or RESET standard_conforming_strings, the
// text that follows is read with the rule that the statement sets, as the server will
// read it once the statement has run). Each
// call scans only what was appended since the last one (and the token that was open then;
// quoted text goes on from where its scan stood), so a text that grows line by line costs
// time in proportion to its length.
TextEnd textEnd(std::string_view text, Dialect dialect, bool backslashStrings, CopyScan& scan);

// True when `text` ends inside the data of a COPY ... FROM STDIN (see splitStatementSpans): the
// line that ends the statement has ended and no line "\." has come yet, so the next line
// of the batch is data. Always false for the embedded engine. Incremental as textEnd is,
// with which it may share `scan`.
bool endsInCopyData(std::string_view text, Dialect dialect, bool backslashStrings, CopyScan& scan);

// The embedded engine's completeness rule, line by line: the offset just past the first
// line end of `text` (its '\n', or the end of the text) beyond `after` at which the text
// from `from` on is complete, that is ends with a ';' that ends a statement (trigger
// bodies need "; END ;") followed only by blanks and comments. npos when no line end is.
// Requires: from <= after.
std::size_t nextCompleteLineEnd(std::string_view text, std::size_t from, std::size_t after);

// The statement's leading verb in lower case ("select", "insert", "create", ...); for a
// statement that opens with WITH, the verb after its common table expressions. "" when
// there is none.
std::string leadingVerb(std::string_view statement, Dialect dialect);

}  // namespace vtlib
