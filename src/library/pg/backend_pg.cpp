// backend_pg.cpp: the PostgreSQL backend of the client library (kPgBackend). The
// statements of a batch are sent one after another with libpq's asynchronous API in
// single-row mode, the next once the previous has ended (failed or not); results, COPY data lines,
// notices and notifications are moved into bounded queues without blocking and handed to
// the vt front as Step events and sink reports. A COPY ... FROM STDIN gets the data lines
// the batch holds for it. Never blocks the caller; memory stays flat for any result size.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

#include "backend.h"
#include "backend_kit.h"
#include "pg/pg_cancel.h"
#include "pg/pg_connect.h"
#include "pg/pg_copy.h"
#include "pg/pg_messages.h"
#include "pg/pg_types.h"
#include "platform.h"

namespace vtlib {

namespace {

constexpr int kMaxQueuedRows = 1024;  // rows and COPY data lines held in the queue at most
constexpr std::size_t kMaxQueuedNotices = 1024;  // notices held at most
constexpr int kCancelDeliveryMs = 2000;          // wait for a cancel to land before a new send
// A cancelled batch that has not ended this long after the cancel belongs to a server that
// does not answer (a stalled or stopped backend): the connection is given up.
constexpr int kCancelGraceMs = 10000;
constexpr const char* kNoAnswerText = "the server did not answer the cancel within 10 seconds";
constexpr int kServerErrorLevel = 16;
constexpr const char* kLostText = "the connection to the server was lost";
constexpr const char* kCopyUnendedText =
    "The batch ends before the line \\. that ends the data of COPY FROM STDIN; the statement "
    "was not run.";
constexpr const char* kCopyNoDataText = "the batch holds no data for this COPY FROM STDIN";
constexpr unsigned int kNumericOid = 1700;  // the server's numeric type

struct PgResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultCloser>;

struct PgFreer {
  void operator()(char* p) const { PQfreemem(p); }
};
using PgMemPtr = std::unique_ptr<char, PgFreer>;

// What the rare entries of the queue carry.
struct PgReport {
  Message msg;        // kRefused: the statement's failure, the library's own
  std::string text;   // kLost, kSendFailed: libpq's text (no secrets in it)
  Notification note;  // kNotify
};

// A report holding one of its three parts. Built member by member: brace-initialising the
// aggregate with empty parts makes some optimisers warn of an uninitialised string.
PgReport pgTextReport(std::string text) {
  PgReport report;
  report.text = std::move(text);
  return report;
}

PgReport pgMessageReport(const Message& msg) {
  PgReport report;
  report.msg = msg;
  return report;
}

PgReport pgNoteReport(Notification note) {
  PgReport report;
  report.note = std::move(note);
  return report;
}

// One entry of the queue between libpq and the front, in the order the server sent them.
// Kept small: a queue of rows makes one for every row.
struct PgItem {
  enum Kind { kResult, kCopyLine, kNotify, kRefused, kEnd, kLost, kSendFailed } kind;
  PgResultPtr res = nullptr;  // kResult
  PgMemPtr line = nullptr;    // kCopyLine: one data line, `lineLen` bytes
  int lineLen = 0;
  bool row = false;                       // a row or a COPY line: counts in queuedRows_
  std::unique_ptr<PgReport> report = {};  // kNotify, kRefused, kLost, kSendFailed
};

// An entry of `kind` carrying `report`.
PgItem pgReportItem(PgItem::Kind kind, PgReport report) {
  PgItem item{kind};
  item.report = std::make_unique<PgReport>(std::move(report));
  return item;
}

// A notice, kept apart from the queue: it goes to the sink as soon as the events that
// came before it have been taken (or while a result is still being read ahead).
struct PgNotice {
  Message msg;
  std::uint64_t after;  // the count of queue entries that came before it
};

// A server message from an error or notice result: number from the SQLSTATE, level by
// severity, the primary text, and DETAIL, HINT and (for an error) CONTEXT as notes of
// their own; the CONTEXT of a notice or warning would only repeat, for each RAISE of a
// function, where it was raised. A position in a query the server made itself comes with
// that query; `utf8` tells how the server counts its characters.
Message pgMessageOf(const PGresult* r, int fallbackLevel, bool utf8) {
  Message m;
  m.number = pgMessageNumber(PQresultErrorField(r, PG_DIAG_SQLSTATE));
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (sev == nullptr) sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
  m.level = static_cast<std::int16_t>(pgMessageLevel(sev, fallbackLevel));
  m.state = 1;
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  m.text = primary != nullptr ? primary : pgOneLine(PQresultErrorMessage(r));
  static constexpr struct {
    int field;
    const char* label;
  } kNotes[] = {{PG_DIAG_MESSAGE_DETAIL, "DETAIL: "},
                {PG_DIAG_MESSAGE_HINT, "HINT: "},
                {PG_DIAG_CONTEXT, "CONTEXT: "}};
  for (const auto& note : kNotes) {
    if (note.field == PG_DIAG_CONTEXT && m.level < kFailureLevel) continue;
    if (const char* value = PQresultErrorField(r, note.field))
      m.notes.push_back(std::string(note.label) + value);
  }
  if (const char* query = PQresultErrorField(r, PG_DIAG_INTERNAL_QUERY)) {
    m.position = pgBytePosition(query, PQresultErrorField(r, PG_DIAG_INTERNAL_POSITION), utf8);
    if (m.position >= 0) m.internalQuery = query;
  }
  return m;
}

// Is this error result the server's goodbye (FATAL or PANIC: it closes the connection)?
bool pgEndsSession(const PGresult* r) {
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  return sev != nullptr && (std::strcmp(sev, "FATAL") == 0 || std::strcmp(sev, "PANIC") == 0);
}

// The bytes the values of the one-row result `r` take, as the server sent them.
std::size_t pgRowBytes(const PGresult* r) {
  std::size_t bytes = 0;
  for (int i = 0, n = PQnfields(r); i < n; ++i)
    bytes += static_cast<std::size_t>(PQgetlength(r, 0, i));
  return bytes;
}

class PgConnection final : public Connection {
 public:
  // Requires: `group` holds the connection's socket and `signal`'s descriptor.
  PgConnection(PgConnPtr conn, platform::ReadySignal signal, platform::ReadyGroup group)
      : conn_(std::move(conn)),
        canceller_(conn_.get()),
        signal_(std::move(signal)),
        group_(std::move(group)) {
    PQsetNoticeReceiver(conn_.get(), &PgConnection::pgNoticeReceiver, this);
  }
  ~PgConnection() override { conn_.reset(); }  // the connection ends before its descriptors

