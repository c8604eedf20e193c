// prrow.h: the result formatting. Turns the current result set of a connection into
// fixed-width text: print widths, value rendering and justification, headings and
// underlines, line wrapping, the row loop and compute rows. Reads the library's records
// (vt.h) and never writes them; all output goes through ffputs to standard output.
#pragma once

#include <atomic>
#include <cstdint>

#include "vt.h"

// ---- Settings the formatting reads (filled by the options at start-up) ---------------

extern std::int32_t vtColWidth;   // line width; 80. Used unchecked: 0 or less breaks every column
extern char vtSeparator[2];       // column separator: one character or empty; " "
extern std::int32_t rowGroupNum;  // regular rows per heading group; 0 or less: no repetition

// ---- The interrupt flag the printing tests ------------------------------------------

// Raised by the console handler at Ctrl+C and by the error handler when the connection is
// lost; tested by the command loop, batch execution and the row printing at fixed points,
// cleared only by the session (see interrupt.cpp for the whole protocol).
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
extern std::atomic<std::int32_t> signalFlag;

// The printing's reaction to a raised signalFlag: frees `ptr` (a work buffer from
// std::malloc, may be null), cancels the connection's results with vtcancel, writes "\n".
// Leaves signalFlag raised. Returns 1.
int ProcessSignal(vtprocess* vtproc, char* ptr);

// ---- Output -------------------------------------------------------------------------

// Write a terminated string to standard output, adding nothing.
void ffputs(const char* string);

// Write n bytes (the fast path for callers that know the length).
void ffwrite(const char* data, std::size_t n);

// Give standard output a large buffer when it is not a terminal. Call once at start-up,
// before anything is written to standard output.
void quarnOutputInit();

// ---- Widths (pure) ------------------------------------------------------------------

// Column print width for a type code, name length and data length.
std::int16_t GetColumnPrLength(std::int16_t coltype, std::int16_t colnamelen,
                               std::int32_t collength);

// ---- Rendering ----------------------------------------------------------------------

// Fill the rendered value in buf1 to `length` characters, left- or right-aligned by
// type. buf2 is scratch space at least as large as buf1; both must hold length+1 bytes.
void JustifyOutput(std::int16_t type, char* buf1, char* buf2, std::int16_t length);

// Print cell `col` of the current regular row at line position *width (updated).
// Returns 1 (printed, or hidden column) or 0 (no work buffer; nothing printed).
int PrintRowColumnData(vtprocess* vtproc, std::int16_t col, std::int16_t* width);

// ---- Headings and tab stops ---------------------------------------------------------

int quarnPrhead(vtprocess* vtproc);
void quarnPrhdline(vtprocess* vtproc, const char* linechar);
std::int16_t TabToColumn(vtprocess* vtproc, std::int16_t column, char* buffer);
void TabAfterColumn(vtprocess* vtproc, std::int16_t column, std::int16_t position,
                    char* buffer);

// ---- Row loop and compute rows ------------------------------------------------------

// Print the current result set. Returns -2 after its last row, 0 on failure, 1 when an
// interrupt ended the printing.
std::int32_t quarnPrrow(vtprocess* vtproc);

int vtpralthead(vtprocess* vtproc, std::int16_t column, std::int16_t computeid);
int PrintAltRowColumnData(vtprocess* vtproc, std::int16_t col, std::int16_t computeid);
void GetAltColHeader(std::int16_t type, char* buffer);
