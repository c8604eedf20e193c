// compute_scan.cpp: finding, parsing and stripping the compute clauses of one statement
// (see compute_scan.h). Works on the tokens of the library's SQL scanner, so only
// "compute" outside strings, quoted identifiers, comments and parentheses counts.
#include "compute/compute_scan.h"

#include <algorithm>
#include <cctype>

#include "compute/compute_messages.h"
#include "splitter.h"
#include "vt.h"

namespace vtlib {
namespace {

// Position numbers above this are out of every select list; saves an overflow check.
constexpr int kMaxPosition = 100000;
// Longest piece of the statement quoted in a syntax error message (and never past a line
// end).
constexpr std::size_t kNearMax = 40;

struct Aggregate {
  const char* word;
  std::uint8_t op;
};
constexpr Aggregate kAggregates[] = {
    {"count", VTAOPCNT}, {"sum", VTAOPSUM}, {"avg", VTAOPAVG}, {"min", VTAOPMIN}, {"max", VTAOPMAX},
};

// Walks the non-blank tokens after the start of the clauses and fills a ComputeScan.
class ClauseParser {
 public:
  ClauseParser(std::string_view text, const std::vector<Token>& tokens, std::size_t start)
      : text_(text), tokens_(tokens), pos_(start) {}

  // Parse every clause; false after filling scan.errorNumber and scan.error.
  bool parse(ComputeScan& scan) {
    while (pos_ < tokens_.size()) {
      if (!isKeyword(text_, tokens_[pos_], "compute")) return syntaxError(scan);
      ++pos_;
      ComputeClause clause;
      if (!parseAggregates(scan, clause)) return false;
      if (pos_ < tokens_.size() && isKeyword(text_, tokens_[pos_], "by")) {
        ++pos_;
        do {
          clause.by.emplace_back();
          if (!parseColumn(scan, clause.by.back())) return false;
        } while (takeComma());
      }
      scan.clauses.push_back(std::move(clause));
    }
    return true;
  }

 private:
  std::string_view tokenText(std::size_t i) const {
    return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
  }

  bool isOther(std::size_t i, char c) const {
    return i < tokens_.size() && tokens_[i].kind == TokenKind::kOther &&
           text_[tokens_[i].begin] == c;
  }

  bool takeComma() {
    if (!isOther(pos_, ',')) return false;
    ++pos_;
    return true;
  }

  bool expect(TokenKind kind, ComputeScan& scan) {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != kind) return syntaxError(scan);
    ++pos_;
    return true;
  }

  // agg(col) [, agg(col)]...
  bool parseAggregates(ComputeScan& scan, ComputeClause& clause) {
    do {
      if (pos_ >= tokens_.size() || tokens_[pos_].kind != TokenKind::kWord)
        return syntaxError(scan);
      ComputeAggregate agg;
      for (const Aggregate& known : kAggregates) {
        if (isKeyword(text_, tokens_[pos_], known.word)) agg.op = known.op;
      }
      if (agg.op == 0) {
        scan.errorNumber = kMsgComputeAggregate;
        scan.error = "Unknown aggregate '" + std::string(tokenText(pos_)) +
                     "' in a compute clause; the aggregates are count, sum, avg, min and max.";
        return false;
      }
      ++pos_;
      if (!expect(TokenKind::kOpenParen, scan)) return false;
      if (!parseColumn(scan, agg.column)) return false;
      if (!expect(TokenKind::kCloseParen, scan)) return false;
      clause.aggregates.push_back(std::move(agg));
    } while (takeComma());
    return true;
  }

  // A position number, or a name: word or quoted identifier, optionally qualified
  // (t.qty), in which case the last part names the column.
  bool parseColumn(ComputeScan& scan, ComputeColumnRef& ref) {
    if (pos_ >= tokens_.size()) return syntaxError(scan);
    std::string_view first = tokenText(pos_);
    if (tokens_[pos_].kind == TokenKind::kWord &&
        std::isdigit(static_cast<unsigned char>(first[0])) != 0) {
      int value = 0;
      for (char c : first) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return syntaxError(scan);
        value = value * 10 + (c - '0');
        if (value > kMaxPosition) value = kMaxPosition;
      }
      ref.position = value == 0 ? kMaxPosition : value;  // 0 is out of every list too
      ref.name = std::string(first);
      ++pos_;
      return true;
    }
    for (;;) {
      if (!takeName(ref)) return syntaxError(scan);
      if (!isOther(pos_, '.')) return true;
      ++pos_;
    }
  }

