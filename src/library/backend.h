// backend.h: the client library's internal interface between the vt front (vt.cpp) and
// the engines. A backend fills one BackendOps table and hands out Connection objects; the
// front owns the vt records, the result codes, the callbacks, the command text and the
// time-outs. Included only inside src/library; never by prrow or the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt.h"

namespace vtlib {

// The lexical rules the statement scanner (splitter.h) applies to a batch of this engine.
enum class Dialect {
  kSqlite,    // [ident], `ident`, trigger bodies BEGIN ... END
  kPostgres,  // $tag$ ... $tag$ dollar quoting, E'...' escapes, nested /* */ comments
};

// A server message: number, state, level (severity) and text, as msg_handler gets them,
// with what goes after the text. The front passes the text on first, then the two context
// lines of a position (error_context.h), then each line of the notes; the lines after the
// text go as messages of their own, numbered 0, of the same state and level.
struct Message {
  std::int32_t number = 0;
  std::int16_t state = 1;
  std::int16_t level = 0;
  std::string text;
  // Lines of their own after the text ("DETAIL: ...", "HINT: ..."); a note holding line
  // ends gives one line for each.
  std::vector<std::string> notes{};
  // Where the engine found the error, when it says: a byte offset into the text of
  // statement `statement` of the batch (an index in Batch::statements), or, when
  // internalQuery is not empty, into that query, which the engine made itself.
  // -1: no position.
  std::int32_t position = -1;
  int statement = -1;
  std::string internalQuery{};
};

// Messages of this level or above belong to a failed statement.
constexpr std::int16_t kFailureLevel = 11;

// The library's own message number for a stored value that cannot be converted to its
// column's type (level 10, state 1; the value is delivered as NULL).
constexpr std::int32_t kMsgConversionFailed = 10100;

// The library's own message number for a cancel (query time-out or vtcancel) that made
// the engine roll back the open transaction (level 16, state 1).
constexpr std::int32_t kMsgCancelRolledBack = 10101;

// The library's own message number for a COPY ... FROM STDIN whose data the batch does not
// end with the line "\." (level 16, state 1): the statement is not run and fails.
constexpr std::int32_t kMsgCopyDataUnended = 10110;

// A notification (PostgreSQL's LISTEN/NOTIFY), as the notification callback gets it.
struct Notification {
  std::string channel;
  std::string payload;   // "" when the notification has none
  std::int32_t pid = 0;  // the server process that sent it
};

// Something for the data pointer of an empty value (vtdatalen 0) to point at, so that it
// is told from a NULL, whose data pointer is null. Never read or written through.
inline unsigned char* emptyValueData() {
  static unsigned char byte = 0;
  return &byte;
}

// Where a backend reports. Every call happens on the thread that called the backend
// operation, inside that operation, so the front can pass it straight to the callbacks.
class Sink {
 public:
  // A server message (error, warning, notice, conversion failure).
  virtual void message(const Message& msg) = 0;
  // A library error with a VTE_* number and a VTEX* severity; oserr -1 when none.
  // Requires: a backend that reports a lost connection makes dead() true first.
  virtual void error(int severity, int vterr, int oserr, const char* text, const char* ostext) = 0;
  // A notification, given after the end of the statement during which it arrived (or,
  // when it arrived between batches, after the next statement's end). A sink that has no
  // use for them leaves them.
  virtual void notification(const Notification& note) { (void)note; }

