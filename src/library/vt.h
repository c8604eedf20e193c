// vt.h: the client library's public interface, the only library header the rest of
// quarn includes. It declares the records that the session and the result formatting
// read directly, the result codes, the two callbacks and the vt operations.
// Nothing here names an engine: the backends live behind backend.h.
#pragma once

#include <cstdint>

// ---- Result codes -------------------------------------------------------------------

enum : int {
  VTFAIL = 0,           // an operation or a statement failed
  VTSUCCEED = 1,        // done; from vtresults: a statement succeeded
  VTNOMORERESULTS = 2,  // vtresults: no statement remains in the batch
  VTREGROW = -1,        // vtnextrow: a regular row is in vtrowdata
  VTNOMOREROWS = -2,    // vtnextrow: the result set has no more rows
};

// Login record items (vtsetlname).
enum : int {
  VTSETHOST = 1,  // host name, sent as the application name where the server has one
  VTSETUSER = 2,  // user name
  VTSETPWD = 3,   // password
};

// The host name a session puts in a fresh login record before it reads its options. A
// backend whose target can name the application itself (a PostgreSQL URI's
// application_name) takes this one only where the target names none; any other host
// name replaces the target's.
constexpr const char* VTDEFAULTHOST = "PC Client";

// Where the command text ends (vttextend): what the line appended next is.
enum : int {
  VTTEXTPLAIN = 0,   // outside quoted text and COPY data: a command or a line of SQL
  VTTEXTCOPY = 1,    // inside the data of a COPY ... FROM STDIN (its statement's line has
                     // ended, no line "\." has followed): a data line
  VTTEXTQUOTED = 2,  // inside a string literal, a quoted identifier, a dollar-quoted body
                     // or a block comment that has not closed: more of it
};

// Library options (vtsetopt).
enum : int {
  VTOPT_IMAGESIZE = 4,  // largest image (34) value delivered, in bytes, as decimal text
  VTOPT_TEXTSIZE = 5,   // largest text (35) value delivered, in bytes, as decimal text
  VTOPT_BATCHSTOP = 6,  // "1": a batch stops at its first failed statement, and the
                        // statements after it are not sent (vtunsent counts them);
                        // "0" (the default): every statement runs
};

// ---- Server data type codes ---------------------------------------------------------

enum : int {
  VTIMAGE = 34,  // long binary; the cell points at a vttextvalue
  VTTEXT = 35,   // long character; the cell points at a vttextvalue
  VTVARBINARY = 37,
  VTINTN = 38,  // integer of 1, 2, 4 or 8 bytes, by each cell's data length
  VTVARCHAR = 39,
  VTBINARY = 45,
  VTCHAR = 47,
  VTTINYINT = 48,  // 1-byte unsigned
  VTBIT = 50,
  VTSMALLINT = 52,
  VTINT = 56,
  VTSMALLDATETIME = 58,
  VTREAL = 59,  // 4-byte float
  VTMONEY = 60,
  VTDATETIME = 61,
  VTFLOAT = 62,     // 8-byte float
  VTNUMERIC = 108,  // decimal/numeric; cell bytes are the engine's text of the value
  VTFLOATN = 109,
  VTMONEYN = 110,
  VTDATETIMEN = 111,
  VTSMALLMONEY = 122,
};

// Binary forms of the types the formatting does not decode itself (all native byte order):
//   money (60)          8 bytes: signed 64-bit count of ten-thousandths of the unit
//   smallmoney (122)    4 bytes: signed 32-bit count of ten-thousandths of the unit
//   datetime (61)       8 bytes: signed 64-bit seconds since 1970-01-01 00:00:00,
//                       proleptic Gregorian calendar, no time zone
//   smalldatetime (58)  4 bytes: signed 32-bit minutes since 1970-01-01 00:00
//   datetime, smalldatetime, longer than 8 bytes: a value the form cannot hold exactly
//                       (a fraction of a second; seconds in smalldatetime): its whole
//                       seconds as in datetime, then its text as the engine stored it,
//                       which is what prints
//   bit (50)            1 byte: 0 or 1
//   numeric (108)       the value's decimal text as the engine renders it, no terminator
//   character, binary   the value's bytes
// A NULL has data length 0 and no data: a null data pointer, or for text and image a
// descriptor whose textptr is null. An empty value has data length 0 and a data pointer
// that is not null (for text and image: a descriptor of textlen 0 whose textptr is set).

// Aggregate operator codes of compute columns.
enum : int {
  VTAOPCNT = 75,
  VTAOPSUM = 77,
  VTAOPAVG = 79,
  VTAOPMIN = 81,
  VTAOPMAX = 82,
};

// Column status bit: the column is hidden and not printed.
constexpr std::uint8_t VTCOLHIDDEN = 0x10;