  Dialect dialect() const override { return Dialect::kPostgres; }
  bool send(Batch batch, Sink& sink) override;
  bool ready() override;
  void deliverMessages(Sink& sink) override;
  int readyFd() const override { return group_.fd(); }
  void cancel() override;
  bool dead() const override { return dead_; }
  bool runningReturnsRows() const override;
  bool backslashStrings() const override;

  Step step(Sink& sink) override;
  int statementIndex() const override { return curIndex_; }
  const std::vector<ColumnDesc>& columns() const override { return columns_; }
  const vtrowinfor* cells() const override { return cells_.data(); }
  Outcome outcome() const override { return outcome_; }
  std::string_view copyData() const override {
    return {copyLine_.get(), static_cast<std::size_t>(copyLineLen_)};
  }

 private:
  static void pgNoticeReceiver(void* self, const PGresult* r) {
    static_cast<PgConnection*>(self)->pgOnNotice(r);
  }
  void pgOnNotice(const PGresult* r);
  void pgPump();
  void pgFill();
  bool pgFeed();
  bool pgTextEnded();
  void pgTakeResult(PgResultPtr r);
  void pgStartCopyIn();
  bool pgWriteCopyIn();
  bool pgReadCopyOut();
  void pgQueue(PgItem item);
  bool pgRefuseUnended(std::size_t index);
  bool pgNoticeDue() const;
  void pgDeliverNotices(Sink& sink);
  void pgBreak();
  void pgAwaitDropped();
  bool pgStartSend(const std::string& text, std::string& error);
  void pgRecutIfRulesChanged();
  void pgSendNext();
  bool pgNeedMore() const;
  bool pgReadAheadComplete() const;
  bool pgDeliverable() const;
  bool pgReadingAhead() const;
  bool pgUtf8() const;
  void pgSignal();
  void pgWatchWrites(bool on);
  Step pgStepResult(Sink& sink, bool& again);
  Step pgStartRows(const PGresult* r, bool fromQueue);
  Step pgStepRow(const PGresult* r);
  Step pgStepRowsEnd(const PGresult* r);
  Step pgStepCommand(const PGresult* r);
  Step pgStepError(Sink& sink, const PGresult* r);
  Step pgStatementEnd(Outcome outcome);
  void pgReportLoss(Sink& sink, const std::string& detail);
  void pgDescribe(const PGresult* r, bool fromQueue);
  template <typename F>
  void pgEachReadAheadRow(F&& visit) const;
  void pgMoneyFromReadAhead(std::vector<LengthRule>& rules);
  void pgSizeFromReadAhead(ColumnSizer& sizer);
  void pgFillCells(const PGresult* r);
  void pgReportConversions(Sink& sink);
  void pgPopFront();