  bool takeName(ComputeColumnRef& ref) {
    if (pos_ >= tokens_.size()) return false;
    std::string_view t = tokenText(pos_);
    if (tokens_[pos_].kind == TokenKind::kWord) {
      ref.name = std::string(t);
      ref.quoted = false;
    } else if (tokens_[pos_].kind == TokenKind::kQuoted && t.size() >= 2) {
      const char close = t.back();
      ref.name.clear();
      for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        ref.name += t[i];
        if (t[i] == close && close != ']' && i + 2 < t.size() && t[i + 1] == close) ++i;
      }
      ref.quoted = true;
    } else {
      return false;
    }
    ++pos_;
    return true;
  }

  bool syntaxError(ComputeScan& scan) const {
    scan.errorNumber = kMsgComputeSyntax;
    if (pos_ >= tokens_.size()) {
      scan.error = "Incorrect syntax in a compute clause at the end of the statement.";
      return false;
    }
    std::string_view near = text_.substr(tokens_[pos_].begin);
    near = near.substr(0, std::min({near.size(), kNearMax, near.find_first_of("\r\n")}));
    scan.error = "Incorrect syntax in a compute clause near '" + std::string(near) + "'.";
    return false;
  }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  std::size_t pos_;
};

// Whether `token` is a keyword that goes on with the query itself, so that a "compute"
// before it is a column or table name ("select compute from (...) s").
bool isClauseKeyword(std::string_view text, const Token& token) {
  static constexpr std::string_view kWords[] = {
      "from",  "where",  "group", "having",  "order",   "union",  "intersect", "except",   "window",
      "limit", "offset", "fetch", "for",     "into",    "as",     "on",        "join",     "inner",
      "left",  "right",  "full",  "cross",   "natural", "using",  "and",       "or",       "not",
      "in",    "is",     "like",  "between", "values",  "select", "with",      "returning"};
  for (std::string_view word : kWords)
    if (isKeyword(text, token, word)) return true;
  return false;
}

}  // namespace

ComputeScan scanComputeClauses(std::string_view statement, Dialect dialect, bool backslashStrings) {
  ComputeScan scan;
  std::vector<Token> tokens;
  Lexer lexer(statement, dialect, backslashStrings);
  Token token{};
  while (lexer.next(token)) {
    if (token.kind != TokenKind::kSpace) tokens.push_back(token);
  }
  // Only a query has compute clauses; elsewhere ("insert into compute ...") the word is a
  // name. They start at a "compute" outside parentheses followed by a name and "(".
  if (tokens.empty() ||
      !(isKeyword(statement, tokens[0], "select") || isKeyword(statement, tokens[0], "with")))
    return scan;
  std::size_t start = tokens.size();
  int depth = 0;
  for (std::size_t i = 1; i < tokens.size() && start == tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::kOpenParen) ++depth;
    if (tokens[i].kind == TokenKind::kCloseParen && depth > 0) --depth;
    if (depth == 0 && i + 2 < tokens.size() && isKeyword(statement, tokens[i], "compute") &&
        tokens[i + 1].kind == TokenKind::kWord && !isClauseKeyword(statement, tokens[i + 1]) &&
        tokens[i + 2].kind == TokenKind::kOpenParen)
      start = i;
  }
  if (start == tokens.size()) return scan;

  scan.found = true;
  std::size_t end = tokens[start].begin;
  while (end > 0 && std::isspace(static_cast<unsigned char>(statement[end - 1])) != 0) --end;
  scan.statement = std::string(statement.substr(0, end));
  ClauseParser parser(statement, tokens, start);
  if (!parser.parse(scan)) scan.clauses.clear();
  return scan;
}

std::string describeColumnRef(const ComputeColumnRef& ref) {
  if (ref.position > 0) return ref.name;
  return "'" + ref.name + "'";
}

}  // namespace vtlib
