// splitter.cpp: the library's SQL scanner and the statement splitter built on it (see
// splitter.h). Trigger bodies follow the embedded engine's own completeness rule: inside
// CREATE [TEMP] TRIGGER only "; END ;" ends the statement. PostgreSQL's SQL-standard
// function bodies (BEGIN ATOMIC ... END) hold their own statements, and a COPY ... FROM
// STDIN's data lines are none.
#include "splitter.h"

#include <array>
#include <cctype>

namespace vtlib {
namespace {

// The scanner's classes of a byte, looked up once a byte: the scanner reads every byte of
// every batch line as it is typed.
enum : unsigned char {
  kBlankByte = 1,  // blank or line end
  kWordByte = 2,   // continues a word: ASCII letter or digit, '_', '$', any byte >= 0x80
  kOpenByte = 4,   // may open quoted text or a comment in some dialect (Lexer::next and
                   // Lexer::opensQuote decide), and is no word's byte ...
  kWordOpen = 8,   // ... the same, and is a word's byte (E'...', $tag$)
  kAnyOpen = kOpenByte | kWordOpen,
};

constexpr std::array<unsigned char, 256> byteClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    unsigned char k = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') k |= kBlankByte;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '$' || c >= 0x80)
      k |= kWordByte;
    if (c == '/' || c == '-' || c == '\'' || c == '"' || c == '[' || c == '`') k |= kOpenByte;
    if (c == 'e' || c == 'E' || c == '$') k |= kWordOpen;
    classes[static_cast<std::size_t>(c)] = k;
  }
  return classes;
}

constexpr std::array<unsigned char, 256> kByteClasses = byteClasses();

bool hasClass(char c, unsigned char k) {
  return (kByteClasses[static_cast<unsigned char>(c)] & k) != 0;
}

bool isSpace(char c) { return hasClass(c, kBlankByte); }

bool isWordChar(char c) { return hasClass(c, kWordByte); }

// ASCII lower case, as the C locale's tolower.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t Lexer::dollarTagEnd(std::size_t pos) const {
  // pos is at a '$'; returns the offset past the tag's closing '$', or pos when no tag
  // opens there ("$1" is a parameter, "$a" a word).
  std::size_t tagEnd = pos + 1;
  if (tagEnd < text_.size() && std::isdigit(static_cast<unsigned char>(text_[tagEnd])) != 0)
    return pos;
  while (tagEnd < text_.size() && text_[tagEnd] != '$' && isWordChar(text_[tagEnd])) ++tagEnd;
  if (tagEnd >= text_.size() || text_[tagEnd] != '$') return pos;
  return tagEnd + 1;
}

// The dialects' quoted text: both open '...' and "...", and "/*"; the embedded engine also
// [...] and `...`; PostgreSQL also E'...' and $tag$...$tag$, and its comments nest.
bool Lexer::opensQuote(std::size_t pos, Quote& quote) const {
  const char c = text_[pos];
  const char following = pos + 1 < text_.size() ? text_[pos + 1] : '\0';
  const bool pg = dialect_ == Dialect::kPostgres;
  quote = Quote{};
  quote.pos = pos + 1;
  switch (c) {
    case '/':
      if (following != '*') return false;
      quote.kind = TokenKind::kSpace;
      quote.form = Quote::kComment;
      quote.nests = pg;
      quote.depth = 1;
      quote.pos = pos + 2;
      return true;
    case '\'':
      quote.doubled = true;
      quote.backslash = backslashStrings_;
      return true;
    case '"':
      quote.kind = TokenKind::kQuoted;
      quote.close = '"';
      quote.doubled = true;
      return true;
    case '[':
      if (pg) return false;
      quote.kind = TokenKind::kQuoted;
      quote.close = ']';
      return true;
    case '`':
      if (pg) return false;
      quote.kind = TokenKind::kQuoted;
      quote.close = '`';
      quote.doubled = true;
      return true;
    case 'e':
    case 'E':
      if (!pg || following != '\'') return false;
      quote.doubled = true;
      quote.backslash = true;
      quote.pos = pos + 2;
      return true;
    case '$': {
      if (!pg) return false;
      const std::size_t tagEnd = dollarTagEnd(pos);
      if (tagEnd == pos) return false;
      quote.form = Quote::kDollar;
      quote.tag = pos;
      quote.tagLength = tagEnd - pos;
      quote.pos = tagEnd;
      return true;
    }
    default:
      return false;
  }
}

bool Lexer::skipQuote(Quote& quote) const {
  switch (quote.form) {
    case Quote::kDelimited:
      return skipDelimited(quote);
    case Quote::kDollar:
      return skipDollar(quote);
    case Quote::kComment:
      return skipComment(quote);
  }
  return false;
}