  PgConnPtr conn_;
  PgCanceller canceller_;
  platform::ReadySignal signal_;  // raised while the queue holds an event for step()
  platform::ReadyGroup group_;    // the readiness descriptor: the socket and signal_
  bool signalled_ = false;        // signal_ is raised
  bool watchingWrites_ = false;   // group_ also wakes when the socket takes more output
  std::deque<PgItem> queue_;
  int queuedRows_ = 0;                  // PGRES_SINGLE_TUPLE results and COPY lines in queue_
  std::uint64_t queuedCount_ = 0;       // entries put into queue_ for this batch
  std::uint64_t takenCount_ = 0;        // entries taken from queue_ for this batch
  std::deque<PgNotice> notices_;        // notices not yet given to the sink, oldest first
  bool batchOpen_ = false;              // a batch was sent and kBatchEnd not yet returned
  bool inFlight_ = false;               // libpq still owes results of the last text sent
  bool discarding_ = false;             // the results in flight belong to a dropped batch
  bool flushPending_ = false;           // part of the text is still to be written
  bool copyOut_ = false;                // a COPY TO STDOUT is being read
  PgCopyIn copyIn_;                     // the COPY FROM STDIN being fed, if any
  std::vector<CopyInData> copyInData_;  // the data of the batch's COPY FROM STDIN statements
  PgMemPtr copyLine_;                   // after kCopyData: the line copyData() shows
  int copyLineLen_ = 0;
  std::vector<Notification> notes_;  // scratch for the notifications libpq hands over
  bool haveQueuedSend_ = false;      // the batch in statements_ goes out once the dropped one ended
  // Each statement is sent on its own, so that it commits on its own (several statements
  // in one query text form one implicit transaction: a later failure would undo earlier
  // statements whose counts were already printed) and its results arrive as it ends.
  std::vector<std::string> statements_;  // the batch sent last
  std::size_t nextToSend_ = 0;           // index in statements_ of the next one to send
  // A statement may switch standard_conforming_strings: those not sent yet are cut again
  // with the value in force before each goes out.
  bool cutBackslash_ = false;    // the string rule statements_[nextToSend_...] were cut with
  BatchRecut* recut_ = nullptr;  // the front's cut of the batch sent last, or null
  bool broken_ = false;          // libpq found the connection broken; results may remain
  std::string brokenText_;       // libpq's text of the break
  bool gaveUp_ = false;          // we closed the connection: no answer to a cancel
  std::chrono::steady_clock::time_point droppedAt_;  // when the batch in flight was dropped
  bool lost_ = false;       // the connection is gone and every result read out
  bool dead_ = false;       // the loss has been reported
  int statementCount_ = 0;  // statements of this batch that have ended
  int curIndex_ = 0;
  int lastIndex_ = 0;
  bool inRows_ = false;  // kColumns returned for the running statement
  std::vector<ColumnDesc> columns_;
  std::vector<int> codes_;
  std::vector<vtrowinfor> cells_;
  std::vector<std::string> cellBytes_;
  std::vector<std::int64_t> failures_;  // per column: values of the running statement that
                                        // could not be converted (delivered as NULL)
  std::string scratch_;
  Outcome outcome_;
};

void PgConnection::pgOnNotice(const PGresult* r) {
  if (discarding_) return;
  notices_.push_back(PgNotice{pgMessageOf(r, 0, pgUtf8()), queuedCount_});
}

void PgConnection::pgQueue(PgItem item) {
  if (item.row) ++queuedRows_;
  queue_.push_back(std::move(item));
  ++queuedCount_;
}

void PgConnection::pgPopFront() {
  if (queue_.front().row) --queuedRows_;
  queue_.pop_front();
  ++takenCount_;
}

// Is the result at the head of the queue still being read ahead (its columns not yet
// returned)? Its rows then wait, and the notices behind them need not.
bool PgConnection::pgReadingAhead() const {
  if (inRows_ || queue_.empty()) return false;
  const PgItem& it = queue_.front();
  return it.kind == PgItem::kResult && it.row;
}

// May the oldest notice go to the sink now? Looks at the heads of the queues only.
bool PgConnection::pgNoticeDue() const {
  if (notices_.empty()) return false;
  return notices_.front().after <= takenCount_ || pgReadingAhead();
}

void PgConnection::pgDeliverNotices(Sink& sink) {
  while (pgNoticeDue()) {
    const Message msg = std::move(notices_.front().msg);
    notices_.pop_front();
    sink.message(msg);
  }
}

// The connection broke. libpq still holds what arrived before the break; the pump reads
// it out (PQgetResult no longer waits) and then marks the place of the loss.
void PgConnection::pgBreak() {
  if (broken_) return;
  broken_ = true;
  brokenText_ = gaveUp_ ? kNoAnswerText : pgOneLine(PQerrorMessage(conn_.get()));
  copyOut_ = false;
  copyIn_.reset();
  flushPending_ = false;
}

// Queue the data lines of a COPY TO STDOUT (drop them for a dropped batch) until the
// queue is full. Returns false while more input is needed or the queue is full; true once
// the data have ended (the command's result follows) or the connection broke.
bool PgConnection::pgReadCopyOut() {
  PGconn* c = conn_.get();
  bool consumed = false;
  for (;;) {
    if (!discarding_ && queuedRows_ >= kMaxQueuedRows) return false;
    char* buf = nullptr;
    const int n = PQgetCopyData(c, &buf, 1);
    PgMemPtr line(buf);
    if (n > 0) {
      if (discarding_) continue;
      PgItem item{PgItem::kCopyLine};
      item.line = std::move(line);
      item.lineLen = n;
      item.row = true;
      pgQueue(std::move(item));
      continue;
    }
    if (n == 0) {
      if (consumed) return false;
      if (!PQconsumeInput(c)) {
        pgBreak();
        return true;
      }
      consumed = true;
      continue;
    }
    copyOut_ = false;  // -1: done, -2: failed; the command's result follows either way
    return true;
  }
}

// The server waits for the data of a COPY FROM STDIN: those the batch holds for the
// statement in flight, or (none there, or a dropped batch) an end that fails it.
void PgConnection::pgStartCopyIn() {
  const std::size_t index = nextToSend_ - 1;
  for (CopyInData& copy : copyInData_) {
    if (discarding_ || copy.statement != index || !copy.complete) continue;
    copyIn_.start(std::move(copy.data), "");
    return;
  }
  copyIn_.start("", kCopyNoDataText);
}

// Feed the COPY FROM STDIN in flight. Returns false while part of it is still to be
// written (the readiness descriptor then also wakes when the socket takes more).
bool PgConnection::pgWriteCopyIn() {
  const PgCopyIn::Progress p = copyIn_.push(conn_.get(), discarding_);
  flushPending_ = p == PgCopyIn::Progress::kWait;
  if (p == PgCopyIn::Progress::kBroken) pgBreak();
  return p != PgCopyIn::Progress::kWait;
}

// Feed libpq from the socket without blocking: write what is left of the text, read past
// a COPY TO STDOUT, take in what has arrived. True when PQgetResult will not block (a
// result is complete, or the connection broke); false while more input is needed.
bool PgConnection::pgFeed() {
  if (broken_) return true;
  PGconn* c = conn_.get();
  if (flushPending_) {
    int f = PQflush(c);
    if (f < 0) {
      pgBreak();
      return true;
    }
    flushPending_ = f == 1;
  }
  if (copyIn_.active() && !pgWriteCopyIn()) return false;
  if (copyOut_ && !pgReadCopyOut()) return false;
  if (broken_ || !PQisBusy(c)) return true;
  if (!PQconsumeInput(c)) {
    pgBreak();
    return true;
  }
  return !PQisBusy(c);
}

// The text in flight has given its last result. The loss is queued when the connection
// is gone (returns false: nothing more will come); otherwise the notifications that came
// meanwhile are queued (they follow the statement's end), then the next statement of the
// batch goes out, or the batch's end is queued and a send queued behind a dropped batch
// goes out. A dropped batch leaves its notifications with libpq, for the next statement.
// Returns true when the pump goes on.
bool PgConnection::pgTextEnded() {
  inFlight_ = false;
  if (broken_ || PQstatus(conn_.get()) == CONNECTION_BAD) {
    lost_ = true;
    discarding_ = haveQueuedSend_ = false;
    pgQueue(pgReportItem(PgItem::kLost, pgTextReport(brokenText_)));
    return false;
  }
  if (!discarding_) {
    notes_.clear();
    pgTakeNotifications(conn_.get(), notes_);
    for (Notification& n : notes_)
      pgQueue(pgReportItem(PgItem::kNotify, pgNoteReport(std::move(n))));
  }
  if (!discarding_ && nextToSend_ < statements_.size()) {
    pgSendNext();
    return true;
  }
  if (!discarding_) pgQueue({PgItem::kEnd});
  discarding_ = false;
  if (haveQueuedSend_) {
    haveQueuedSend_ = false;
    pgSendNext();
  }
  return true;
}

// Take one result of the text in flight: a COPY FROM STDIN gets its data, a COPY TO
// STDOUT's lines are read next, a result of a dropped batch is thrown away, and any other
// result queued.
void PgConnection::pgTakeResult(PgResultPtr r) {
  const ExecStatusType st = PQresultStatus(r.get());
  if (st == PGRES_COPY_IN && !broken_) {
    pgStartCopyIn();
    return;
  }
  if ((st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) && !broken_) {
    copyOut_ = true;
    return;
  }
  if (discarding_) return;
  PgItem item{PgItem::kResult};
  item.res = std::move(r);
  item.row = st == PGRES_SINGLE_TUPLE;
  pgQueue(std::move(item));
}

// Move what the server has sent into the queue, without blocking, until the queue holds
// kMaxQueuedRows rows (or kMaxQueuedNotices notices), and set the readiness signal.
void PgConnection::pgPump() {
  pgFill();
  pgSignal();
}

// The pump without the signal, for the callers that set it once they are done. Results
// of a dropped batch are thrown away, and once they have ended a queued send goes out.
void PgConnection::pgFill() {
  while (inFlight_) {
    if (!discarding_ && (queuedRows_ >= kMaxQueuedRows || notices_.size() >= kMaxQueuedNotices))
      break;
    if (!pgFeed()) break;
    PGresult* r = PQgetResult(conn_.get());
    if (r == nullptr) {
      if (!pgTextEnded()) break;
      continue;
    }
    pgTakeResult(PgResultPtr(r));
  }
}

// A COPY FROM STDIN whose data the batch does not end is not sent: it fails with the
// library's message, and the batch ends with it. Returns true when statement `index` is
// such a statement (its failure and the batch's end are then queued).
bool PgConnection::pgRefuseUnended(std::size_t index) {
  for (const CopyInData& copy : copyInData_) {
    if (copy.statement != index || copy.complete) continue;
    const Message msg{kMsgCopyDataUnended, 1, kServerErrorLevel, kCopyUnendedText};
    pgQueue(pgReportItem(PgItem::kRefused, pgMessageReport(msg)));
    pgQueue({PgItem::kEnd});
    nextToSend_ = statements_.size();
    return true;
  }
  return false;
}

bool PgConnection::backslashStrings() const {
  const char* value = PQparameterStatus(conn_.get(), "standard_conforming_strings");
  return value != nullptr && std::strcmp(value, "off") == 0;
}

// The statements not sent yet were cut with the string rule in force when the batch was
// cut; when the server's standard_conforming_strings has changed since (a statement of
// the batch, or of the batch dropped before it, set it), they are cut again.
void PgConnection::pgRecutIfRulesChanged() {
  const bool now = backslashStrings();
  if (now == cutBackslash_) return;
  cutBackslash_ = now;
  if (recut_ == nullptr || nextToSend_ >= statements_.size()) return;
  recut_->recut(statements_, copyInData_, nextToSend_, now);
  lastIndex_ = statements_.empty() ? 0 : static_cast<int>(statements_.size()) - 1;
}

// Send the next statement of the batch, cut with the string rule now in force; a failure
// to send ends the batch in the queue (as does a batch whose rest, cut again, is empty).
void PgConnection::pgSendNext() {
  try {
    pgRecutIfRulesChanged();
  } catch (const std::bad_alloc&) {
    nextToSend_ = statements_.size();
    pgQueue(pgReportItem(PgItem::kSendFailed, pgTextReport("out of memory cutting the batch")));
    return;
  }
  if (nextToSend_ >= statements_.size()) {
    pgQueue({PgItem::kEnd});
    return;
  }
  if (pgRefuseUnended(nextToSend_)) return;
  std::string error;
  if (pgStartSend(statements_[nextToSend_++], error)) return;
  pgQueue(pgReportItem(PgItem::kSendFailed, pgTextReport(error)));
}

// Send `text` as one query in single-row mode. False with `error` set on failure.
bool PgConnection::pgStartSend(const std::string& text, std::string& error) {
  PGconn* c = conn_.get();
  // A cancel still on its way must not hit the statement sent now.
  canceller_.waitDelivered(kCancelDeliveryMs);
  if (!PQsendQuery(c, text.c_str())) {
    error = pgOneLine(PQerrorMessage(c));
    if (PQstatus(c) == CONNECTION_BAD) lost_ = true;
    return false;
  }
  PQsetSingleRowMode(c);
  inFlight_ = true;
  int f = PQflush(c);
  if (f < 0) {
    pgBreak();
    return true;  // the loss is reported from the queue
  }
  flushPending_ = f == 1;
  return true;
}

bool PgConnection::send(Batch batch, Sink& sink) {
  if (lost_ || dead_) {
    pgReportLoss(sink, "");
    return false;
  }
  const bool empty = batch.statements.empty();
  const int last = batch.statements.empty() ? 0 : static_cast<int>(batch.statements.size()) - 1;
  statements_ = std::move(batch.statements);
  copyInData_ = std::move(batch.copyIn);
  cutBackslash_ = batch.backslashStrings;
  recut_ = batch.recut;
  nextToSend_ = 0;
  queue_.clear();
  queuedRows_ = 0;
  queuedCount_ = takenCount_ = 0;
  notices_.clear();
  inRows_ = false;
  statementCount_ = curIndex_ = 0;
  lastIndex_ = last;
  outcome_ = Outcome{};
  batchOpen_ = true;
  if (empty) {
    pgQueue({PgItem::kEnd});
    pgSignal();
    return true;
  }
  if (inFlight_) {  // the previous batch is still winding down: drop it, then send
    if (!discarding_) droppedAt_ = std::chrono::steady_clock::now();
    discarding_ = true;
    haveQueuedSend_ = true;
    pgPump();
    pgAwaitDropped();
    return true;
  }
  if (pgRefuseUnended(0)) {
    pgSignal();
    return true;
  }
  std::string error;
  if (!pgStartSend(statements_[nextToSend_++], error)) {
    batchOpen_ = false;
    if (lost_)
      pgReportLoss(sink, error);
    else
      sink.error(VTEXCOMM, VTE_IO, -1, ("cannot send the batch: " + error).c_str(), "");
    pgSignal();
    return false;
  }
  pgPump();
  return true;
}

// Waits for the dropped batch in flight to end, so that the batch queued behind it goes
// out. When it has not ended kCancelGraceMs after it was dropped, the server is taken to
// be gone: the socket is shut down, libpq finds the connection broken, and the queued
// batch gets the loss instead of waiting behind a server that never answers.
void PgConnection::pgAwaitDropped() {
  const auto deadline = droppedAt_ + std::chrono::milliseconds(kCancelGraceMs);
  while (inFlight_ && discarding_ && !broken_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      gaveUp_ = true;
      platform::shutdownSocket(PQsocket(conn_.get()));
      pgPump();
      break;
    }
    platform::waitForDescriptor(PQsocket(conn_.get()),
                                static_cast<int>(std::min<long long>(left.count(), 200)));
    pgPump();
  }
  pgSignal();
}

void PgConnection::cancel() {
  if (inFlight_) {
    if (!discarding_) droppedAt_ = std::chrono::steady_clock::now();
    canceller_.request();
    discarding_ = true;
  }
  haveQueuedSend_ = false;
  nextToSend_ = statements_.size();
  queue_.clear();
  queuedRows_ = 0;
  notices_.clear();
  inRows_ = false;
  batchOpen_ = false;
  pgSignal();
}

// Has the read-ahead of the result set at the head of the queue finished? It has at the
// set's end, and once the rows read ahead fill the read-ahead limit (rows or bytes).
bool PgConnection::pgReadAheadComplete() const {
  ReadAheadLimit limit;
  for (const PgItem& it : queue_) {
    if (it.kind != PgItem::kResult || PQresultStatus(it.res.get()) != PGRES_SINGLE_TUPLE)
      return true;
    limit.addRow(pgRowBytes(it.res.get()));
    if (limit.full()) return true;
  }
  return !inFlight_;
}

// Would step() return an event or give a notice now (rather than kPending)? Looks at
// the heads of the queues, and at the rows read ahead while a result is not described.
bool PgConnection::pgDeliverable() const {
  if (!batchOpen_ || pgNoticeDue()) return true;
  if (queue_.empty()) return false;
  return !pgReadingAhead() || pgReadAheadComplete();
}

bool PgConnection::pgNeedMore() const { return !pgDeliverable(); }

// Keep signal_ raised exactly while step() has an event to give.
void PgConnection::pgSignal() {
  pgWatchWrites(flushPending_ && !broken_);
  bool want = pgDeliverable();
  if (want == signalled_) return;
  if (want)
    signal_.raise();
  else
    signal_.clear();
  signalled_ = want;
}

bool PgConnection::runningReturnsRows() const {
  if (statements_.empty()) return false;
  // The statement running now follows those whose ends are in the queue.
  int index = statementCount_;
  bool rowsSeen = false;
  for (const PgItem& it : queue_) {
    if (it.kind != PgItem::kResult) continue;
    rowsSeen = PQresultStatus(it.res.get()) == PGRES_SINGLE_TUPLE;
    if (!rowsSeen) ++index;
  }
  if (rowsSeen) return true;
  if (index > lastIndex_) return false;
  return statementKind(statements_[static_cast<std::size_t>(index)], Dialect::kPostgres)
      .returnsRows;
}

// While part of the text is still to be written, the readiness descriptor also wakes
// when the socket can take more of it, so the rest goes out without a polling delay.
void PgConnection::pgWatchWrites(bool on) {
  if (on == watchingWrites_) return;
  if (group_.watchWrites(PQsocket(conn_.get()), on)) watchingWrites_ = on;
}

bool PgConnection::ready() {
  if (pgNeedMore()) pgPump();
  return pgDeliverable();
}

void PgConnection::deliverMessages(Sink& sink) {
  if (!batchOpen_) return;
  if (pgNeedMore()) pgFill();
  pgDeliverNotices(sink);
  pgSignal();
}

void PgConnection::pgReportLoss(Sink& sink, const std::string& detail) {
  lost_ = true;
  if (dead_) return;
  dead_ = true;
  std::string text = kLostText;
  if (!detail.empty()) text += ": " + detail;
  sink.error(VTEXCOMM, VTE_DEAD, -1, text.c_str(), "");
}

Step PgConnection::pgStatementEnd(Outcome outcome) {
  outcome_ = outcome;
  inRows_ = false;
  curIndex_ = std::min(statementCount_, lastIndex_);
  ++statementCount_;
  return Step::kStatementEnd;
}

// Describe the result set `r` starts; with `fromQueue`, size the columns that need it
// from the rows read ahead in the queue.
void PgConnection::pgDescribe(const PGresult* r, bool fromQueue) {
  const int n = PQnfields(r);
  columns_.assign(static_cast<std::size_t>(n), ColumnDesc{});
  codes_.assign(static_cast<std::size_t>(n), VTVARCHAR);
  std::vector<LengthRule> rules(static_cast<std::size_t>(n), LengthRule::kFixed);
  for (int i = 0; i < n; ++i) {
    PgColumnKind kind = pgColumnKind(PQftype(r, i), PQfmod(r, i));
    columns_[i].name = PQfname(r, i);
    columns_[i].type = static_cast<std::uint8_t>(kind.code);
    columns_[i].length = kind.length;
    codes_[i] = kind.code;
    if (kind.sizedFromValues) rules[i] = LengthRule::kLongest;
  }
  if (fromQueue) pgMoneyFromReadAhead(rules);
  ColumnSizer sizer(std::move(rules));
  if (fromQueue) pgSizeFromReadAhead(sizer);
  sizer.apply(columns_);
  cells_.assign(static_cast<std::size_t>(n), vtrowinfor{0, nullptr});
  cellBytes_.resize(static_cast<std::size_t>(n));
  failures_.assign(static_cast<std::size_t>(n), 0);
}

// Call `visit` with each row read ahead at the head of the queue (the rows
// pgReadAheadComplete counts), in order.
template <typename F>
void PgConnection::pgEachReadAheadRow(F&& visit) const {
  ReadAheadLimit limit;
  for (const PgItem& it : queue_) {
    if (limit.full()) break;
    const PGresult* row = it.res.get();
    if (it.kind != PgItem::kResult || PQresultStatus(row) != PGRES_SINGLE_TUPLE) break;
    limit.addRow(pgRowBytes(row));
    visit(row);
  }
}

// The server's money holds cents in 64 bits, the library's money form ten-thousandths: a
// money column some of whose read-ahead values do not fit that form is shown as numeric
// text instead, sized from its values, so that no value read ahead is lost.
void PgConnection::pgMoneyFromReadAhead(std::vector<LengthRule>& rules) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (codes_[i] != VTMONEY) continue;
    const int field = static_cast<int>(i);
    bool fits = true;
    pgEachReadAheadRow([&](const PGresult* row) {
      std::int64_t units = 0;
      if (fits && !PQgetisnull(row, 0, field))
        fits = pgParseMoney(PQgetvalue(row, 0, field), PQgetlength(row, 0, field), units);
    });
    if (fits) continue;
    const PgColumnKind numeric = pgColumnKind(kNumericOid, -1);
    codes_[i] = kPgMoneyAsNumeric;
    columns_[i].type = static_cast<std::uint8_t>(numeric.code);
    columns_[i].length = numeric.length;
    rules[i] = LengthRule::kLongest;
  }
}

