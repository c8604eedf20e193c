// splitter.cpp: the library's SQL scanner and the statement splitter built on it (see
// splitter.h). Trigger bodies follow the embedded engine's own completeness rule: inside
// CREATE [TEMP] TRIGGER only "; END ;" ends the statement. PostgreSQL's SQL-standard
// function bodies (BEGIN ATOMIC ... END) hold their own statements.
#include "splitter.h"

#include <cctype>

namespace vtlib {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

}  // namespace

std::size_t Lexer::skipQuoted(std::size_t pos, char close, bool doubledEscapes) const {
  // pos is just after the opening character.
  bool backslash = dialect_ == Dialect::kPostgres && close == '\0';
  if (backslash) close = '\'';
  while (pos < text_.size()) {
    char c = text_[pos];
    if (backslash && c == '\\') {
      pos += 2;
      continue;
    }
    ++pos;
    if (c == close) {
      if (doubledEscapes && pos < text_.size() && text_[pos] == close) {
        ++pos;
        continue;
      }
      return pos;
    }
  }
  return text_.size();
}

std::size_t Lexer::skipDollarQuote(std::size_t pos) const {
  // pos is at the opening '$'; returns pos when this is no dollar quote.
  std::size_t tagEnd = pos + 1;
  if (tagEnd < text_.size() && std::isdigit(static_cast<unsigned char>(text_[tagEnd])) != 0)
    return pos;
  while (tagEnd < text_.size() && text_[tagEnd] != '$' && isWordChar(text_[tagEnd])) ++tagEnd;
  if (tagEnd >= text_.size() || text_[tagEnd] != '$') return pos;
  std::string_view tag = text_.substr(pos, tagEnd + 1 - pos);
  std::size_t close = text_.find(tag, tagEnd + 1);
  return close == std::string_view::npos ? text_.size() : close + tag.size();
}

std::size_t Lexer::skipBlockComment(std::size_t pos) const {
  // pos is just after "/*". PostgreSQL nests block comments; the embedded engine does not.
  int depth = 1;
  while (pos + 1 < text_.size()) {
    if (text_[pos] == '*' && text_[pos + 1] == '/') {
      pos += 2;
      if (--depth == 0) return pos;
    } else if (dialect_ == Dialect::kPostgres && text_[pos] == '/' && text_[pos + 1] == '*') {
      pos += 2;
      ++depth;
    } else {
      ++pos;
    }
  }
  return text_.size();
}

bool Lexer::next(Token& token) {
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  const std::size_t start = pos_;
  const char c = text_[pos_];
  const char following = pos_ + 1 < n ? text_[pos_ + 1] : '\0';
  TokenKind kind = TokenKind::kOther;
  std::size_t end = pos_ + 1;

  if (isSpace(c)) {
    kind = TokenKind::kSpace;
    while (end < n && isSpace(text_[end])) ++end;
  } else if (c == '-' && following == '-') {
    kind = TokenKind::kSpace;
    end = text_.find('\n', pos_);
    end = end == std::string_view::npos ? n : end;
  } else if (c == '/' && following == '*') {
    kind = TokenKind::kSpace;
    end = skipBlockComment(pos_ + 2);
  } else if (c == '\'') {
    kind = TokenKind::kString;
    end = skipQuoted(pos_ + 1, backslashStrings_ ? '\0' : '\'', true);
  } else if (c == '"') {
    kind = TokenKind::kQuoted;
    end = skipQuoted(pos_ + 1, '"', true);
  } else if (dialect_ == Dialect::kSqlite && c == '[') {
    kind = TokenKind::kQuoted;
    end = skipQuoted(pos_ + 1, ']', false);
  } else if (dialect_ == Dialect::kSqlite && c == '`') {
    kind = TokenKind::kQuoted;
    end = skipQuoted(pos_ + 1, '`', true);
  } else if (dialect_ == Dialect::kPostgres && (c == 'e' || c == 'E') && following == '\'') {
    kind = TokenKind::kString;
    end = skipQuoted(pos_ + 2, '\0', true);
  } else if (dialect_ == Dialect::kPostgres && c == '$' && skipDollarQuote(pos_) != pos_) {
    kind = TokenKind::kString;
    end = skipDollarQuote(pos_);
  } else if (isWordChar(c)) {
    kind = TokenKind::kWord;
    while (end < n && isWordChar(text_[end])) ++end;
  } else if (c == ';') {
    kind = TokenKind::kSemicolon;
  } else if (c == '(') {
    kind = TokenKind::kOpenParen;
  } else if (c == ')') {
    kind = TokenKind::kCloseParen;
  }
  pos_ = end;
  token = Token{kind, start, end};
  return true;
}

