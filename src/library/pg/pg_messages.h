// pg_messages.h: how the PostgreSQL backend turns a server's SQLSTATE and severity into
// the library's message number and level, and libpq's message texts into lines. Pure
// functions; no libpq types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Message number of a SQLSTATE (five characters, digits and upper-case letters):
//   all five digits (e.g. "23505")  -> 100000 + the decimal value       (100000..199999)
//   any letter (e.g. "42P01")        -> 200000 + the base-36 value       (200010..60666175)
// so the last five digits of a number with digits only read as the SQLSTATE itself, every
// SQLSTATE has its own number, and no number is 0, negative, 5701 or 5703. Lower-case
// letters count as upper-case ones; any other character counts as the digit 0. A missing
// or short SQLSTATE gives 100000, the number of "00000".
std::int32_t pgMessageNumber(const char* sqlstate);

// Message level of a server severity word (the non-localized one): ERROR 16, FATAL 20,
// PANIC 21, WARNING 10, NOTICE, INFO, LOG and DEBUG* 0. Unknown or missing words give
// `fallback`.
int pgMessageLevel(const char* severity, int fallback);

// The byte offset in `text` of the character a position field names (decimal text, 1 for
// the first character), counting characters as UTF-8 code points when `utf8`, else as
// bytes; a position just past the last character gives text.size(). -1 for a missing,
// malformed or out-of-range field.
std::int32_t pgBytePosition(std::string_view text, const char* position, bool utf8);

// The text of a libpq message on one line: line ends and tabs become blanks, runs of
// blanks one blank, leading and trailing blanks removed.
std::string pgOneLine(const char* text);

// The messages of a libpq error text, each on a line of its own: libpq ends every message
// with a line end and starts the continuation lines of one with a tab, so a line that
// begins with a tab or a blank belongs to the message before it. Each message is put on
// one line as pgOneLine does; the messages are parted by "\n", with none after the last.
std::string pgMessageLines(const char* text);