 protected:
  ~Sink() = default;
};

// One result column as the formatting sees it: VT* type code, maximum data length in
// bytes (sized from the read-ahead rows where the type needs it) and name (any length;
// the front cuts it to fit vtcolinfor).
struct ColumnDesc {
  std::string name;
  std::uint8_t type = VTVARCHAR;
  std::int32_t length = 1;
};

// How a statement ended (after Step::kStatementEnd).
struct Outcome {
  bool ok = true;          // false: the statement failed; its messages went to the sink
  bool hasCount = false;   // count holds rows changed (DML without rows); never for DDL
  std::int32_t count = 0;  // ignored for statements that returned columns: the front
                           // counts the rows it delivered
  bool cancelled = false;  // ok false: stop() ended it; the engine's message for that
                           // (the interrupt, the server's cancel) is left out, and the
                           // front reports no result for it
};

// One event of a batch, in this order per statement:
//   [kColumns  kRow*  kCompute* | kCopyData*]  kStatementEnd     ... then kBatchEnd once.
// kColumns only for a statement that returns rows (a query, a pragma with a result, a
// RETURNING); a statement without rows goes straight to kStatementEnd, and so may a
// statement that fails before its columns are known. A statement that fails after its
// rows began ends with kStatementEnd, ok false. kCompute comes only from a compute layer;
// kCopyData only from a COPY ... TO STDOUT.
enum class Step {
  kPending,       // nothing yet: wait until readyFd() is readable, then call step again
  kColumns,       // columns() describes the statement's result
  kRow,           // cells() holds the next regular row
  kCompute,       // computeId() > 0: compute row; computes()/altData() are current
  kCopyData,      // copyData() holds the next data line of a COPY ... TO STDOUT
  kStatementEnd,  // outcome() tells how the statement ended
  kBatchEnd,      // no statement remains (also after a lost connection)
};

// The data a COPY ... FROM STDIN statement takes from the batch itself (splitter.h).
struct CopyInData {
  std::size_t statement = 0;  // index in Batch::statements
  std::string data;           // the data lines, each ended by "\n", without the line "\."
  bool complete = false;      // false: the batch ended before the line "\."; the statement
                              // is not to be run
  bool lineGoesOn = false;    // not complete because text follows the statement's ';' on
                              // its line, where no data can begin
};

// Where one of the scanner's statements lies in the command text.
struct StatementPlace {
  std::size_t begin = 0;  // offset of its first byte
  std::size_t end = 0;    // one past its last byte (compute clauses included)
  bool run = true;        // false: the front fails it itself (its compute clauses are
                          // malformed); a backend that splits the text itself finds the
                          // statement that begins here but does not run it
};

// Cuts the rest of a running batch again. A backend whose lexical rules can change while
// its batch runs (PostgreSQL: a statement may switch standard_conforming_strings, and so
// whether a backslash escapes inside a string) has the statements it has not sent yet
// cut again with the rules now in force, as the front cut them first.
class BatchRecut {
 public:
  // Replace statements[from...] (the statements not sent yet; `from` >= 1 or, before
  // anything was sent, 0) with those cut from the rest of the batch's text with
  // `backslashStrings` (splitter.h), compute clauses taken off as at the first cut, and
  // the entries of `copyIn` for them with those of the new cut.
  // May throw std::bad_alloc.
  virtual void recut(std::vector<std::string>& statements, std::vector<CopyInData>& copyIn,
                     std::size_t from, bool backslashStrings) = 0;

 protected:
  ~BatchRecut() = default;
};

// The batch as the front hands it over: the command text split into statements by the
// library's scanner (splitter.h), never empty and never only blanks or comments. Each
// holds its text as the command text has it, up to and including the ';' that ends it
// (the blanks before that ';' too), so that the server sees what the user wrote; compute
// clauses, which the front takes off, leave blanks there (line ends kept), so an offset
// into the statement is still one into the command text from the statement's start. A
// statement that the text's end ends has no ';' (nor its compute clauses) and may end in
// a line comment.
//
// A backend whose engine finds statement ends itself (Connection::findsStatementEnds)
// gets no statements but `text`, and lets the engine say where each statement ends: the
// scanner can be wrong about tokens of the engine's own syntax. It reports each statement under the
// index of the scanner statement its first byte lies in (the last one that begins at or
// before it), so a scanner statement's compute clauses go with the engine statement
// that begins in it; where the two disagree (a parameter token holding ';'), one engine
// statement may cover several scanner statements and only the first one's clauses
// count.
struct Batch {
  std::vector<std::string> statements;  // empty for findsStatementEnds()
  bool backslashStrings = false;        // the scanner's rule the statements were cut with
  BatchRecut* recut = nullptr;          // cuts the rest again (valid until the next send); may be
                                        // null: the statements stand as they are
  std::vector<CopyInData> copyIn = {};  // one for each COPY ... FROM STDIN, in statement order
  std::vector<StatementPlace> places = {};  // one per statement, in the command text
  std::string text = {};  // findsStatementEnds() only: the command text with every compute
                          // clause overwritten by blanks, its line ends kept (offsets
                          // and lines stay those of the command text); empty otherwise
  // findsStatementEnds() only: run each statement only once the caller has read the end
  // of the one before it and called step() again, so that the caller can cancel() the
  // rest instead (the front's stop at the first failure). Every such backend honours it.
  bool lockstep = false;
};

// A stream of batch events. The front reads a connection through this interface, and a
// compute layer (shared by all backends) can wrap a connection's stream in one of its
// own: it passes kColumns/kRow/kStatementEnd through and inserts kCompute events.
class ResultSource {
 public:
  virtual ~ResultSource() = default;

