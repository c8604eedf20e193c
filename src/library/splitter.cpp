// splitter.cpp: the library's SQL scanner and the statement splitter built on it (see
// splitter.h). Trigger bodies follow the embedded engine's own completeness rule: inside
// CREATE [TEMP] TRIGGER only "; END ;" ends the statement. PostgreSQL's SQL-standard
// function bodies (BEGIN ATOMIC ... END) hold their own statements, and a COPY ... FROM
// STDIN's data lines are none.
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

// A pg_dump guard line ("\restrict KEY", "\unrestrict KEY") where a statement may begin.
struct GuardLine {
  enum { kNone, kLine, kOpen } kind;
  std::size_t end;  // kLine: the offset after its line end (or the text's end)
};

// Is there a guard line at `pos` (a '\' at a line start)? kOpen while its line has not
// ended and the text may still grow (not `final`).
GuardLine guardLine(std::string_view text, std::size_t pos, bool final) {
  if (pos > 0 && text[pos - 1] != '\n') return {GuardLine::kNone, 0};
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos && !final) return {GuardLine::kOpen, 0};
  const std::size_t lineEnd = nl == std::string_view::npos ? text.size() : nl;
  const std::string_view line = text.substr(pos, lineEnd - pos);
  for (std::string_view word : {std::string_view("\\restrict"), std::string_view("\\unrestrict")}) {
    if (line.rfind(word, 0) == 0 && (line.size() == word.size() || line[word.size()] == ' '))
      return {GuardLine::kLine, nl == std::string_view::npos ? text.size() : nl + 1};
  }
  return {GuardLine::kNone, 0};
}

enum class CutEnd {
  kSemicolon,  // the statement ended at a ';'
  kOpen,       // the text ended inside it (only when not final)
  kTextEnd,    // it runs to the end of the text (final)
};

// Cut one statement from `text`, scanning on from where `s` stands. Ends at the ';' that
// ends the statement (`end` is its offset, s.pos the offset after it), or at the end of
// the text. Unless `final`, a token that reaches the end of the text may still grow: the
// scan then stops before it, so that the next call with a longer text goes on there.
CutEnd cutStatement(std::string_view text, Dialect dialect, bool backslashStrings, StatementScan& s,
                    bool final, std::size_t& end) {
  Lexer lexer(text, dialect, backslashStrings);
  lexer.seek(s.pos);
  Token token{};
  auto trigger = static_cast<TriggerState>(s.trigger);
  while (lexer.next(token)) {
    if (!final && token.end == text.size()) {
      s.pos = token.begin;
      return CutEnd::kOpen;
    }
    if (token.kind == TokenKind::kSpace) continue;
    if (dialect == Dialect::kPostgres && !s.content && text[token.begin] == '\\') {
      const GuardLine guard = guardLine(text, token.begin, final);
      if (guard.kind == GuardLine::kOpen) {
        s.pos = token.begin;
        return CutEnd::kOpen;
      }
      if (guard.kind == GuardLine::kLine) {
        lexer.seek(guard.end);
        s.begin = guard.end;
        continue;
      }
    }
    bool boundary = false;
    if (dialect == Dialect::kSqlite) {
      trigger = advance(trigger, classify(text, token));
      s.trigger = trigger;
      boundary = token.kind == TokenKind::kSemicolon && trigger == kStart;
    } else {
      if (token.kind == TokenKind::kOpenParen) ++s.depth;
      if (token.kind == TokenKind::kCloseParen && s.depth > 0) --s.depth;
      if (token.kind == TokenKind::kWord) s.blocks.word(text, token, s.depth);
      boundary = token.kind == TokenKind::kSemicolon && s.depth == 0 && !s.blocks.open();
    }
    if (boundary) {
      end = token.begin;
      s.pos = token.end;
      return CutEnd::kSemicolon;
    }
    if (token.kind != TokenKind::kSemicolon) s.content = true;
  }
  s.pos = text.size();
  end = text.size();
  return final ? CutEnd::kTextEnd : CutEnd::kOpen;
}

// True when `statement` is a COPY ... FROM STDIN: it opens with COPY, and FROM STDIN
// stands outside parentheses (a COPY (query) TO ... may hold a FROM of its own). The
// server takes FROM STDOUT as FROM STDIN: the data come from the client either way.
bool isCopyFromStdin(std::string_view text, std::size_t begin, std::size_t end,
                     bool backslashStrings) {
  const std::string_view statement = text.substr(begin, end - begin);
  Lexer lexer(statement, Dialect::kPostgres, backslashStrings);
  Token token{};
  bool first = true;
  bool afterFrom = false;
  int depth = 0;
  while (lexer.next(token)) {
    if (token.kind == TokenKind::kSpace) continue;
    if (first && !isKeyword(statement, token, "copy")) return false;
    first = false;
    if (token.kind == TokenKind::kOpenParen) ++depth;
    if (token.kind == TokenKind::kCloseParen && depth > 0) --depth;
    if (afterFrom &&
        (isKeyword(statement, token, "stdin") || isKeyword(statement, token, "stdout")))
      return true;
    afterFrom = depth == 0 && isKeyword(statement, token, "from");
  }
  return false;
}

// Where the data of a COPY ... FROM STDIN begin, its ';' ending at `from`.
struct DataStart {
  enum { kBegins, kNone, kLineOpen } kind;
  std::size_t offset;  // kBegins: the first data line
};