bool isKeyword(std::string_view text, const Token& token, std::string_view keyword) {
  if (token.kind != TokenKind::kWord || token.end - token.begin != keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[token.begin + i])) != keyword[i]) return false;
  }
  return true;
}

namespace {

// States and token classes of the trigger-aware completeness rule.
enum TriggerState { kStart, kNormal, kExplain, kCreate, kTrigger, kSemi, kEnd };
enum TriggerToken { kTokSemi, kTokOther, kTokExplain, kTokCreate, kTokTemp, kTokTrigger, kTokEnd };

TriggerToken classify(std::string_view text, const Token& token) {
  if (token.kind == TokenKind::kSemicolon) return kTokSemi;
  if (isKeyword(text, token, "explain")) return kTokExplain;
  if (isKeyword(text, token, "create")) return kTokCreate;
  if (isKeyword(text, token, "temp") || isKeyword(text, token, "temporary")) return kTokTemp;
  if (isKeyword(text, token, "trigger")) return kTokTrigger;
  if (isKeyword(text, token, "end")) return kTokEnd;
  return kTokOther;
}

TriggerState advance(TriggerState state, TriggerToken tok) {
  static constexpr TriggerState kTable[7][7] = {
      //  SEMI    OTHER     EXPLAIN   CREATE    TEMP      TRIGGER   END
      {kStart, kNormal, kExplain, kCreate, kNormal, kNormal, kNormal},       // start
      {kStart, kNormal, kNormal, kNormal, kNormal, kNormal, kNormal},        // normal
      {kStart, kExplain, kNormal, kCreate, kNormal, kNormal, kNormal},       // explain
      {kStart, kNormal, kNormal, kNormal, kCreate, kTrigger, kNormal},       // create
      {kSemi, kTrigger, kTrigger, kTrigger, kTrigger, kTrigger, kTrigger},   // trigger
      {kSemi, kTrigger, kTrigger, kTrigger, kTrigger, kTrigger, kEnd},       // semi
      {kStart, kTrigger, kTrigger, kTrigger, kTrigger, kTrigger, kTrigger},  // end
  };
  return kTable[state][tok];
}

// The blocks of a PostgreSQL statement that creates a function or a procedure
// (CREATE [OR REPLACE] FUNCTION|PROCEDURE): its SQL-standard body BEGIN ATOMIC ... END
// holds statements of its own, and CASE ... END may nest inside the body. Outside
// parentheses BEGIN opens a block, CASE opens one inside a block, and END closes one; a
// ';' ends the statement only while no block is open. Feed it the statement's words.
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

// Add the statement text[begin, end) to `out` (and `rest` to `restAt`), unless it has
// no content.
void pushStatement(std::string_view text, std::size_t begin, std::size_t end, bool hasContent,
                   std::size_t rest, std::vector<StatementSpan>& out,
                   std::vector<std::size_t>* restAt) {
  if (!hasContent) return;
  if (restAt != nullptr) restAt->push_back(rest);
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  out.push_back(StatementSpan{begin, end});
}

}  // namespace

