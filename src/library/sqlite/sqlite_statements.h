// sqlite_statements.h: what the embedded backend asks of the engine about a batch's
// statements: where each begins and which scanner statement it belongs to, where the batch
// goes on after one that fails to prepare, whether one is a query, the messages of its
// failures; and the close of a connection. Internal to the embedded database backend.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include <sqlite3.h>

namespace vtlib::sqlite_backend {

// The message of the engine's last error on db.
Message sqliteMessage(sqlite3* db);

// The message of a statement that the engine could not prepare from byte `pos` of the
// batch's text: the last error, with the position the engine names in it, if any, as a
// byte offset into scanner statement `index` (which begins at places[index].begin).
Message sqlitePrepareFailure(sqlite3* db, const std::vector<StatementPlace>& places, int index,
                             std::size_t pos);

// The engine's out-of-memory message.
Message sqliteOutOfMemory();

// True when `text` holds nothing but blanks.
bool onlyBlanks(const char* text);

// Finalizes a prepared statement when it goes out of scope.
struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The offset of the first byte at or after `from` that is no blank, comment or ';': where
// the statement the engine prepares from `from` begins.
std::size_t sqliteStatementStart(std::string_view text, std::size_t from);

// The index of the scanner statement that `offset` lies in: the last one that begins at
// or before it (0 when none does).
int sqlitePlaceIndex(const std::vector<StatementPlace>& places, std::size_t offset);

// Where the batch goes on after a statement that the engine could not prepare from
// `from`, which tells no end: past the end of the first line at which the text from
// `from` is complete by sqlite3_complete, or at the batch's end when no line is. So the
// failed statement takes the rest of its lines with it, as when the sqlite3 shell drops
// the rest of an input chunk, and nothing in between runs. The library's scanner, which
// follows the same rule, proposes the lines; the engine decides.
std::size_t sqliteSkipFailed(const std::string& text, std::size_t from);

// True when the first statement of `text` is a query by its leading verb.
bool sqliteLooksLikeQuery(std::string_view text);

// True when a statement shows its result's heading even without rows: a query by its
// leading verb. The engine gives some other statements a result column (adding a NOT
// NULL column checks the table through one); like the sqlite3 shell, they show a result
// only when a row comes.
bool sqliteHeadsEmptyResult(sqlite3_stmt* stmt);

// Close `db` with no interrupt pending. An interrupt that reached the engine as its
// statement was stopping, or that stopped it, stays set until the engine next starts to
// parse a text; the close would find it and skip the checkpoint that folds a WAL
// database's log into its file, leaving the last commits only in the -wal file.
// Preparing an empty text, with no statement left, clears it.
void sqliteClose(sqlite3* db);

}  // namespace vtlib::sqlite_backend