// Give `sizer` the values of the rows read ahead, each in its binary form, and their NULLs;
// values that cannot be converted count for nothing.
void PgConnection::pgSizeFromReadAhead(ColumnSizer& sizer) {
  pgEachReadAheadRow([&](const PGresult* row) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const int field = static_cast<int>(i);
      if (!sizer.needsValues(i)) continue;
      if (PQgetisnull(row, 0, field))
        sizer.addNull(i);
      else if (pgCellValue(codes_[i], PQgetvalue(row, 0, field), PQgetlength(row, 0, field),
                           scratch_))
        sizer.addValue(i, columns_[i].type, reinterpret_cast<const unsigned char*>(scratch_.data()),
                       static_cast<std::int32_t>(scratch_.size()));
    }
  });
}

// After a statement's end: one message 10100 for each column of its result some of whose
// values could not be converted, with their count.
void PgConnection::pgReportConversions(Sink& sink) {
  for (std::size_t i = 0; i < failures_.size(); ++i) {
    if (failures_[i] == 0) continue;
    sink.message(
        conversionCountMessage(columns_[i].name, typeName(columns_[i].type), failures_[i]));
    failures_[i] = 0;
  }
}

// Fill cells_ from the one-row result `r`. A value that cannot be converted arrives as
// NULL and is counted; the statement's end reports the count (pgReportConversions).
void PgConnection::pgFillCells(const PGresult* r) {
  const int n = std::min(PQnfields(r), static_cast<int>(cells_.size()));
  for (int i = 0; i < n; ++i) {
    vtrowinfor& cell = cells_[i];
    cell = vtrowinfor{0, nullptr};
    if (PQgetisnull(r, 0, i)) continue;
    std::string& bytes = cellBytes_[i];
    if (!pgCellValue(codes_[i], PQgetvalue(r, 0, i), PQgetlength(r, 0, i), bytes)) {
      ++failures_[static_cast<std::size_t>(i)];
      continue;
    }
    cell.vtdatalen = static_cast<std::int32_t>(bytes.size());
    cell.vtdataptr = reinterpret_cast<unsigned char*>(bytes.data());
  }
}

