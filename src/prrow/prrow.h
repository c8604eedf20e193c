// prrow.h: the result formatting. Turns the current result set of a connection into
// fixed-width text: print widths, value rendering and justification, headings and
// underlines, line wrapping, the row loop and compute rows. Reads the library's records
// (vt.h) and never writes them; all output goes through ffputs to standard output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vt.h"

// ---- Settings the formatting reads (filled by the options at start-up) ---------------

extern std::int32_t vtColWidth;   // line width; 80. Used unchecked: 0 or less breaks every column
extern char vtSeparator[2];       // column separator: one character or empty; " "
extern std::int32_t rowGroupNum;  // regular rows per heading group; 0 or less: no repetition
// Control characters in values, names and messages print in a visible form (textescape.h);
// set by quarnOutputInit and quarnOutputRedirected when standard output is a terminal.
// Off, every byte goes out as it is.
extern bool escapeControls;

// ---- The interrupt flag the printing tests ------------------------------------------

// Raised by the console handler at Ctrl+C and by the error handler when the connection is
// lost; tested by the command loop, batch execution and the row printing at fixed points,
// cleared only by the session (see interrupt.cpp for the whole protocol).
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
extern std::atomic<std::int32_t> signalFlag;

// The printing's reaction to a raised signalFlag: frees `ptr` (a work buffer from
// std::malloc, may be null), stops the connection's batch with vtinterrupt (what the
// statements already sent report is still read by the batch execution), writes "\n".
// Leaves signalFlag raised. Returns 1.
int ProcessSignal(vtprocess* vtproc, char* ptr);

// ---- Output -------------------------------------------------------------------------

// Write a terminated string to standard output, adding nothing.
void ffputs(const char* string);

// Write n bytes (the fast path for callers that know the length).
void ffwrite(const char* data, std::size_t n);

// Give standard output a large buffer when it is not a terminal, and set escapeControls
// when it is one. Call once at start-up, before anything is written to standard output.
void quarnOutputInit();
// Set escapeControls anew after standard output was sent elsewhere (-o).
void quarnOutputRedirected();

// A result set's first screen has been written: when standard output is not a terminal
// (which shows each line as it ends), hand what is buffered to it now, so that a reader
// at the other end of a pipe sees the first lines without waiting for the buffer to fill.
void quarnOutputFirstScreen();

// The regular rows of a result set after which quarnOutputFirstScreen is called.
constexpr std::int32_t kFirstScreenRows = 25;

// True once a write to standard output has failed (a full device, a reader that has gone
// while SIGPIPE is ignored): the rest of a result would only be thrown away.
bool quarnOutputFailed();

// The regular rows between two looks at quarnOutputFailed in the row loop.
constexpr std::int32_t kOutputCheckRows = 512;

// ---- Widths (pure) ------------------------------------------------------------------
// Print widths and line positions are computed in 32 bits and never wrap: a width is at
// most kPrMaxWidth, and every sum of a position and a width is formed in 64 bits.

constexpr std::int32_t kPrMaxWidth = 1 << 28;

// Column print width for a type code, name length and data length: the type's minimum,
// raised to the data length and to the name length; binary widths then doubled with
// room for "0x"; text and image columns 256. Never negative, at most kPrMaxWidth.
std::int32_t GetColumnPrLength(std::int16_t coltype, std::int16_t colnamelen,
                               std::int32_t collength);

// Print width of one text (35) or image (34) cell: its value's length (image: as hex
// with "0x"), at least 256. A cell without a descriptor counts 256.
std::int32_t GetCellPrLength(std::uint8_t coltype, const vtrowinfor* cell);

// ---- Rendering ----------------------------------------------------------------------

// Fill the rendered value in buf1 to `length` bytes (bytes are counted, not screen
// columns, and nothing is escaped): blanks after it for the character, binary, text and
// image types and for codes the formatting does not distinguish, blanks before it for the
// numeric, bit, money and datetime types. A text already `length` long or longer is left
// whole. buf2 is scratch space at least as large as buf1; both must hold
// max(strlen(buf1), length) + 1 bytes.
void JustifyOutput(std::int16_t type, char* buf1, char* buf2, std::int32_t length);

// Print cell `col` of the current regular row at line position *width (updated): the
// line break when the cell does not fit, the separator, the value filled to the print
// width. Returns 1 (printed, or hidden column) or 0 (a work buffer for a long value
// cannot be had; nothing was printed for the cell).
int PrintRowColumnData(vtprocess* vtproc, std::int16_t col, std::int32_t* width);

// ---- Headings and tab stops ---------------------------------------------------------

// Heading line and underline of the current result set. Returns 1 (nothing is printed
// for a result without columns).
int quarnPrhead(vtprocess* vtproc);
// Underline: `linechar` written once per position of each visible column.
void quarnPrhdline(vtprocess* vtproc, const char* linechar);
// Write the line breaks (with the blanks ending each broken line) that a regular row
// makes before `column`, counting hidden columns; returns the line position of the
// column on its line. The caller writes that many lead-in blanks itself.
std::int32_t TabToColumn(vtprocess* vtproc, std::int16_t column);
// Write the blanks, with the row's line breaks, that stand for the columns after
// `column`, starting from line position `position`. Writes no line end.
void TabAfterColumn(vtprocess* vtproc, std::int16_t column, std::int32_t position);

// ---- Row loop and compute rows ------------------------------------------------------

// Print the current result set. Returns -2 after its last row, 0 on failure, 1 when an
// interrupt ended the printing.
std::int32_t quarnPrrow(vtprocess* vtproc);

// ---- COPY data ----------------------------------------------------------------------

// Print the data lines of the current statement, a COPY ... TO STDOUT, as the server sent
// them; with escapeControls, control characters other than tab and the line end in their
// visible form (textescape.h). Nothing for any other statement. Returns -2 after the last
// line, 0 on failure, 1 when an interrupt ended the printing.
std::int32_t quarnPrcopy(vtprocess* vtproc);

// Heading and underline lines of compute column `column` of the row of `computeid`.
// Returns 1, or the result of ProcessSignal after an interrupt.
int vtpralthead(vtprocess* vtproc, std::int16_t column, std::int16_t computeid);
// Value line of that compute column. Returns 1, or 0 when a work buffer for a long value
// cannot be had (nothing printed).
int PrintAltRowColumnData(vtprocess* vtproc, std::int16_t col, std::int16_t computeid);
// Copy the word of aggregate operator `type` ("count", "sum", ...) with its NUL into
// buffer (at least 6 bytes); an unknown code leaves buffer unchanged.
void GetAltColHeader(std::int16_t type, char* buffer);