// ---- Records read directly by the session and the formatting ------------------------

struct vtcolinfor {
  char colname[31];         // first colnamelen characters are the name
  std::uint8_t colnamelen;  // may be 0
  std::int32_t colusertype;
  std::uint8_t coltype;    // server data type code
  std::int32_t collength;  // maximum data length in bytes
  std::uint8_t status;     // VTCOLHIDDEN marks a hidden column
  unsigned char* orgname;
  std::int16_t coltable;
  unsigned char* txtobjname;
};

// One cell of the current regular row.
struct vtrowinfor {
  std::int32_t vtdatalen;    // 0 for NULL and for an empty value (told apart above)
  unsigned char* vtdataptr;  // binary form; for text and image: a vttextvalue*
};

// Text value descriptor that text (35) and image (34) cells point to.
struct vttextvalue {
  std::int32_t textlen;    // the value's length in bytes
  unsigned char* textptr;  // the value's bytes (not terminated)
};

struct vtaltcolinfor {
  char* altcolname;            // first altcolnamelen characters are the name
  std::uint8_t altcolnamelen;  // 0 for an unnamed compute column
  std::uint8_t altcoltype;     // data type code of the aggregate's value
  std::int32_t altusertype;
  std::int32_t altcollength;  // maximum data length in bytes
  std::uint8_t altoptype;     // VTAOP* operator code
  std::uint8_t sllist;        // source column, 1 for the first select-list column
};

// One cell of a compute row.
struct vtarowinfor {
  std::int32_t vtadatalen;  // 0 for NULL (null vtadataptr) and for an empty value
  unsigned char* vtadataptr;
};

// A compute row record: the current row of one compute clause.
struct vtaltdata {
  std::int16_t computeid;
  std::int16_t numaltcols;
  vtarowinfor** altdata;  // numaltcols cells, in the order of vtalts
};

// Compute descriptor: one per compute clause of the current result set, chained.
struct vtacomputes {
  std::uint16_t vtnumaltcols;
  std::uint16_t altcomputeid;
  vtaltcolinfor** vtalts;
  std::uint8_t vtnumops;
  std::uint8_t vtbylist;  // length of the by-list, 0 when there is none
  unsigned char* vtbys;   // select-list numbers of the by-columns
  void** altbindarray;
  vtacomputes* nextcompute;  // null after the last
};

struct vtconnection;  // the library's private state of a connection

// The connection record. The library keeps the first five fields current row by row;
// callers only read them.
struct vtprocess {
  std::int16_t vtcolnum;         // columns of the current result set, 0 when none
  vtcolinfor** vtcolinfo;        // vtcolnum descriptors, select-list order
  vtrowinfor** vtrowdata;        // vtcolnum cells of the current regular row
  vtacomputes* vtcomputes;       // first compute descriptor, or null
  struct vtaltdata** vtaltdata;  // current compute row, entry id-1 for compute id
  vtconnection* conn;            // library-private
};

struct vtloginrec;  // opaque; made by vtlogin

// ---- Callbacks ----------------------------------------------------------------------

// The interrupt check: while an operation waits for the batch's next result, row or data
// line, the library asks it on the calling thread (at least every 200 ms, and at once when
// Ctrl+C ends the wait early). Non-zero: the user has interrupted, and the library stops
// the batch as vtinterrupt does, then goes on waiting for what it still reports.
using VTINTRCHECKPROC = int (*)(vtprocess* vtproc);

// Library errors. oserr is -1 when no operating-system error goes with it. Returns 2.
using VTERRHANDLEPROC = int (*)(vtprocess* vtproc, std::int16_t severity, std::int16_t vterr,
                                std::int16_t oserr, const char* vterrstr, const char* oserrstr);
// Server messages. Returns 0.
using VTMSGHANDLEPROC = int (*)(vtprocess* vtproc, std::int32_t msgno, std::int16_t msgstate,
                                std::int16_t severity, const char* msgtext);
// Notifications (LISTEN/NOTIFY): the channel, the payload ("" when there is none) and the
// server process that sent it. Called after the end of the statement during which the
// notification arrived; one that arrived between batches, after the next statement's end.
// Returns 0.
using VTNOTIFYPROC = int (*)(vtprocess* vtproc, const char* channel, const char* payload,
                             std::int32_t pid);

// Install the interrupt check (none by default); returns the previous one.
VTINTRCHECKPROC vtinterrupthandle(VTINTRCHECKPROC check);

// The password question. vtopen calls it, on its own thread and at most once, when the
// server demands a password that none of the login record, the target and the engine's
// own sources (for PostgreSQL: PGPASSWORD, the password file) supplied. It may set one
// with vtsetlname(login, ..., VTSETPWD) and return VTSUCCEED: vtopen then logs in once
// more with it. VTFAIL (or no password set): vtopen reports the server's refusal.
using VTPWDHANDLEPROC = int (*)(vtloginrec* login);