// kColumns for the result set `r` starts (described from the rows read ahead with
// `fromQueue`): the statement's rows follow.
Step PgConnection::pgStartRows(const PGresult* r, bool fromQueue) {
  pgDescribe(r, fromQueue);
  inRows_ = true;
  curIndex_ = std::min(statementCount_, lastIndex_);
  return Step::kColumns;
}

// The event of a one-row result at the head of the queue: the result set's columns once
// its read-ahead is complete, then each row.
Step PgConnection::pgStepRow(const PGresult* r) {
  if (!inRows_) {
    if (!pgReadAheadComplete()) return Step::kPending;
    return pgStartRows(r, true);
  }
  pgFillCells(r);
  pgPopFront();
  return Step::kRow;
}

// The end of a result set: a set without rows is described first and ends next time.
Step PgConnection::pgStepRowsEnd(const PGresult* r) {
  if (!inRows_) return pgStartRows(r, false);
  pgPopFront();
  return pgStatementEnd(Outcome{true, false, 0});
}

// A statement without rows has ended; its count of rows changed, when it has one.
Step PgConnection::pgStepCommand(const PGresult* r) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(r));
  Outcome o{true, tuples[0] != '\0', 0};
  if (o.hasCount) o.count = static_cast<std::int32_t>(std::strtoll(tuples, nullptr, 10));
  pgPopFront();
  return pgStatementEnd(o);
}