bool Lexer::skipDelimited(Quote& quote) const {
  const char close = quote.close;
  const bool doubled = quote.doubled;
  const bool backslash = quote.backslash;
  const std::size_t n = text_.size();
  std::size_t pos = quote.pos;
  while (pos < n) {
    const char c = text_[pos];
    if (backslash && c == '\\') {
      if (pos + 1 == n) break;  // what it escapes has not come yet: look again from here
      pos += 2;
      continue;
    }
    ++pos;
    if (c == close) {
      if (doubled && pos < n && text_[pos] == close) {
        ++pos;
        continue;
      }
      quote.pos = pos;
      return true;
    }
  }
  quote.pos = pos;
  return false;
}

bool Lexer::skipDollar(Quote& quote) const {
  const std::string_view tag = text_.substr(quote.tag, quote.tagLength);
  const std::size_t close = text_.find(tag, quote.pos);
  if (close != std::string_view::npos) {
    quote.pos = close + tag.size();
    return true;
  }
  // A closing tag still to come may begin in the last tagLength - 1 bytes.
  const std::size_t n = text_.size();
  if (n >= tag.size() && n - tag.size() + 1 > quote.pos) quote.pos = n - tag.size() + 1;
  return false;
}

bool Lexer::skipComment(Quote& quote) const {
  std::size_t pos = quote.pos;
  int depth = quote.depth;
  const bool nests = quote.nests;
  while (pos + 1 < text_.size()) {
    if (text_[pos] == '*' && text_[pos + 1] == '/') {
      pos += 2;
      if (--depth == 0) {
        quote.pos = pos;
        quote.depth = 0;
        return true;
      }
    } else if (nests && text_[pos] == '/' && text_[pos + 1] == '*') {
      pos += 2;
      ++depth;
    } else {
      ++pos;
    }
  }
  quote.pos = pos;
  quote.depth = depth;
  return false;
}

std::size_t Lexer::skipPlain(std::size_t pos) const {
  const std::size_t n = text_.size();
  if (dialect_ != Dialect::kPostgres) {
    // Nothing opens with a word's byte here, so no byte of a word can open anything: the
    // first byte that may open quoted text or a comment is the place.
    while (pos < n && !hasClass(text_[pos], kOpenByte)) ++pos;
    return pos;
  }
  while (pos < n) {
    const char c = text_[pos];
    if (hasClass(c, kAnyOpen)) return pos;
    if (!isWordChar(c)) {
      ++pos;
      continue;
    }
    const std::size_t word = pos;
    while (++pos < n && isWordChar(text_[pos])) {
    }
    if (pos == n) return word;
  }
  return n;
}