  // The next event of the running batch, or kPending. Never blocks. Messages and errors
  // that belong to the event are given to `sink` inside this call, before it returns
  // (a failing statement's message, and a count of the values that could not be
  // converted, within the call that returns its kStatementEnd; a conversion failure
  // reported at its row within the call that returns that kRow).
  virtual Step step(Sink& sink) = 0;

  // Index in Batch::statements (Batch::places) of the statement the last
  // kColumns/kRow/kStatementEnd belongs to.
  virtual int statementIndex() const = 0;

  // Offset in the command text of the first byte of that statement as its engine saw it,
  // or kNoOffset when the backend does not know it (then it is
  // Batch::places[statementIndex()].begin).
  static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);
  virtual std::size_t statementOffset() const { return kNoOffset; }

  // Valid from kColumns until the next kColumns or the next send.
  virtual const std::vector<ColumnDesc>& columns() const = 0;

  // After kRow: columns().size() cells, each holding the value in its binary form (vt.h):
  // a NULL as vtdatalen 0 with a null vtdataptr, an empty value as vtdatalen 0 with a
  // vtdataptr that is not null (emptyValueData() when there is nothing else to point at).
  // Text (35) and image (34) cells hold the value's bytes themselves; the front wraps
  // them in a vttextvalue and applies the size options.
  // The cells and the bytes they point to stay valid until the next step() or send() on
  // this source (cancel() leaves them readable).
  virtual const vtrowinfor* cells() const = 0;

  // After kStatementEnd.
  virtual Outcome outcome() const = 0;

  // After kCopyData: one data line as the server sent it, its line end included. Valid
  // until the next step() or send() on this source.
  virtual std::string_view copyData() const { return {}; }

  // After kCompute: the compute id (1, 2, ...) and the records the front publishes in
  // vtprocess::vtcomputes and vtprocess::vtaltdata. A plain backend has none.
  virtual int computeId() const { return 0; }
  virtual vtacomputes* computes() const { return nullptr; }
  virtual vtaltdata** altData() const { return nullptr; }
};

// An open connection of one backend. All operations run on the caller's thread and
// return at once; a backend that needs to wait does it on a thread of its own or through
// non-blocking I/O. The front drives the waiting: it calls step(), and on kPending polls
// readyFd() until its own deadline (the query time-out) passes.
class Connection : public ResultSource {
 public:
  virtual Dialect dialect() const = 0;

  // Start running `batch`; returns false (after reporting through the sink) when it
  // cannot be started. May be called while an earlier batch is still winding down after
  // cancel(): the earlier batch's events are then never returned.
  virtual bool send(Batch batch, Sink& sink) = 0;

  // True once step() would return something other than kPending.
  virtual bool ready() = 0;

  // Give `sink` the messages that have arrived ahead of the batch's next event (the
  // notices of a statement still running), without waiting. The front calls it while it
  // waits for the first reply, so that they show as they arrive.
  virtual void deliverMessages(Sink& sink) { (void)sink; }

  // A descriptor that is readable whenever ready() would be true (it may also be
  // readable when it is not; callers then call ready()/step() and wait again). For an
  // engine over a socket, the socket. -1 when there is none (the front then polls).
  virtual int readyFd() const = 0;

