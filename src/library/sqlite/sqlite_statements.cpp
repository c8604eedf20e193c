// sqlite_statements.cpp: the engine's view of a batch's statements (see
// sqlite_statements.h).
#include "sqlite/sqlite_statements.h"

#include <algorithm>
#include <cctype>

#include "splitter.h"

namespace vtlib::sqlite_backend {

// Relates positions in a batch's text, as the engine reports them, to the statements the library's
// own scanner found there. A caller finds where the next statement starts, maps that offset to a
// place index, and after a failed prepare turns the engine's error into a message and looks for
// the point to resume from. The message builders read the connection's last error, so they have to
// run before another call on that connection replaces it.
Message sqliteMessage(sqlite3* db) {
  return Message{sqlite3_extended_errcode(db), 1, 16, sqlite3_errmsg(db)};
}

Message sqlitePrepareFailure(sqlite3* db, const std::vector<StatementPlace>& places, int index,
                             std::size_t pos) {
  Message msg = sqliteMessage(db);
  const int offset = sqlite3_error_offset(db);
  if (offset < 0 || static_cast<std::size_t>(index) >= places.size()) return msg;
  // The engine counts from the text it was given, which started at `pos`, so the sum is an offset
  // in the whole batch: pos 10, offset 7 and a statement beginning at 12 give position 5.
  const std::size_t at = pos + static_cast<std::size_t>(offset);
  const std::size_t begin = places[static_cast<std::size_t>(index)].begin;
  // The difference below is unsigned and would wrap for an error that lies before the statement's
  // beginning.
  if (at < begin) return msg;
  msg.statement = index;
  msg.position = static_cast<std::int32_t>(at - begin);
  return msg;
}

Message sqliteOutOfMemory() { return Message{SQLITE_NOMEM, 1, 16, sqlite3_errstr(SQLITE_NOMEM)}; }

// True when `text` holds nothing but blanks.
bool onlyBlanks(const char* text) {
  for (; *text != '\0'; ++text)
    if (std::isspace(static_cast<unsigned char>(*text)) == 0) return false;
  return true;
}

// The offset of the first byte at or after `from` that is no blank, comment or ';': where
// the statement the engine prepares from `from` begins.
std::size_t sqliteStatementStart(std::string_view text, std::size_t from) {
  Lexer lexer(text.substr(from), Dialect::kSqlite);
  Token token{};
  while (lexer.next(token))
    if (token.kind != TokenKind::kSpace && token.kind != TokenKind::kSemicolon)
      return from + token.begin;
  return text.size();
}

int sqlitePlaceIndex(const std::vector<StatementPlace>& places, std::size_t offset) {
  auto after =
      std::upper_bound(places.begin(), places.end(), offset,
                       [](std::size_t at, const StatementPlace& p) { return at < p.begin; });
  // With beginnings 0, 20 and 45, offset 20 finds 45 as the first later one, at index 2, and so
  // yields 1.
  return after == places.begin() ? 0 : static_cast<int>(after - places.begin()) - 1;
}

std::size_t sqliteSkipFailed(const std::string& text, std::size_t from) {
  std::size_t after = from;
  for (;;) {
    const std::size_t end = nextCompleteLineEnd(text, from, after);
    if (end == std::string_view::npos) return text.size();
    const std::string piece = text.substr(from, end - from);
    if (sqlite3_complete(piece.c_str()) != 0) return end;
    // `from` stays put, so the next round tests the whole text again with one more piece added.
    after = end;
  }
}

bool sqliteLooksLikeQuery(std::string_view text) {
  Lexer lexer(text, Dialect::kSqlite);
  Token token{};
  while (lexer.next(token)) {
    if (token.kind == TokenKind::kSpace) continue;
    for (const char* verb : {"select", "with", "values", "pragma", "explain"})
      if (isKeyword(text, token, verb)) return true;
    return false;
  }
  return false;
}

bool sqliteHeadsEmptyResult(sqlite3_stmt* stmt) { return sqliteLooksLikeQuery(sqlite3_sql(stmt)); }

void sqliteClose(sqlite3* db) {
  sqlite3_stmt* none = nullptr;
  sqlite3_prepare_v3(db, "", -1, 0, &none, nullptr);
  sqlite3_finalize(none);
  sqlite3_close_v2(db);
}

}  // namespace vtlib::sqlite_backend
