// backend_kit.cpp: the policy every backend shares (see backend_kit.h): column lengths
// from the read-ahead rows (character values by their screen columns), the conversion-failure
// message and the statement kind by the library's scanner. Knows no engine API.
#include "backend_kit.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "splitter.h"
#include "textwidth.h"

namespace vtlib {

// Gathers a length per value while rows are read ahead, then apply turns what was gathered into
// column lengths, so addValue calls have to come before it to count. Character values are measured
// by display width, while null or empty data and other types keep the length they were given. The
// message builders only compose a Message and leave delivery to the caller. statementKind works
// apart from the sizing: it finds the first real token, takes the verb there and looks it up in
// two word lists.
void ColumnSizer::addValue(std::size_t column, std::uint8_t type, const unsigned char* data,
                           std::int32_t length) {
  if ((type == VTCHAR || type == VTVARCHAR) && data != nullptr && length > 0) {
    length = static_cast<std::int32_t>(textwidth::displayWidth(reinterpret_cast<const char*>(data),
                                                               static_cast<std::size_t>(length)));
  }
  addValue(column, length);
}

// Requires an entry in rules_, longest_ and sawNull_ for each column, since the loop indexes them
// by position in columns.
void ColumnSizer::apply(std::vector<ColumnDesc>& columns) const {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    switch (rules_[c]) {
      case LengthRule::kFixed:
        break;
      case LengthRule::kIntFits:
        // A longest value of 3 gives 4 and one of 5 gives 8, so the column gets one of two integer
        // widths.
        columns[c].length = longest_[c] > 4 ? 8 : 4;
        break;
      case LengthRule::kLongest:
        // The length already set is a floor: from 1, a longest value of 12 gives 12, while 0
        // leaves 1.
        columns[c].length = std::max(columns[c].length, longest_[c]);
        if (sawNull_[c]) columns[c].length = std::max(columns[c].length, kNullLength);
        break;
    }
  }
}

const char* typeName(std::uint8_t code) {
  switch (code) {
    case VTTINYINT:
      return "tinyint";
    case VTSMALLINT:
      return "smallint";
    case VTINTN:
      return "integer";
    case VTFLOAT:
      return "float";
    case VTMONEY:
      return "money";
    case VTSMALLMONEY:
      return "smallmoney";
    case VTDATETIME:
      return "datetime";
    case VTSMALLDATETIME:
      return "smalldatetime";
    case VTBIT:
      return "bit";
    case VTNUMERIC:
      return "numeric";
    default:
      return "its type";
  }
}

Message conversionFailedMessage(const ColumnDesc& column) {
  // Level 10 stays below kFailureLevel, so this message does not mark the statement as failed.
  return Message{kMsgConversionFailed, 1, 10,
                 "A value of column '" + column.name + "' cannot be converted to " +
                     typeName(column.type) + "; it is shown as NULL."};
}

Message conversionCountMessage(std::string_view column, std::string_view typeName,
                               std::int64_t count) {
  const bool one = count == 1;
  std::string text = std::to_string(count) + (one ? " value" : " values") + " of column '";
  text.append(column);
  text += "' could not be converted to ";
  text.append(typeName);
  text += one ? " and was shown as NULL" : " and were shown as NULL";
  return Message{kMsgConversionFailed, 1, 10, std::move(text)};
}

namespace {

// The offset of the first token after blanks, comments and opening parentheses.
std::size_t afterOpening(std::string_view statement, Dialect dialect) {
  Lexer lexer(statement, dialect);
  Token token{};
  while (lexer.next(token))
    if (token.kind != TokenKind::kSpace && token.kind != TokenKind::kOpenParen) return token.begin;
  // With no other token found, the full size makes the caller's substr empty rather than out of
  // range.
  return statement.size();
}

template <std::size_t N>
bool oneOf(const std::string& word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

bool hasKeyword(std::string_view statement, Dialect dialect, std::string_view keyword) {
  Lexer lexer(statement, dialect);
  Token token{};
  while (lexer.next(token))
    if (isKeyword(statement, token, keyword)) return true;
  return false;
}

}  // namespace

// For "(select 1)" the offset is 1, the verb is select and only returnsRows is set. An insert with
// a returning keyword sets both flags.
StatementKind statementKind(std::string_view statement, Dialect dialect) {
  const std::string verb = leadingVerb(statement.substr(afterOpening(statement, dialect)), dialect);
  static constexpr std::string_view kChanges[] = {"insert", "update", "delete", "replace"};
  static constexpr std::string_view kQueries[] = {"select", "values", "table",
                                                  "show",   "fetch",  "explain"};
  StatementKind kind;
  kind.changesRows = oneOf(verb, kChanges);
  kind.returnsRows = oneOf(verb, kQueries) || hasKeyword(statement, dialect, "returning");
  return kind;
}

}  // namespace vtlib