// The data begin after the line end that follows the ';', when only blanks and a line
// comment stand between (kNone when something else does; kLineOpen while the line has
// not ended).
DataStart copyDataStart(std::string_view text, std::size_t from) {
  const std::size_t nl = text.find('\n', from);
  if (nl == std::string_view::npos) return {DataStart::kLineOpen, 0};
  std::size_t pos = from;
  while (pos < nl && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
  if (pos < nl && text.compare(pos, 2, "--") != 0) return {DataStart::kNone, 0};
  return {DataStart::kBegins, nl + 1};
}

// True when more than blanks and a line comment follows `from` on its line.
bool lineGoesOn(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
  return pos < text.size() && text[pos] != '\n' && text.compare(pos, 2, "--") != 0;
}

// The line "\." among the data lines from the line start `from` on.
struct DataEnd {
  bool found;
  std::size_t dataEnd;  // found: where the "\." line begins (the data end before it)
  std::size_t next;     // found: where the scan goes on after it; else the line start
                        // to look at next time (the last line, when it has not ended)
};

// A last line without its line end counts only when `final` (the text will not grow).
DataEnd findDataEnd(std::string_view text, std::size_t from, bool final) {
  std::size_t pos = from;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t lineEnd = nl == std::string_view::npos ? text.size() : nl;
    if (nl == std::string_view::npos && !final) return {false, 0, pos};
    if (lineEnd - pos == 2 && text[pos] == '\\' && text[pos + 1] == '.')
      return {true, pos, nl == std::string_view::npos ? text.size() : nl + 1};
    pos = lineEnd + (nl == std::string_view::npos ? 0 : 1);
  }
  return {false, 0, pos};
}

}  // namespace

std::vector<StatementSpan> splitStatementSpans(std::string_view text, Dialect dialect,
                                               bool backslashStrings,
                                               std::vector<std::size_t>* restAt,
                                               std::vector<CopyInData>* copyIn) {
  std::vector<StatementSpan> out;
  if (restAt != nullptr) restAt->clear();
  if (copyIn != nullptr) copyIn->clear();
  StatementScan s;
  for (;;) {
    std::size_t end = 0;
    const CutEnd how = cutStatement(text, dialect, backslashStrings, s, true, end);
    const std::size_t count = out.size();
    if (dialect == Dialect::kPostgres && s.content &&
        isCopyFromStdin(text, s.begin, end, backslashStrings)) {
      CopyInData copy;
      copy.statement = count;
      const DataStart start =
          how == CutEnd::kSemicolon ? copyDataStart(text, s.pos) : DataStart{DataStart::kNone, 0};
      copy.lineGoesOn = how == CutEnd::kSemicolon && lineGoesOn(text, s.pos);
      if (start.kind == DataStart::kBegins) {
        const DataEnd data = findDataEnd(text, start.offset, true);
        copy.complete = data.found;
        if (data.found && copyIn != nullptr)
          copy.data = text.substr(start.offset, data.dataEnd - start.offset);
        s.pos = data.found ? data.next : text.size();
      }
      if (copyIn != nullptr) copyIn->push_back(std::move(copy));
    }
    pushStatement(text, s.begin, end, s.content, s.pos, out, restAt);
    if (how != CutEnd::kSemicolon) break;
    s = StatementScan{s.pos, s.pos};
  }
  return out;
}

std::vector<std::string> splitStatements(std::string_view text, Dialect dialect,
                                         bool backslashStrings, std::vector<std::size_t>* restAt,
                                         std::vector<CopyInData>* copyIn) {
  std::vector<std::string> out;
  for (const StatementSpan& span :
       splitStatementSpans(text, dialect, backslashStrings, restAt, copyIn))
    out.emplace_back(text.substr(span.begin, span.end - span.begin));
  return out;
}

bool endsInCopyData(std::string_view text, Dialect dialect, bool backslashStrings, CopyScan& scan) {
  if (dialect != Dialect::kPostgres) return false;
  if (scan.statement.pos > text.size() || scan.dataLine > text.size() ||
      scan.backslashStrings != backslashStrings) {
    scan = CopyScan{};
    scan.backslashStrings = backslashStrings;
  }
  for (;;) {
    if (scan.inData) {
      const DataEnd data = findDataEnd(text, scan.dataLine, false);
      if (!data.found) {
        scan.dataLine = data.next;
        return true;
      }
      scan.inData = false;
      scan.statement = StatementScan{data.next, data.next};
      continue;
    }
    const StatementScan before = scan.statement;
    std::size_t end = 0;
    if (cutStatement(text, dialect, backslashStrings, scan.statement, false, end) == CutEnd::kOpen)
      return false;
    const std::size_t after = scan.statement.pos;
    if (scan.statement.content &&
        isCopyFromStdin(text, scan.statement.begin, end, backslashStrings)) {
      const DataStart start = copyDataStart(text, after);
      if (start.kind == DataStart::kLineOpen) {  // look at the statement again next time
        scan.statement = before;
        return false;
      }
      if (start.kind == DataStart::kBegins) {
        scan.inData = true;
        scan.dataLine = start.offset;
        continue;
      }
    }
    scan.statement = StatementScan{after, after};
  }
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
