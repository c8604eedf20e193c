// splitter.h: the client library's own SQL scanner. It cuts a command text into tokens
// that know string literals, quoted identifiers, both comment forms and the dialect's
// extras (trigger bodies for the embedded engine, dollar quoting for PostgreSQL), and
// splits a batch into statements with it. Shared by every backend; knows no engine API.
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

 private:
  std::size_t skipQuoted(std::size_t pos, char close, bool doubledEscapes) const;
  std::size_t skipDollarQuote(std::size_t pos) const;
  std::size_t skipBlockComment(std::size_t pos) const;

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
// the rest of the batch after it begins (just past its ';', or the text's end), so that
// the rest can be cut again.
std::vector<StatementSpan> splitStatementSpans(std::string_view text, Dialect dialect,
                                               bool backslashStrings = false,
                                               std::vector<std::size_t>* restAt = nullptr);
// The same, as the statements' texts.
std::vector<std::string> splitStatements(std::string_view text, Dialect dialect,
                                         bool backslashStrings = false,
                                         std::vector<std::size_t>* restAt = nullptr);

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