// Library error numbers (passed as vterr).
enum : int {
  VTE_NOMEM = 10000,      // out of memory
  VTE_BADSERVER = 10001,  // the server name is unknown or its entry is malformed
  VTE_CONNECT = 10002,    // the database or server cannot be opened or reached
  VTE_LOGIN = 10003,      // the server refused the login
  VTE_MISUSE = 10004,     // an operation was called out of order or with bad arguments
  VTE_DEAD = 10005,       // the connection is broken
  VTE_TIMEOUT = 10006,    // a statement took longer than the query time-out
  VTE_STMTFAIL = 10007,   // a statement failed; the server's messages tell why
  VTE_CONVERT = 10008,    // a value cannot be converted
  VTE_IO = 10009,         // reading from or writing to the server failed
  VTE_INIT = 10010,       // the library cannot be initialised
  VTE_OPTION = 10011,     // an option code or value is not valid
  VTE_CANCELLED = 10022,  // the batch was cancelled
};

// Severities passed to err_handler.
enum : int {
  VTEXINFO = 1,
  VTEXUSER = 2,
  VTEXNONFATAL = 3,
  VTEXCONVERSION = 4,
  VTEXSERVER = 5,
  VTEXTIME = 6,
  VTEXPROGRAM = 7,
  VTEXRESOURCE = 8,
  VTEXCOMM = 9,
  VTEXFATAL = 10,
  VTEXCONSISTENCY = 11,
};

// ---- Operations ---------------------------------------------------------------------
// Every operation may call the callbacks, on the calling thread, before it returns.

// Install the error / message / notification callback; returns the previous one.
VTERRHANDLEPROC vterrhandle(VTERRHANDLEPROC handler);
VTMSGHANDLEPROC vtmsghandle(VTMSGHANDLEPROC handler);
VTNOTIFYPROC vtnotifyhandle(VTNOTIFYPROC handler);
// Install the password question (none by default: vtopen never asks); returns the
// previous one.
VTPWDHANDLEPROC vtpwdhandle(VTPWDHANDLEPROC handler);

// Initialise the library. Returns its version text, or null on failure.
const char* vtinit();

// A new, empty login record, or null when memory runs out. Owned by the library.
vtloginrec* vtlogin();

// Set login item `item` (VTSETHOST, VTSETUSER, VTSETPWD) to a copy of `value`.
// Returns VTSUCCEED or VTFAIL.
int vtsetlname(vtloginrec* login, const char* value, int item);

// Set library option `option` to `value` (text). With a null vtproc it applies to
// connections opened later. Returns VTSUCCEED or VTFAIL.
int vtsetopt(vtprocess* vtproc, int option, const char* value);

// Seconds allowed for opening a connection / for each result or row of a statement
// (0: no limit). Return VTSUCCEED or VTFAIL.
int vtsetlogintime(int seconds);
int vtsettime(int seconds);

// Open a connection to the server named `server` (resolved through the servers file;
// "." is the embedded default), or to `server` itself when it is a target (vtistarget).
// Returns the connection or null; the cause has been reported through the error
// callback, with the places that show a password of the target replaced by "****".
vtprocess* vtopen(vtloginrec* login, const char* server);

// Append `text` to the command text. The first vtcmd after a vtsqlsend starts a new
// text. Returns VTSUCCEED or VTFAIL.
int vtcmd(vtprocess* vtproc, const char* text);

// The origin of the line that the next vtcmd begins: line `line` (1 for the first) of
// the script `name`, as messages are to name it ("file.sql", "<stdin>"). A null `name`:
// the line was typed at a terminal and has no origin. The context of an error message
// names a line from a script by both ("LINE 3 (file.sql:57): ..."). The first call after
// a vtsqlsend starts a new text, as vtcmd does. Returns VTSUCCEED or VTFAIL.
int vtcmdorigin(vtprocess* vtproc, const char* name, std::int32_t line);

// Empty the command text.
void vtfreebuf(vtprocess* vtproc);

// Where the command text ends, by the server's own rules for strings, quoted names and
// comments: VTTEXTPLAIN, VTTEXTCOPY or VTTEXTQUOTED. A line that follows a text ending in
// VTTEXTCOPY or VTTEXTQUOTED belongs to the text, whatever it holds: it is data or quoted
// text, never a command. Cheap to ask after every line: it looks only at what was
// appended since it was last asked. VTTEXTPLAIN when the connection is not usable.
int vttextend(vtprocess* vtproc);

// Start sending the command text without waiting. The same text may be sent again once
// the previous sending's results have been read to the end. Returns VTSUCCEED / VTFAIL.
int vtsqlsend(vtprocess* vtproc);