bool Lexer::quotedToken(TokenKind& kind, std::size_t& end) const {
  Quote quote;
  if (!opensQuote(pos_, quote)) return false;
  kind = quote.kind;
  end = skipQuote(quote) ? quote.pos : text_.size();
  return true;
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
  } else if (hasClass(c, kAnyOpen) && quotedToken(kind, end)) {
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
    if (lowerAscii(text[token.begin + i]) != keyword[i]) return false;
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
      // Blanks need no second look: what follows them is a token of its own.
      const bool blanks = token.kind == TokenKind::kSpace && isSpace(text[token.begin]);
      s.pos = blanks ? token.end : token.begin;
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

namespace {

// Where the text ends when the scan of its last statement stopped before a token that
// reaches the text's end, at `at` (or at the end): inside quoted text when that token
// opens some that does not close. The scan of the quoted text is kept in `scan`, so that
// the next call goes on inside it.
TextEnd endAfterStatement(std::string_view text, Dialect dialect, bool backslashStrings,
                          std::size_t at, CopyScan& scan) {
  if (at >= text.size()) return TextEnd::kOutside;
  const Lexer lexer(text, dialect, backslashStrings);
  Quote quote;
  if (!lexer.opensQuote(at, quote) || lexer.skipQuote(quote)) return TextEnd::kOutside;
  scan.quote = quote;
  scan.quoteAt = at;
  return TextEnd::kQuoted;
}

// Where the text ends when the line after the ';' of a COPY ... FROM STDIN, from `from`
// on, has not ended: inside quoted text when that rest of the line opens some that does
// not close (it then holds no data). Looks at that rest again at every call while it
// stays open, which a text that grows by whole lines never makes it do.
TextEnd endInLineAfterCopy(std::string_view text, Dialect dialect, bool backslashStrings,
                           std::size_t from) {
  Lexer lexer(text, dialect, backslashStrings);
  lexer.seek(from);
  Token token{};
  std::size_t last = text.size();
  while (lexer.next(token)) last = token.begin;
  CopyScan unused;
  return endAfterStatement(text, dialect, backslashStrings, last, unused);
}

// The backslash rule in force after `statement` has run, `rule` before it: a SET or
// RESET of standard_conforming_strings changes it (off: backslashes escape; on, DEFAULT
// and RESET: they do not, as by the server's default). Looks no further than the first
// word of any other statement.
bool backslashRuleAfter(std::string_view statement, bool rule) {
  Lexer lexer(statement, Dialect::kPostgres, rule);
  Token token{};
  // The words and strings of the statement, the first five of them.
  std::string_view words[5];
  std::size_t count = 0;
  while (count < 5 && lexer.next(token)) {
    if (token.kind == TokenKind::kSpace) continue;
    if (token.kind != TokenKind::kWord && token.kind != TokenKind::kString &&
        !(token.kind == TokenKind::kOther && statement[token.begin] == '='))
      return rule;
    words[count++] = statement.substr(token.begin, token.end - token.begin);
    if (count == 1 && !isKeyword(statement, token, "set") && !isKeyword(statement, token, "reset"))
      return rule;
  }
  const auto is = [](std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (lowerAscii(word[i]) != lower[i]) return false;
    return true;
  };
  std::size_t at = 1;
  if (count > at && (is(words[at], "session") || is(words[at], "local"))) ++at;
  if (count <= at || !is(words[at], "standard_conforming_strings")) return rule;
  if (is(words[0], "reset")) return count == at + 1 ? false : rule;
  if (count != at + 3 || !(is(words[at + 1], "=") || is(words[at + 1], "to"))) return rule;
  std::string_view value = words[at + 2];
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    value = value.substr(1, value.size() - 2);
  if (is(value, "off") || is(value, "false") || is(value, "no") || is(value, "0")) return true;
  if (is(value, "on") || is(value, "true") || is(value, "yes") || is(value, "1") ||
      is(value, "default"))
    return false;
  return rule;
}

// Where the text ends for a dialect whose statements take no data from the batch: its
// tokens alone tell. The scan stops before the last token, as cutStatement does.
TextEnd endOfTokens(std::string_view text, Dialect dialect, CopyScan& scan) {
  Lexer lexer(text, dialect, scan.rule);
  Token token{};
  for (std::size_t pos = lexer.skipPlain(scan.statement.pos); pos < text.size();
       pos = lexer.skipPlain(token.end)) {
    lexer.seek(pos);
    lexer.next(token);
    if (token.end < text.size()) continue;
    const bool blanks = token.kind == TokenKind::kSpace && isSpace(text[token.begin]);
    scan.statement.pos = blanks ? token.end : token.begin;
    return endAfterStatement(text, dialect, scan.rule, scan.statement.pos, scan);
  }
  scan.statement.pos = text.size();
  return TextEnd::kOutside;
}

}  // namespace

TextEnd textEnd(std::string_view text, Dialect dialect, bool backslashStrings, CopyScan& scan) {
  if (scan.statement.pos > text.size() || scan.dataLine > text.size() ||
      scan.backslashStrings != backslashStrings) {
    scan = CopyScan{};
    scan.backslashStrings = backslashStrings;
    scan.rule = backslashStrings;
  }
  if (scan.quoteAt != std::string_view::npos) {
    // Go on inside the quoted text the text ended in last time; once it closes, the scan
    // of its statement takes the whole token again, from its opening.
    const Lexer lexer(text, dialect, scan.rule);
    if (!lexer.skipQuote(scan.quote)) return TextEnd::kQuoted;
    scan.quoteAt = std::string_view::npos;
  }
  // Only PostgreSQL's statements take data from the batch (COPY ... FROM STDIN).
  if (dialect != Dialect::kPostgres) return endOfTokens(text, dialect, scan);
  for (;;) {
    if (scan.inData) {
      const DataEnd data = findDataEnd(text, scan.dataLine, false);
      if (!data.found) {
        scan.dataLine = data.next;
        return TextEnd::kCopyData;
      }
      scan.inData = false;
      scan.statement = StatementScan{data.next, data.next};
      continue;
    }
    const StatementScan before = scan.statement;
    std::size_t end = 0;
    if (cutStatement(text, dialect, scan.rule, scan.statement, false, end) == CutEnd::kOpen)
      return endAfterStatement(text, dialect, scan.rule, scan.statement.pos, scan);
    const std::size_t after = scan.statement.pos;
    if (dialect == Dialect::kPostgres && scan.statement.content &&
        isCopyFromStdin(text, scan.statement.begin, end, scan.rule)) {
      const DataStart start = copyDataStart(text, after);
      if (start.kind == DataStart::kLineOpen) {  // look at the statement again next time
        scan.statement = before;
        return endInLineAfterCopy(text, dialect, scan.rule, after);
      }
      if (start.kind == DataStart::kBegins) {
        scan.inData = true;
        scan.dataLine = start.offset;
        continue;
      }
    }
    if (dialect == Dialect::kPostgres && scan.statement.content)
      scan.rule = backslashRuleAfter(text.substr(scan.statement.begin, end - scan.statement.begin),
                                     scan.rule);
    scan.statement = StatementScan{after, after};
  }
}

bool endsInCopyData(std::string_view text, Dialect dialect, bool backslashStrings, CopyScan& scan) {
  return dialect == Dialect::kPostgres &&
         textEnd(text, dialect, backslashStrings, scan) == TextEnd::kCopyData;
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