// Does the server count characters as UTF-8 code points (rather than bytes)?
bool PgConnection::pgUtf8() const {
  const char* encoding = PQparameterStatus(conn_.get(), "client_encoding");
  return encoding != nullptr &&
         (std::strcmp(encoding, "UTF8") == 0 || std::strcmp(encoding, "UNICODE") == 0);
}

// A statement has failed: the server's message, with the position it names in the
// statement, or the library's error when the server sent none (then the connection may
// be lost).
Step PgConnection::pgStepError(Sink& sink, const PGresult* r) {
  if (PQresultErrorField(r, PG_DIAG_SQLSTATE) != nullptr) {
    const bool utf8 = pgUtf8();
    Message m = pgMessageOf(r, kServerErrorLevel, utf8);
    const int index = std::min(statementCount_, lastIndex_);
    if (m.position < 0 && static_cast<std::size_t>(index) < statements_.size()) {
      m.position = pgBytePosition(statements_[static_cast<std::size_t>(index)],
                                  PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION), utf8);
      if (m.position >= 0) m.statement = index;
    }
    sink.message(m);
    if (pgEndsSession(r)) pgReportLoss(sink, "");
  } else if (broken_ || PQstatus(conn_.get()) == CONNECTION_BAD) {
    pgReportLoss(sink, pgOneLine(PQresultErrorMessage(r)));
  } else {
    sink.error(VTEXCOMM, VTE_IO, -1, pgOneLine(PQresultErrorMessage(r)).c_str(), "");
  }
  pgPopFront();
  return pgStatementEnd(Outcome{false, false, 0});
}