std::vector<StatementSpan> splitStatementSpans(std::string_view text, Dialect dialect,
                                               bool backslashStrings,
                                               std::vector<std::size_t>* restAt) {
  std::vector<StatementSpan> out;
  if (restAt != nullptr) restAt->clear();
  Lexer lexer(text, dialect, backslashStrings);
  Token token{};
  std::size_t begin = 0;
  bool hasContent = false;
  TriggerState state = kStart;
  PgBodyBlocks blocks;
  int depth = 0;
  while (lexer.next(token)) {
    if (token.kind == TokenKind::kSpace) continue;
    bool boundary = false;
    if (dialect == Dialect::kSqlite) {
      state = advance(state, classify(text, token));
      boundary = token.kind == TokenKind::kSemicolon && state == kStart;
    } else {
      if (token.kind == TokenKind::kOpenParen) ++depth;
      if (token.kind == TokenKind::kCloseParen && depth > 0) --depth;
      if (token.kind == TokenKind::kWord) blocks.word(text, token, depth);
      boundary = token.kind == TokenKind::kSemicolon && depth == 0 && !blocks.open();
    }
    if (boundary) {
      pushStatement(text, begin, token.begin, hasContent, token.end, out, restAt);
      begin = token.end;
      hasContent = false;
      blocks.reset();
    } else if (token.kind != TokenKind::kSemicolon) {
      hasContent = true;
    }
  }
  pushStatement(text, begin, text.size(), hasContent, text.size(), out, restAt);
  return out;
}

std::vector<std::string> splitStatements(std::string_view text, Dialect dialect,
                                         bool backslashStrings, std::vector<std::size_t>* restAt) {
  std::vector<std::string> out;
  for (const StatementSpan& span : splitStatementSpans(text, dialect, backslashStrings, restAt))
    out.emplace_back(text.substr(span.begin, span.end - span.begin));
  return out;
}

std::size_t nextCompleteLineEnd(std::string_view text, std::size_t from, std::size_t after) {
  if (after >= text.size()) return std::string_view::npos;
  const std::string_view rest = text.substr(from);
  Lexer lexer(rest, Dialect::kSqlite);
  Token token{};
  TriggerState state = kStart;
  bool complete = false;     // the text so far ends at a statement's end
  bool openComment = false;  // ... inside a block comment that does not close
  while (lexer.next(token)) {
    const std::string_view piece = rest.substr(token.begin, token.end - token.begin);
    if (token.kind != TokenKind::kSpace) {
      state = advance(state, classify(rest, token));
      complete = token.kind == TokenKind::kSemicolon && state == kStart;
      continue;
    }
    // A line end counts only in blanks: a line comment stops before its '\n', and a text
    // cut inside a block comment is not complete.
    if (piece.substr(0, 2) == "/*") {
      openComment = piece.size() < 4 || piece.substr(piece.size() - 2) != "*/";
      continue;
    }
    if (!complete || piece.substr(0, 2) == "--") continue;
    for (std::size_t newline = piece.find('\n'); newline != std::string_view::npos;
         newline = piece.find('\n', newline + 1))
      if (from + token.begin + newline + 1 > after) return from + token.begin + newline + 1;
  }
  return complete && !openComment ? text.size() : std::string_view::npos;
}

std::string leadingVerb(std::string_view statement, Dialect dialect) {
  Lexer lexer(statement, dialect);
  Token token{};
  bool inWith = false;
  int depth = 0;
  while (lexer.next(token)) {
    if (token.kind == TokenKind::kSpace) continue;
    if (token.kind == TokenKind::kOpenParen) ++depth;
    if (token.kind == TokenKind::kCloseParen && depth > 0) --depth;
    if (token.kind != TokenKind::kWord) {
      if (!inWith) return "";
      continue;
    }
    std::string word(statement.substr(token.begin, token.end - token.begin));
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!inWith) {
      if (word != "with") return word;
      inWith = true;
      continue;
    }
    if (depth == 0 && (word == "select" || word == "insert" || word == "update" ||
                       word == "delete" || word == "replace" || word == "values"))
      return word;
  }
  return "";
}

}  // namespace vtlib
