// splitter.cpp: the library's SQL scanner and the statement splitter built on it (see
// splitter.h). Trigger bodies follow the embedded engine's own completeness rule: inside
// CREATE [TEMP] TRIGGER only "; END ;" ends the statement.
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
    end = skipQuoted(pos_ + 1, '\'', true);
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

void pushStatement(std::string_view text, std::size_t begin, std::size_t end, bool hasContent,
                   std::vector<std::string>& out, std::vector<std::size_t>* begins) {
  if (!hasContent) return;
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  out.emplace_back(text.substr(begin, end - begin));
  if (begins != nullptr) begins->push_back(begin);
}

}  // namespace

std::vector<std::string> splitStatements(std::string_view text, Dialect dialect,
                                         std::vector<std::size_t>* begins) {
  std::vector<std::string> out;
  if (begins != nullptr) begins->clear();
  Lexer lexer(text, dialect);
  Token token{};
  std::size_t begin = 0;
  bool hasContent = false;
  TriggerState state = kStart;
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
      boundary = token.kind == TokenKind::kSemicolon && depth == 0;
    }
    if (boundary) {
      pushStatement(text, begin, token.begin, hasContent, out, begins);
      begin = token.end;
      hasContent = false;
    } else if (token.kind != TokenKind::kSemicolon) {
      hasContent = true;
    }
  }
  pushStatement(text, begin, text.size(), hasContent, out, begins);
  return out;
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