// The event of the result at the head of the queue. `again` is set when the result gave
// no event (it was skipped) and the caller should look at the next one.
Step PgConnection::pgStepResult(Sink& sink, bool& again) {
  again = false;
  const PGresult* r = queue_.front().res.get();
  switch (PQresultStatus(r)) {
    case PGRES_SINGLE_TUPLE:
      return pgStepRow(r);
    case PGRES_TUPLES_OK:
      return pgStepRowsEnd(r);
    case PGRES_COMMAND_OK:
      return pgStepCommand(r);
    case PGRES_FATAL_ERROR:
    case PGRES_NONFATAL_ERROR:
    case PGRES_BAD_RESPONSE:
      return pgStepError(sink, r);
    case PGRES_EMPTY_QUERY:
    case PGRES_COPY_OUT:
    case PGRES_COPY_IN:
    case PGRES_COPY_BOTH:
    case PGRES_PIPELINE_SYNC:
    case PGRES_PIPELINE_ABORTED:
      break;
  }
  pgPopFront();
  again = true;
  return Step::kPending;
}

Step PgConnection::step(Sink& sink) {
  Step result = Step::kPending;
  for (;;) {
    if (!batchOpen_) {
      result = Step::kBatchEnd;
      break;
    }
    if (dead_) {
      batchOpen_ = false;
      result = inRows_ ? pgStatementEnd(Outcome{false, false, 0}) : Step::kBatchEnd;
      break;
    }
    if (pgNeedMore()) pgFill();
    pgDeliverNotices(sink);
    if (queue_.empty()) break;
    PgItem& it = queue_.front();
    bool again = false;
    switch (it.kind) {
      case PgItem::kCopyLine:
        copyLine_ = std::move(it.line);
        copyLineLen_ = it.lineLen;
        pgPopFront();
        curIndex_ = std::min(statementCount_, lastIndex_);
        result = Step::kCopyData;
        break;
      case PgItem::kNotify: {
        const Notification note = std::move(it.report->note);
        pgPopFront();
        sink.notification(note);
        continue;
      }
      case PgItem::kRefused: {
        const Message msg = std::move(it.report->msg);
        pgPopFront();
        sink.message(msg);
        result = pgStatementEnd(Outcome{false, false, 0});
        break;
      }
      case PgItem::kEnd:
        pgPopFront();
        batchOpen_ = false;
        result = Step::kBatchEnd;
        break;
      case PgItem::kLost: {  // the running statement fails; kBatchEnd follows
        std::string text = std::move(it.report->text);
        pgPopFront();
        pgReportLoss(sink, text);
        result = pgStatementEnd(Outcome{false, false, 0});
        batchOpen_ = false;
        break;
      }
      case PgItem::kSendFailed:
        sink.error(VTEXCOMM, VTE_IO, -1, ("cannot send the batch: " + it.report->text).c_str(), "");
        pgPopFront();
        batchOpen_ = false;
        result = Step::kBatchEnd;
        break;
      case PgItem::kResult:
        result = pgStepResult(sink, again);
        break;
    }
    if (again) continue;
    break;
  }
  if (result == Step::kStatementEnd) pgReportConversions(sink);
  pgSignal();
  return result;
}

bool pgAccepts(std::string_view target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Connection> pgOpen(const OpenParams& params, Sink& sink) {
  PgConnPtr conn = pgConnect(params, sink);
  if (!conn) return nullptr;
  // The readiness descriptor: readable when the socket is, or the queue holds an event.
  platform::ReadySignal signal;
  bool made = signal.valid();
  int err = made ? 0 : errno;
  platform::ReadyGroup group;
  if (made) {
    made = group.valid() && group.add(PQsocket(conn.get())) && group.add(signal.fd());
    if (!made) err = errno;
  }
  if (!made) {
    sink.error(VTEXRESOURCE, VTE_NOMEM, err, "cannot make the connection's readiness descriptor",
               std::strerror(err));
    return nullptr;
  }
  return std::make_unique<PgConnection>(std::move(conn), std::move(signal), std::move(group));
}

}  // namespace

const BackendOps kPgBackend = {"postgresql", pgAccepts, pgOpen};

}  // namespace vtlib