// Non-zero once the reply to the last sending can be read; never blocks.
int vtdataready(vtprocess* vtproc);

// Acknowledge the reply that vtdataready announced. Returns VTSUCCEED or VTFAIL.
int vtsqlok(vtprocess* vtproc);

// Move to the next statement's result: VTSUCCEED (it succeeded), VTFAIL (it failed; its
// messages have been delivered), VTNOMORERESULTS.
int vtresults(vtprocess* vtproc);

// Move to the next row: VTREGROW, a compute id (> 0), VTNOMOREROWS, or VTFAIL.
int vtnextrow(vtprocess* vtproc);

// Move to the next data line of the current statement, a COPY ... TO STDOUT: VTREGROW
// (*data holds *len bytes, one line with its line end as the server sent it, valid until
// the next operation on the connection), VTNOMOREROWS (no more lines, or a statement that
// sends none; vtiscount and vtcount then hold its count), or VTFAIL (the statement failed
// or timed out; reported).
int vtcopydata(vtprocess* vtproc, const char** data, std::int32_t* len);

// 1 when the current statement returns rows.
int vtcmdrow(vtprocess* vtproc);

// The statements of the last sending that were never sent: because vtinterrupt stopped
// the batch, and with VTOPT_BATCHSTOP set also because one before them failed or the
// batch was cancelled or timed out. Exact once vtresults has given VTNOMORERESULTS; 0
// when every statement was sent.
std::int32_t vtunsent(vtprocess* vtproc);

// Non-zero when vtcount holds the current statement's row count.
int vtiscount(vtprocess* vtproc);
std::int32_t vtcount(vtprocess* vtproc);

// Stop the running statement and drop the rest of the batch. Harmless when repeated or
// when nothing runs. Returns as soon as the engine has stopped, waiting a moment at most;
// when stopping the statement made the engine roll back the open transaction, message
// 10101 (level 16) says so first.
int vtcancel(vtprocess* vtproc);

// Stop the batch where it is (Ctrl+C): the running statement is stopped (the engine's
// interrupt, the server's cancel request) and none after it is sent. Unlike vtcancel it
// keeps what the batch did: vtresults goes on to give the end of every statement that was
// sent (a count or an error it reported before the stop took effect), up to
// VTNOMORERESULTS, and vtunsent then counts those never sent. The stopped statement gives
// no result and no message of its own; a COPY ... FROM STDIN it stops loads nothing. No
// row or COPY data line is delivered any more (vtnextrow and vtcopydata give
// VTNOMOREROWS), and vtdataready answers non-zero. Harmless when repeated or when nothing
// runs; a later vtcancel drops what is left.
int vtinterrupt(vtprocess* vtproc);

// Non-zero when the connection is broken (also for a null vtproc).
int vtdead(vtprocess* vtproc);

// Convert `srclen` bytes at `src` of type `srctype` (srclen -1 for fixed-length types)
// into type `desttype` at `dest`. Only desttype VTCHAR with destlen -1 is supported:
// `dest` receives terminated text and must hold vtconvertsize(...) bytes.
// Returns the length of the text written, or -1 on failure (dest then holds "").
std::int32_t vtconvert(vtprocess* vtproc, int srctype, const unsigned char* src,
                       std::int32_t srclen, int desttype, unsigned char* dest,
                       std::int32_t destlen);

// The number of bytes (terminator included) that vtconvert writes for such a source:
// lets callers size their buffers exactly.
std::int32_t vtconvertsize(int srctype, std::int32_t srclen);

// Close every connection and release the library.
void vtexit();

// The connection's readiness descriptor: it becomes readable when vtdataready would
// answer non-zero, so a pause can end early. -1 when there is none.
int vtreadyfd(vtprocess* vtproc);

// ---- What the library tells about itself (versions.cpp) ------------------------------

// The version text of the embedded SQLite engine.
const char* vtsqliteversion();

// The PostgreSQL client library's version number (major * 10000 + minor, e.g. 160004 for
// 16.4; 90624 for 9.6.24), loading the library when it is not loaded yet; 0 when it
// cannot be loaded.
int vtpgversion();

// The servers file's path, as a lookup of a server name reads it now.
const char* vtserversfile();

// ---- Targets given in place of a server name (targets.cpp) ---------------------------

// 1 when `server` begins with the scheme of a backend of this build (sqlite:,
// postgresql://, postgres://), so that vtopen uses it as the target itself, without the
// servers file; 0 for a server name.
int vtistarget(const char* server);

// Overwrite with NUL bytes, in place, every password that the target `target` carries (a
// URI's user:password@ and its password= parameter), so that a copy of it in the
// process's arguments no longer shows them. Nothing else changes.
void vtblanktargetsecrets(char* target);