  // Stop the running statement and drop the rest of the batch: step() is not called
  // again for this batch. Returns at once; harmless when repeated or when nothing runs,
  // and it never affects a batch sent afterwards.
  virtual void cancel() = 0;

  // Stop the batch where it is, keeping what it did: the running statement is asked to
  // stop (the engine's interrupt, the server's cancel request) and no statement after it
  // starts. The events of the statements started so far still come, up to kBatchEnd: a
  // statement that ended before the stop took effect ends as it did (its count, its
  // error), and the stopped one with Outcome::cancelled. Events still come only for the
  // statements started so far, so whatever ran is reported. Harmless when repeated or when
  // nothing runs; it never affects a batch sent afterwards. A backend that cannot keep the
  // events drops the batch instead (cancel()).
  virtual void stop() { cancel(); }

  // After a stopped batch's kBatchEnd: how many of its statements (of Batch::statements, or
  // of Batch::places for findsStatementEnds()) never started. 0 otherwise.
  virtual std::size_t unsent() const { return 0; }

  // After cancel(): report through the sink what stopping the statement did beyond
  // ending it (the embedded engine rolls back an open transaction when it interrupts a
  // statement that writes). May wait a moment for the engine to stop; what it could not
  // tell by then goes to the sink at the next send().
  virtual void reportCancelled(Sink& sink) { (void)sink; }

  // True when the backend runs Batch::text and lets its engine find the statement ends.
  virtual bool findsStatementEnds() const { return false; }

  // True once the connection is broken.
  virtual bool dead() const = 0;

  // Whether a backslash now escapes the next character inside an ordinary string literal
  // (PostgreSQL with standard_conforming_strings off, as the server last reported it): the
  // rule the front cuts the next batch with.
  virtual bool backslashStrings() const { return false; }

  // Whether the statement the batch is running now returns rows, as far as known
  // without waiting (false when unknown). The front uses it when a batch is cancelled
  // before its first result was read.
  virtual bool runningReturnsRows() const { return false; }
};

// What vtopen hands a backend.
struct OpenParams {
  std::string target;    // the servers file's target, e.g. "sqlite:/x.db", a URI
  std::string user;      // login record items; empty when not set
  std::string password;  // never to be printed, logged or put into an error text
  std::string appName;   // the host name item, sent as the application name (see
                         // VTDEFAULTHOST for the default's place)
  int loginTimeout = 0;  // seconds, 0 = no limit
  // The password question, when the caller has one: a backend whose server demands a
  // password that nothing supplied calls it once; true gives the typed `password` to log
  // in with again, false means none (the refusal is then reported).
  std::function<bool(std::string& password)> askPassword;
};

// The table each backend fills (kSqliteBackend in sqlite/backend_sqlite.cpp, kPgBackend
// in pg/backend_pg.cpp).
struct BackendOps {
  const char* name;
  // True when `target` is this backend's (by its scheme) and well-formed enough to open.
  bool (*accepts)(std::string_view target);
  // Open a connection, waiting at most params.loginTimeout seconds. On failure reports
  // through the sink (VTE_CONNECT, VTE_LOGIN, ...) and returns null.
  std::unique_ptr<Connection> (*open)(const OpenParams& params, Sink& sink);
};

extern const BackendOps kSqliteBackend;
extern const BackendOps kPgBackend;

// ---- The backend registry -----------------------------------------------------------

// One backend of the registry: its operations and the forms of target it accepts, as
// messages name them ("sqlite:PATH, sqlite::memory:").
struct BackendEntry {
  const BackendOps* ops;
  const char* targetForms;
};

// The backends this build holds, one line each (backend_registry.cpp), in the order a
// target is matched against them. vtopen and the servers-file check both consult the
// registry in force (LibraryOps::backends, library_ops.h), which tests may replace.
std::span<const BackendEntry> builtBackends();

// The backend of the registry in force that accepts `target`, or null.
const BackendOps* backendFor(std::string_view target);

// The target forms of the registry in force, for a message: "A, B, or C" ("A" alone,
// "A, or B" for two).
std::string targetFormsText();

}  // namespace vtlib
