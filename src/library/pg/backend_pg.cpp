// backend_pg.cpp: the PostgreSQL backend of the client library (kPgBackend). Each connection
// has a reader thread that owns the libpq connection while a batch runs: it sends the
// statements one after another in single-row mode, the next once the previous has ended
// (failed or not), converts the rows into the library's cells, and hands them to the
// caller in blocks through a queue bounded by events and bytes, with the notices, COPY data
// lines and notifications in the order the server sent them. A COPY ... FROM STDIN gets the
// data lines the batch holds for it. The caller never waits for the server; memory stays
// flat for any result size.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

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

constexpr std::size_t kBlockRows = 512;  // a block of rows (or COPY lines) goes when full
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kMaxQueued = 16;                    // events waiting for the caller, at most
constexpr std::size_t kMaxQueuedBytes = 2 * kBlockBytes;  // their block bytes, at most
constexpr std::size_t kEagerRows = 256;                   // rows handed to a waiting caller,
constexpr auto kEagerDelay = std::chrono::milliseconds(2);  // or after this long
constexpr int kCancelDeliveryMs = 2000;  // wait for a cancel to land before a new send
// A cancelled batch that has not ended this long after the cancel belongs to a server that
// does not answer (a stalled or stopped backend): the connection is given up.
constexpr int kCancelGraceMs = 10000;
constexpr int kDropPollMs = 200;       // the reader looks at the grace period this often
constexpr int kSpinsBeforeSleep = 64;  // the reader's looks at a silent socket before it sleeps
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

struct PgCellRef {
  std::size_t offset;
  std::int32_t len;  // 0 for an empty value, and for a NULL
  bool null;         // NULL, or a value that could not be converted
};

// Rows converted to their binary forms, or COPY data lines (one cell each).
struct PgBlock {
  std::size_t columns = 0;
  std::size_t count = 0;  // rows (a result may have no columns)
  std::vector<unsigned char> bytes;
  std::vector<PgCellRef> cells;  // rows x columns
  std::size_t rows() const { return count; }
  bool full() const { return count >= kBlockRows || bytes.size() >= kBlockBytes; }
};

// One entry of the queue between the reader and the caller, in the order the server sent
// them. Every event belongs to batch `gen`; those of a dropped batch are thrown away.
struct PgEvent {
  enum class Kind {
    kColumns,     // columns: a result set starts
    kRows,        // block: its next rows
    kCopyLines,   // block: the next data lines of a COPY TO STDOUT
    kNotice,      // messages[0], as it arrived
    kNotify,      // notes, after the statement's end
    kEnd,         // a statement ended: messages, then the loss or I/O error, then counts
    kLost,        // the connection is gone: the running statement fails, the batch ends
    kSendFailed,  // text: the batch could not be (or no longer be) sent
    kRecut,       // the statements not sent yet are to be cut again (pgRecutOnCaller)
    kBatchEnd,
  };
  enum class Failure { kNone, kLoss, kIo };
  Kind kind = Kind::kBatchEnd;
  std::uint64_t gen = 0;
  int index = 0;  // the statement it belongs to
  std::vector<ColumnDesc> columns{};
  std::unique_ptr<PgBlock> block{};
  Outcome outcome{};
  std::vector<Message> messages{};
  Failure failure = Failure::kNone;  // kEnd: what follows the messages
  std::string text{};                // kEnd (kLoss, kIo), kLost, kSendFailed
  std::vector<Message> counts{};     // kEnd: the conversion counts, last
  std::vector<Notification> notes{};
};

PgEvent pgEvent(PgEvent::Kind kind, std::uint64_t gen, int index) {
  PgEvent event;
  event.kind = kind;
  event.gen = gen;
  event.index = index;
  return event;
}

// A batch handed to the reader.
struct PgJob {
  std::uint64_t gen = 0;
  std::vector<std::string> statements;
  std::vector<CopyInData> copyIn;
  bool backslashStrings = false;
  BatchRecut* recut = nullptr;
};

// The statements of a batch whose rest is being cut again on the caller's thread.
struct PgRecutWork {
  std::vector<std::string> statements;
  std::vector<CopyInData> copyIn;
  std::size_t from = 0;
  bool backslashStrings = false;
  BatchRecut* recut = nullptr;
  bool failed = false;  // out of memory
  bool done = false;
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
  // Requires: `group` holds the connection's socket and `wake`'s descriptor.
  PgConnection(PgConnPtr conn, platform::ReadySignal signal, platform::ReadySignal wake,
               platform::ReadyGroup group)
      : conn_(std::move(conn)),
        canceller_(conn_.get()),
        signal_(std::move(signal)),
        wake_(std::move(wake)),
        group_(std::move(group)) {
    PQsetNoticeReceiver(conn_.get(), &PgConnection::pgNoticeReceiver, this);
    backslash_ = pgBackslashNow();
  }
  ~PgConnection() override;
  void start() { reader_ = std::thread(&PgConnection::pgReaderMain, this); }

  Dialect dialect() const override { return Dialect::kPostgres; }
  bool send(Batch batch, Sink& sink) override;
  bool ready() override;
  void deliverMessages(Sink& sink) override;
  int readyFd() const override { return signal_.fd(); }
  void cancel() override;
  bool dead() const override { return dead_; }
  bool runningReturnsRows() const override { return runningReturnsRows_.load(); }
  bool backslashStrings() const override { return backslash_.load(); }

  Step step(Sink& sink) override;
  int statementIndex() const override { return curIndex_; }
  const std::vector<ColumnDesc>& columns() const override { return columns_; }
  const vtrowinfor* cells() const override { return cells_.data(); }
  Outcome outcome() const override { return outcome_; }
  std::string_view copyData() const override { return copyLine_; }

 private:
  // ---- reader thread ----
  static void pgNoticeReceiver(void* self, const PGresult* r) {
    static_cast<PgConnection*>(self)->pgOnNotice(r);
  }
  void pgOnNotice(const PGresult* r);
  void pgReaderMain();
  void pgRunBatch(PgJob& job);
  bool pgRunStatement();
  bool pgReadText();
  bool pgAwaitInput();
  bool pgFeed();
  void pgBreak();
  void pgTakeResult(PgResultPtr r);
  void pgStartCopyIn();
  bool pgWriteCopyIn();
  bool pgReadCopyOut();
  bool pgRefuseUnended(std::size_t index);
  bool pgRecutIfRulesChanged();
  bool pgStartSend(const std::string& text, std::string& error);
  bool pgBackslashNow() const;
  bool pgUtf8() const;
  int pgIndex() const { return std::min(statementCount_, lastIndex_); }
  bool pgDropped() const { return cancelGen_.load() >= gen_r_; }
  bool pgPush(PgEvent event);
  void pgPushEnd(PgEvent event);
  void pgPublishRows();
  bool pgPendingDue() const;
  void pgClearAhead();
  void pgReadAheadRow(PgResultPtr r);
  template <typename F>
  void pgEachAheadRow(F&& visit) const;
  void pgDescribeAhead();
  void pgDescribe(const PGresult* r);
  void pgMoneyFromReadAhead(std::vector<LengthRule>& rules);
  void pgSizeFromReadAhead(ColumnSizer& sizer);
  template <typename F>
  void pgConvertRow(F&& value);
  void pgEndRows(const PGresult* r);
  void pgEndCommand(const PGresult* r);
  void pgEndError(const PGresult* r);
  void pgAddCounts(PgEvent& end);
  std::unique_ptr<PgBlock> pgNewBlock(std::size_t columns);
  void pgSignalLocked();
  void pgWakeReader() {
    wake_.raise();
    wakeRaised_ = true;
  }

  // ---- caller's thread ----
  void pgRecycleLocked(std::unique_ptr<PgBlock> block);
  void pgDropStaleLocked();
  void pgWaitForSignalLocked();
  void pgRecutOnCaller(PgEvent& event);
  Step pgEventStep(Sink& sink, PgEvent& event, bool& again);
  Step pgStatementEnd(Outcome outcome, int index);
  void pgReportLoss(Sink& sink, const std::string& detail);

  PgConnPtr conn_;
  PgCanceller canceller_;
  platform::ReadySignal signal_;  // the caller's readiness: raised when it waits and an
                                  // event comes
  platform::ReadySignal wake_;    // wakes the reader from its wait on the socket
  platform::ReadyGroup group_;    // the reader's wait: the socket and wake_
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable work_;      // the reader waits for a job or the end
  std::condition_variable space_;     // the reader waits for room in the queue or a recut
  std::condition_variable finished_;  // the caller waits for a dropped batch to end
  std::optional<PgJob> job_;
  std::deque<PgEvent> queue_;
  std::size_t queuedBytes_ = 0;  // block bytes in queue_
  std::vector<std::unique_ptr<PgBlock>> spare_;
  std::unique_ptr<PgRecutWork> recutWork_;  // the caller's answer to kRecut
  bool stop_ = false;
  std::uint64_t busyGen_ = 0;  // the batch the reader runs, 0 while idle
  bool inFlight_ = false;      // the reader has a statement at the server
  bool dropping_ = false;      // the statement in flight belongs to a dropped batch
  std::chrono::steady_clock::time_point droppedAt_;  // ... dropped at this time

  std::atomic<std::uint64_t> cancelGen_{0};  // batches up to this one are dropped
  std::atomic<bool> callerWaiting_{true};    // set under mu_: the caller found the queue
                                             // empty and waits for signal_
  std::atomic<bool> backslash_{false};       // standard_conforming_strings is off
  std::atomic<bool> runningReturnsRows_{false};
  std::atomic<bool> connLost_{false};    // the reader found the connection gone
  std::atomic<bool> stopping_{false};    // the connection is being closed
  std::atomic<bool> wakeRaised_{false};  // wake_ may be raised (set after raising it)

  // Reader's state of the batch it runs.
  std::uint64_t gen_r_ = 0;
  std::vector<std::string> statements_;
  std::vector<CopyInData> copyInData_;
  BatchRecut* recut_ = nullptr;
  bool cutBackslash_ = false;  // the string rule statements_[nextToSend_...] were cut with
  std::size_t nextToSend_ = 0;
  int statementCount_ = 0;  // statements of the batch that have ended
  int lastIndex_ = 0;
  bool flushPending_ = false;    // part of the text is still to be written
  bool watchingWrites_ = false;  // group_ also wakes when the socket takes more output
  bool copyOut_ = false;         // a COPY TO STDOUT is being read
  PgCopyIn copyIn_;              // the COPY FROM STDIN being fed, if any
  bool broken_ = false;          // libpq found the connection broken; results may remain
  std::string brokenText_;       // libpq's text of the break
  bool gaveUp_ = false;          // we closed the connection: no answer to a cancel
  // The rows read ahead of a result not yet described: the first row's result (which
  // describes the columns) and every row's values as the server sent them, copied into
  // blocks, so that each row's result is released at once, the reader's heap does not grow
  // result by result and no buffer is copied as it grows.
  PgResultPtr aheadFirst_;
  std::vector<std::unique_ptr<PgBlock>> ahead_;
  ReadAheadLimit aheadLimit_;
  bool described_ = false;  // kColumns went out for the running statement
  std::vector<int> codes_;
  std::vector<ColumnDesc> rcolumns_;
  std::vector<std::int64_t> failures_;  // per column: values of the running statement that
                                        // could not be converted (delivered as NULL)
  std::unique_ptr<PgBlock> pending_;    // rows (or COPY lines) not yet handed over
  bool pendingCopy_ = false;            // pending_ holds COPY lines
  std::chrono::steady_clock::time_point pendingSince_;
  std::string scratch_;
  std::vector<Notification> notes_;  // scratch for the notifications libpq hands over

  // Caller's state of the current batch.
  std::uint64_t gen_ = 0;
  bool batchOpen_ = false;  // a batch was sent and kBatchEnd not yet returned
  bool dead_ = false;       // the loss has been reported
  bool inRows_ = false;     // kColumns returned for the running statement
  bool inCopy_ = false;     // block_ holds COPY lines
  int curIndex_ = 0;
  std::unique_ptr<PgBlock> block_;  // rows (or lines) being delivered
  std::size_t row_ = 0;
  std::vector<ColumnDesc> columns_;
  std::vector<vtrowinfor> cells_;
  std::string_view copyLine_;
  Outcome outcome_;
};

PgConnection::~PgConnection() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    stopping_ = true;
    cancelGen_ = UINT64_MAX;
  }
  work_.notify_all();
  space_.notify_all();
  pgWakeReader();
  if (reader_.joinable()) reader_.join();
  conn_.reset();  // the connection ends before its descriptors
}

// ---- reader thread -----------------------------------------------------------------

// A notice goes to the caller as it arrives, after the rows that came before it (libpq
// hands over each row before it reads on). While a result is read ahead it goes before the
// result's columns.
void PgConnection::pgOnNotice(const PGresult* r) {
  if (pgDropped()) return;
  PgEvent event = pgEvent(PgEvent::Kind::kNotice, gen_r_, pgIndex());
  try {
    event.messages.push_back(pgMessageOf(r, 0, pgUtf8()));
    pgPublishRows();
    pgPush(std::move(event));
  } catch (const std::bad_alloc&) {
    return;  // no exception may cross libpq; the notice is lost
  }
}

void PgConnection::pgReaderMain() {
  for (;;) {
    PgJob job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [this] { return stop_ || job_.has_value(); });
      if (stop_) return;
      job = std::move(*job_);
      job_.reset();
      busyGen_ = job.gen;
    }
    try {
      pgRunBatch(job);
    } catch (const std::bad_alloc&) {
      pending_.reset();
      pgClearAhead();
      PgEvent failed = pgEvent(PgEvent::Kind::kSendFailed, gen_r_, pgIndex());
      failed.text = "out of memory reading the results";
      try {
        pgPush(std::move(failed));
      } catch (const std::bad_alloc&) {
        cancelGen_ = std::max(cancelGen_.load(), job.gen);  // nothing more can be said
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      busyGen_ = 0;
      inFlight_ = dropping_ = false;
    }
    runningReturnsRows_ = false;
    finished_.notify_all();
  }
}

// Send the batch's statements one after another, each once the one before has ended,
// and hand over their results.
void PgConnection::pgRunBatch(PgJob& job) {
  gen_r_ = job.gen;
  statements_ = std::move(job.statements);
  copyInData_ = std::move(job.copyIn);
  cutBackslash_ = job.backslashStrings;
  recut_ = job.recut;
  nextToSend_ = 0;
  statementCount_ = 0;
  lastIndex_ = statements_.empty() ? 0 : static_cast<int>(statements_.size()) - 1;
  if (connLost_) {
    PgEvent lost = pgEvent(PgEvent::Kind::kLost, gen_r_, 0);
    lost.text = brokenText_;
    pgPush(std::move(lost));
    return;
  }
  while (nextToSend_ < statements_.size()) {
    if (pgDropped() || !pgRunStatement()) return;
  }
  runningReturnsRows_ = false;
  pgPush(pgEvent(PgEvent::Kind::kBatchEnd, gen_r_, pgIndex()));
}

// Send the next statement, cut again first when the string rule changed, and read its
// results. False when the batch ends here (sent failed, refused, lost or dropped).
bool PgConnection::pgRunStatement() {
  if (!pgRecutIfRulesChanged()) return false;
  if (nextToSend_ >= statements_.size()) return true;  // the rest, cut again, is empty
  if (pgRefuseUnended(nextToSend_)) return false;
  runningReturnsRows_ = statementKind(statements_[nextToSend_], Dialect::kPostgres).returnsRows;
  std::string error;
  if (!pgStartSend(statements_[nextToSend_++], error)) {
    if (PQstatus(conn_.get()) == CONNECTION_BAD) {
      connLost_ = true;
      brokenText_ = error;
      PgEvent lost = pgEvent(PgEvent::Kind::kLost, gen_r_, pgIndex());
      lost.text = error;
      pgPush(std::move(lost));
    } else {
      PgEvent failed = pgEvent(PgEvent::Kind::kSendFailed, gen_r_, pgIndex());
      failed.text = error;
      pgPush(std::move(failed));
    }
    return false;
  }
  const bool ended = pgReadText();
  {
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_ = dropping_ = false;
  }
  backslash_ = pgBackslashNow();
  if (!ended) return false;  // stopping
  if (broken_ || PQstatus(conn_.get()) == CONNECTION_BAD) {
    // Rows read ahead before the break still go out, then the loss.
    if (aheadFirst_) pgDescribeAhead();
    pgPublishRows();
    pending_.reset();
    connLost_ = true;
    PgEvent lost = pgEvent(PgEvent::Kind::kLost, gen_r_, pgIndex());
    lost.text = brokenText_;
    pgPush(std::move(lost));
    return false;
  }
  if (pgDropped()) return false;  // its notifications stay with libpq for the next one
  notes_.clear();
  pgTakeNotifications(conn_.get(), notes_);
  if (!notes_.empty()) {
    PgEvent notify = pgEvent(PgEvent::Kind::kNotify, gen_r_, pgIndex());
    notify.notes = std::move(notes_);
    notes_.clear();
    pgPush(std::move(notify));
  }
  return true;
}

// Read the results of the text in flight until it has given its last. A dropped batch's
// results are thrown away; when it has not ended kCancelGraceMs after it was dropped, the
// server is taken to be gone: the socket is shut down, libpq finds the connection broken.
// False only when the connection is being closed.
bool PgConnection::pgReadText() {
  described_ = false;
  pgClearAhead();
  pending_.reset();  // rows a dropped batch left behind
  int spins = 0;     // looks at the socket since the last result, before sleeping on it
  for (;;) {
    if (stopping_) return false;
    if (!pgFeed()) {
      // A short statement's answer is usually a few dozen microseconds away: the reader
      // yields a few times before it sleeps, which spares a wake-up per statement.
      if (spins == 0) pgPublishRows();
      if (spins < kSpinsBeforeSleep && !flushPending_ && !pgDropped()) {
        ++spins;
        std::this_thread::yield();
        continue;
      }
      if (!pgAwaitInput()) return false;
      continue;
    }
    spins = 0;
    PGresult* r = PQgetResult(conn_.get());
    if (r == nullptr) return true;
    pgTakeResult(PgResultPtr(r));
  }
}

// Wait for the socket (or a wake-up from the caller). Rows made so far go to the caller
// first. Enforces the grace period of a dropped batch. False when closing.
bool PgConnection::pgAwaitInput() {
  pgPublishRows();
  const bool writes = flushPending_ && !broken_;
  if (writes != watchingWrites_ && group_.watchWrites(PQsocket(conn_.get()), writes))
    watchingWrites_ = writes;
  if (wakeRaised_.exchange(false)) wake_.clear();
  int waitMs = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return false;
    if (pgDropped() && dropping_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          droppedAt_ + std::chrono::milliseconds(kCancelGraceMs) -
          std::chrono::steady_clock::now());
      if (left.count() <= 0 && !broken_) {
        gaveUp_ = true;
        platform::shutdownSocket(PQsocket(conn_.get()));
        return true;
      }
      waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, kDropPollMs));
    } else if (pgDropped()) {
      waitMs = kDropPollMs;
    }
  }
  platform::waitForDescriptor(group_.fd(), waitMs);
  return true;
}

// Queue an event for the caller, waiting for room. False when its batch was dropped.
bool PgConnection::pgPush(PgEvent event) {
  const std::size_t bytes = event.block ? event.block->bytes.size() : 0;
  std::unique_lock<std::mutex> lock(mu_);
  space_.wait(lock, [&] {
    return pgDropped() || queue_.empty() ||
           (queue_.size() < kMaxQueued && queuedBytes_ < kMaxQueuedBytes);
  });
  if (pgDropped()) {
    if (event.block) pgRecycleLocked(std::move(event.block));
    return false;
  }
  queuedBytes_ += bytes;
  queue_.push_back(std::move(event));
  pgSignalLocked();
  return true;
}

// Wake the caller through the readiness signal when it waits for it. Requires: mu_ held.
void PgConnection::pgSignalLocked() {
  if (!callerWaiting_) return;
  callerWaiting_ = false;
  signal_.raise();
}

// A statement's end: the rows made so far go first, the counts of values that could not be
// converted last.
void PgConnection::pgPushEnd(PgEvent event) {
  pgPublishRows();
  pending_.reset();
  pgAddCounts(event);
  described_ = false;
  pgClearAhead();
  ++statementCount_;
  pgPush(std::move(event));
}

void PgConnection::pgAddCounts(PgEvent& end) {
  for (std::size_t i = 0; i < failures_.size(); ++i) {
    if (failures_[i] == 0) continue;
    end.counts.push_back(
        conversionCountMessage(rcolumns_[i].name, typeName(rcolumns_[i].type), failures_[i]));
    failures_[i] = 0;
  }
}

std::unique_ptr<PgBlock> PgConnection::pgNewBlock(std::size_t columns) {
  std::unique_ptr<PgBlock> block;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!block) block = std::make_unique<PgBlock>();
  block->columns = columns;
  block->count = 0;
  block->bytes.clear();
  block->cells.clear();
  return block;
}

// Hand the rows (or COPY lines) made so far to the caller.
void PgConnection::pgPublishRows() {
  if (!pending_ || pending_->rows() == 0) return;
  const std::size_t columns = pending_->columns;
  PgEvent event =
      pgEvent(pendingCopy_ ? PgEvent::Kind::kCopyLines : PgEvent::Kind::kRows, gen_r_, pgIndex());
  event.block = std::move(pending_);
  pgPush(std::move(event));
  pending_ = pgNewBlock(columns);
}

// The waiting caller should get the pending rows now: enough of them have gathered, or
// the first has waited long enough. Gathering a few saves a wake-up per row.
bool PgConnection::pgPendingDue() const {
  return callerWaiting_.load() && (pending_->rows() >= kEagerRows ||
                                   std::chrono::steady_clock::now() - pendingSince_ >= kEagerDelay);
}

// The connection broke. libpq still holds what arrived before the break; the reader
// reads it out (PQgetResult no longer waits) and then reports the loss.
void PgConnection::pgBreak() {
  if (broken_) return;
  broken_ = true;
  brokenText_ = gaveUp_ ? kNoAnswerText : pgOneLine(PQerrorMessage(conn_.get()));
  copyOut_ = false;
  copyIn_.reset();
  flushPending_ = false;
}

// Hand over the data lines of a COPY TO STDOUT (drop them for a dropped batch), one
// block at a time. Returns false while more input is needed; true once the data have
// ended (the command's result follows) or the connection broke.
bool PgConnection::pgReadCopyOut() {
  PGconn* c = conn_.get();
  bool consumed = false;
  for (;;) {
    char* buf = nullptr;
    const int n = PQgetCopyData(c, &buf, 1);
    PgMemPtr line(buf);
    if (n > 0) {
      if (pgDropped()) continue;
      if (!pending_) {
        pending_ = pgNewBlock(1);
        pendingCopy_ = true;
      }
      PgBlock& block = *pending_;
      const std::size_t offset = block.bytes.size();
      block.bytes.insert(block.bytes.end(), line.get(), line.get() + n);
      block.cells.push_back(PgCellRef{offset, n, false});
      if (++block.count == 1) pendingSince_ = std::chrono::steady_clock::now();
      if (block.full() || pgPendingDue()) pgPublishRows();
      if (stopping_) return true;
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
    pgPublishRows();
    pending_.reset();
    copyOut_ = false;  // -1: done, -2: failed; the command's result follows either way
    return true;
  }
}

// The server waits for the data of a COPY FROM STDIN: those the batch holds for the
// statement in flight, or (none there, or a dropped batch) an end that fails it.
void PgConnection::pgStartCopyIn() {
  const std::size_t index = nextToSend_ - 1;
  for (CopyInData& copy : copyInData_) {
    if (pgDropped() || copy.statement != index || !copy.complete) continue;
    copyIn_.start(std::move(copy.data), "");
    return;
  }
  copyIn_.start("", kCopyNoDataText);
}

// Feed the COPY FROM STDIN in flight. Returns false while part of it is still to be
// written (the reader's wait then also wakes when the socket takes more).
bool PgConnection::pgWriteCopyIn() {
  const PgCopyIn::Progress p = copyIn_.push(conn_.get(), pgDropped());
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

// Take one result of the text in flight: a COPY FROM STDIN gets its data, a COPY TO
// STDOUT's lines are read next, a result of a dropped batch is thrown away, a row is read
// ahead or converted, and a statement's end handed over.
void PgConnection::pgTakeResult(PgResultPtr r) {
  const ExecStatusType st = PQresultStatus(r.get());
  if (st == PGRES_COPY_IN && !broken_) {
    pgStartCopyIn();
    return;
  }
  if ((st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) && !broken_) {
    rcolumns_.clear();
    failures_.clear();
    copyOut_ = true;
    return;
  }
  if (pgDropped()) return;
  if (st == PGRES_SINGLE_TUPLE) {
    runningReturnsRows_ = true;
    if (!described_) {
      pgReadAheadRow(std::move(r));
      if (aheadLimit_.full()) pgDescribeAhead();
      return;
    }
    const PGresult* row = r.get();
    pgConvertRow([row](int field, const char*& text, int& len) {
      len = PQgetlength(row, 0, field);  // only an empty value may be NULL
      if (len == 0 && PQgetisnull(row, 0, field)) return false;
      text = PQgetvalue(row, 0, field);
      return true;
    });
    return;
  }
  // Any other result ends what was read ahead: those rows are described and go first.
  if (!described_ && aheadFirst_) pgDescribeAhead();
  switch (st) {
    case PGRES_TUPLES_OK:
      pgEndRows(r.get());
      return;
    case PGRES_COMMAND_OK:
      pgEndCommand(r.get());
      return;
    case PGRES_FATAL_ERROR:
    case PGRES_NONFATAL_ERROR:
    case PGRES_BAD_RESPONSE:
      pgEndError(r.get());
      return;
    default:
      return;  // an empty query, or what single-row mode never gives
  }
}

void PgConnection::pgClearAhead() {
  aheadFirst_.reset();
  ahead_.clear();
  aheadLimit_ = ReadAheadLimit{};
}

// Keep the values of the one-row result `r` as read ahead; the first row's result is
// kept too, for the description.
void PgConnection::pgReadAheadRow(PgResultPtr r) {
  const int n = PQnfields(r.get());
  if (ahead_.empty() || ahead_.back()->full()) {
    ahead_.push_back(std::make_unique<PgBlock>());
    ahead_.back()->columns = static_cast<std::size_t>(n);
  }
  PgBlock& chunk = *ahead_.back();
  for (int i = 0; i < n; ++i) {
    const std::size_t offset = chunk.bytes.size();
    const int len = PQgetlength(r.get(), 0, i);  // only an empty value may be NULL
    if (len == 0 && PQgetisnull(r.get(), 0, i)) {
      chunk.cells.push_back(PgCellRef{offset, 0, true});
      continue;
    }
    const char* text = PQgetvalue(r.get(), 0, i);
    chunk.bytes.insert(chunk.bytes.end(), text, text + len);
    chunk.cells.push_back(PgCellRef{offset, len, false});
  }
  ++chunk.count;
  aheadLimit_.addRow(pgRowBytes(r.get()));
  if (!aheadFirst_) aheadFirst_ = std::move(r);
}

// The value of column `field` in row `row` of `block`: false for a NULL (or a column the
// row does not have), else `text` and `len` are set.
bool pgBlockValue(const PgBlock& block, std::size_t row, int field, const char*& text, int& len) {
  if (static_cast<std::size_t>(field) >= block.columns) return false;
  const PgCellRef& cell = block.cells[row * block.columns + static_cast<std::size_t>(field)];
  if (cell.null) return false;
  text = reinterpret_cast<const char*>(block.bytes.data()) + cell.offset;
  len = cell.len;
  return true;
}

// Call `visit(value)` for each row read ahead, in order, where `value(field, text, len)`
// gives the row's values as pgBlockValue does.
template <typename F>
void PgConnection::pgEachAheadRow(F&& visit) const {
  for (const std::unique_ptr<PgBlock>& chunk : ahead_) {
    for (std::size_t row = 0; row < chunk->count; ++row)
      visit([&chunk, row](int field, const char*& text, int& len) {
        return pgBlockValue(*chunk, row, field, text, len);
      });
  }
}

// Describe the result set the rows read ahead belong to, hand over the columns and, at
// once, those rows.
void PgConnection::pgDescribeAhead() {
  pgDescribe(aheadFirst_.get());
  described_ = true;
  PgEvent columns = pgEvent(PgEvent::Kind::kColumns, gen_r_, pgIndex());
  columns.columns = rcolumns_;
  pgPush(std::move(columns));
  pending_ = pgNewBlock(rcolumns_.size());
  pendingCopy_ = false;
  pgEachAheadRow([this](auto&& value) { pgConvertRow(value); });
  pgClearAhead();
  pgPublishRows();
}

// Describe the result set `r` starts; size the columns that need it from the rows read
// ahead.
void PgConnection::pgDescribe(const PGresult* r) {
  const int n = PQnfields(r);
  rcolumns_.assign(static_cast<std::size_t>(n), ColumnDesc{});
  codes_.assign(static_cast<std::size_t>(n), VTVARCHAR);
  std::vector<LengthRule> rules(static_cast<std::size_t>(n), LengthRule::kFixed);
  for (int i = 0; i < n; ++i) {
    PgColumnKind kind = pgColumnKind(PQftype(r, i), PQfmod(r, i));
    rcolumns_[i].name = PQfname(r, i);
    rcolumns_[i].type = static_cast<std::uint8_t>(kind.code);
    rcolumns_[i].length = kind.length;
    codes_[i] = kind.code;
    if (kind.sizedFromValues) rules[i] = LengthRule::kLongest;
  }
  pgMoneyFromReadAhead(rules);
  ColumnSizer sizer(std::move(rules));
  pgSizeFromReadAhead(sizer);
  sizer.apply(rcolumns_);
  failures_.assign(static_cast<std::size_t>(n), 0);
}

// The server's money holds cents in 64 bits, the library's money form ten-thousandths: a
// money column some of whose read-ahead values do not fit that form is shown as numeric
// text instead, sized from its values, so that no value read ahead is lost.
void PgConnection::pgMoneyFromReadAhead(std::vector<LengthRule>& rules) {
  for (std::size_t i = 0; i < rcolumns_.size(); ++i) {
    if (codes_[i] != VTMONEY) continue;
    const int field = static_cast<int>(i);
    bool fits = true;
    pgEachAheadRow([&](auto&& value) {
      const char* text = nullptr;
      int len = 0;
      std::int64_t units = 0;
      if (fits && value(field, text, len)) fits = pgParseMoney(text, len, units);
    });
    if (fits) continue;
    const PgColumnKind numeric = pgColumnKind(kNumericOid, -1);
    codes_[i] = kPgMoneyAsNumeric;
    rcolumns_[i].type = static_cast<std::uint8_t>(numeric.code);
    rcolumns_[i].length = numeric.length;
    rules[i] = LengthRule::kLongest;
  }
}

// Give `sizer` the values of the rows read ahead, each in its binary form, and their NULLs;
// values that cannot be converted count for nothing.
void PgConnection::pgSizeFromReadAhead(ColumnSizer& sizer) {
  pgEachAheadRow([&](auto&& value) {
    for (std::size_t i = 0; i < rcolumns_.size(); ++i) {
      if (!sizer.needsValues(i)) continue;
      const char* text = nullptr;
      int len = 0;
      if (!value(static_cast<int>(i), text, len))
        sizer.addNull(i);
      else if (pgCellValue(codes_[i], text, len, scratch_))
        sizer.addValue(i, rcolumns_[i].type,
                       reinterpret_cast<const unsigned char*>(scratch_.data()),
                       static_cast<std::int32_t>(scratch_.size()));
    }
  });
}

// Convert one row into the pending block, and hand the block over when it is full or the
// waiting caller is due. `value(field, text, len)` gives each value as the server sent it
// (false for a NULL). A value that cannot be converted arrives as NULL and is counted; the
// statement's end reports the count.
template <typename F>
void PgConnection::pgConvertRow(F&& value) {
  PgBlock& block = *pending_;
  const std::size_t n = block.columns;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t offset = block.bytes.size();
    const char* text = nullptr;
    int len = 0;
    if (!value(static_cast<int>(i), text, len)) {
      block.cells.push_back(PgCellRef{offset, 0, true});
      continue;
    }
    if (!pgCellValue(codes_[i], text, len, scratch_)) {
      ++failures_[i];
      block.cells.push_back(PgCellRef{offset, 0, true});
      continue;
    }
    block.bytes.insert(block.bytes.end(), scratch_.begin(), scratch_.end());
    block.cells.push_back(PgCellRef{offset, static_cast<std::int32_t>(scratch_.size()), false});
  }
  if (++block.count == 1) pendingSince_ = std::chrono::steady_clock::now();
  if (block.full() || pgPendingDue()) pgPublishRows();
}

// The end of a result set: a set without rows is described first.
void PgConnection::pgEndRows(const PGresult* r) {
  if (!described_) {
    pgDescribe(r);
    described_ = true;
    PgEvent columns = pgEvent(PgEvent::Kind::kColumns, gen_r_, pgIndex());
    columns.columns = rcolumns_;
    pgPush(std::move(columns));
  }
  pgPushEnd(pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex()));
}

// A statement without rows has ended; its count of rows changed, when it has one.
void PgConnection::pgEndCommand(const PGresult* r) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(r));
  PgEvent end = pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex());
  end.outcome = Outcome{true, tuples[0] != '\0', 0};
  if (end.outcome.hasCount)
    end.outcome.count = static_cast<std::int32_t>(std::strtoll(tuples, nullptr, 10));
  pgPushEnd(std::move(end));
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
void PgConnection::pgEndError(const PGresult* r) {
  PgEvent end = pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex());
  end.outcome = Outcome{false, false, 0};
  if (PQresultErrorField(r, PG_DIAG_SQLSTATE) != nullptr) {
    const bool utf8 = pgUtf8();
    Message m = pgMessageOf(r, kServerErrorLevel, utf8);
    const int index = pgIndex();
    if (m.position < 0 && static_cast<std::size_t>(index) < statements_.size()) {
      m.position = pgBytePosition(statements_[static_cast<std::size_t>(index)],
                                  PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION), utf8);
      if (m.position >= 0) m.statement = index;
    }
    end.messages.push_back(std::move(m));
    if (pgEndsSession(r)) end.failure = PgEvent::Failure::kLoss;
  } else {
    end.failure = broken_ || PQstatus(conn_.get()) == CONNECTION_BAD ? PgEvent::Failure::kLoss
                                                                     : PgEvent::Failure::kIo;
    end.text = pgOneLine(PQresultErrorMessage(r));
  }
  pgPushEnd(std::move(end));
}

// A COPY FROM STDIN whose data the batch does not end is not sent: it fails with the
// library's message, and the batch ends with it. Returns true when statement `index` is
// such a statement (its failure and the batch's end are then queued).
bool PgConnection::pgRefuseUnended(std::size_t index) {
  for (const CopyInData& copy : copyInData_) {
    if (copy.statement != index || copy.complete) continue;
    PgEvent end = pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex());
    end.outcome = Outcome{false, false, 0};
    end.messages.push_back(Message{kMsgCopyDataUnended, 1, kServerErrorLevel, kCopyUnendedText});
    ++statementCount_;
    if (pgPush(std::move(end))) pgPush(pgEvent(PgEvent::Kind::kBatchEnd, gen_r_, pgIndex()));
    nextToSend_ = statements_.size();
    return true;
  }
  return false;
}

bool PgConnection::pgBackslashNow() const {
  const char* value = PQparameterStatus(conn_.get(), "standard_conforming_strings");
  return value != nullptr && std::strcmp(value, "off") == 0;
}

// The statements not sent yet were cut with the string rule in force when the batch was
// cut; when the server's standard_conforming_strings has changed since (a statement of
// the batch, or of the batch dropped before it, set it), they are cut again. The front's
// cut belongs to the caller's thread: the statements go there and come back. False when
// the batch ends here.
bool PgConnection::pgRecutIfRulesChanged() {
  const bool now = pgBackslashNow();
  if (now == cutBackslash_) return true;
  cutBackslash_ = now;
  if (recut_ == nullptr || nextToSend_ >= statements_.size()) return true;
  PgEvent event = pgEvent(PgEvent::Kind::kRecut, gen_r_, pgIndex());
  auto work = std::make_unique<PgRecutWork>();
  work->statements = std::move(statements_);
  work->copyIn = std::move(copyInData_);
  work->from = nextToSend_;
  work->backslashStrings = now;
  work->recut = recut_;
  {
    std::unique_lock<std::mutex> lock(mu_);
    recutWork_ = std::move(work);
    queue_.push_back(std::move(event));
    pgSignalLocked();
    space_.wait(lock,
                [this] { return stop_ || (recutWork_ && (recutWork_->done || pgDropped())); });
    work = std::move(recutWork_);
  }
  if (!work) return false;
  statements_ = std::move(work->statements);
  copyInData_ = std::move(work->copyIn);
  lastIndex_ = statements_.empty() ? 0 : static_cast<int>(statements_.size()) - 1;
  if (!work->done) return false;
  if (work->failed) {
    nextToSend_ = statements_.size();
    PgEvent failed = pgEvent(PgEvent::Kind::kSendFailed, gen_r_, pgIndex());
    failed.text = "out of memory cutting the batch";
    pgPush(std::move(failed));
    return false;
  }
  return true;
}

// Send `text` as one query in single-row mode. False with `error` set on failure.
bool PgConnection::pgStartSend(const std::string& text, std::string& error) {
  PGconn* c = conn_.get();
  // A cancel still on its way must not hit the statement sent now.
  canceller_.waitDelivered(kCancelDeliveryMs);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pgDropped()) {
      error = "the batch was cancelled";
      return false;
    }
    inFlight_ = true;
  }
  if (!PQsendQuery(c, text.c_str())) {
    error = pgOneLine(PQerrorMessage(c));
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_ = false;
    return false;
  }
  PQsetSingleRowMode(c);
  int f = PQflush(c);
  if (f < 0) {
    pgBreak();
    return true;  // the loss is reported after the results
  }
  flushPending_ = f == 1;
  return true;
}

// ---- caller's thread -------------------------------------------------------------

void PgConnection::pgRecycleLocked(std::unique_ptr<PgBlock> block) {
  // A block that grew for a few huge values is released rather than kept.
  if (block && spare_.size() < 4 && block->bytes.capacity() <= 4 * kBlockBytes)
    spare_.push_back(std::move(block));
}

void PgConnection::pgDropStaleLocked() {
  while (!queue_.empty() && queue_.front().gen != gen_) {
    PgEvent& event = queue_.front();
    if (event.block) {
      queuedBytes_ -= event.block->bytes.size();
      pgRecycleLocked(std::move(event.block));
    }
    queue_.pop_front();
  }
}

// The queue is empty: clear the readiness signal and have the reader raise it at the next
// event, so that the descriptor is readable only when something is there. Requires: mu_
// held.
void PgConnection::pgWaitForSignalLocked() {
  signal_.clear();
  callerWaiting_ = true;
}

bool PgConnection::send(Batch batch, Sink& sink) {
  if (dead_ || connLost_) {
    pgReportLoss(sink, "");
    return false;
  }
  PgJob job;
  job.statements = std::move(batch.statements);
  job.copyIn = std::move(batch.copyIn);
  job.backslashStrings = batch.backslashStrings;
  job.recut = batch.recut;
  const bool empty = job.statements.empty();
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (block_) pgRecycleLocked(std::move(block_));
    const std::uint64_t before = gen_;
    cancelGen_ = std::max(cancelGen_.load(), before);  // whatever ran before is over
    ++gen_;
    job.gen = gen_;
    pgDropStaleLocked();
    pgWaitForSignalLocked();
    if (busyGen_ == before && inFlight_ && !dropping_) {  // still running: dropped now
      dropping_ = true;
      droppedAt_ = std::chrono::steady_clock::now();
    }
    if (!empty) job_ = std::move(job);
  }
  space_.notify_all();
  work_.notify_all();
  pgWakeReader();
  batchOpen_ = !empty;
  inRows_ = inCopy_ = false;
  row_ = 0;
  curIndex_ = 0;
  outcome_ = Outcome{};
  if (!empty) {
    // A batch dropped with its statement still at the server is waited out (the reader
    // gives it kCancelGraceMs at most), so that the new batch's time starts once the
    // connection is free.
    std::unique_lock<std::mutex> lock(mu_);
    finished_.wait(lock, [this] { return busyGen_ == 0 || busyGen_ == gen_; });
  }
  return true;
}

bool PgConnection::ready() {
  if (!batchOpen_ || dead_ || (block_ && row_ < block_->rows())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  pgDropStaleLocked();
  if (!queue_.empty()) return true;
  pgWaitForSignalLocked();
  return false;
}

void PgConnection::deliverMessages(Sink& sink) {
  if (!batchOpen_ || (block_ && row_ < block_->rows())) return;
  for (;;) {
    Message msg;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pgDropStaleLocked();
      if (queue_.empty() || queue_.front().kind != PgEvent::Kind::kNotice) return;
      msg = std::move(queue_.front().messages.front());
      queue_.pop_front();
    }
    space_.notify_one();
    sink.message(msg);
  }
}

void PgConnection::cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelGen_ = std::max(cancelGen_.load(), gen_);
    if (busyGen_ == gen_ && inFlight_ && !dropping_) {
      dropping_ = true;
      droppedAt_ = std::chrono::steady_clock::now();
      canceller_.request();
    }
    while (!queue_.empty()) {
      if (queue_.front().block) pgRecycleLocked(std::move(queue_.front().block));
      queue_.pop_front();
    }
    queuedBytes_ = 0;
  }
  space_.notify_all();
  pgWakeReader();
  inRows_ = false;
  batchOpen_ = false;  // the current row's cells stay readable
}

void PgConnection::pgReportLoss(Sink& sink, const std::string& detail) {
  if (dead_) return;
  dead_ = true;
  std::string text = kLostText;
  if (!detail.empty()) text += ": " + detail;
  sink.error(VTEXCOMM, VTE_DEAD, -1, text.c_str(), "");
}

Step PgConnection::pgStatementEnd(Outcome outcome, int index) {
  outcome_ = outcome;
  inRows_ = false;
  curIndex_ = index;
  return Step::kStatementEnd;
}

// Cut the rest of the batch again for the reader, which waits for it.
void PgConnection::pgRecutOnCaller(PgEvent& event) {
  (void)event;
  std::unique_ptr<PgRecutWork> work;
  {
    std::lock_guard<std::mutex> lock(mu_);
    work = std::move(recutWork_);
  }
  if (!work) return;
  try {
    if (work->recut != nullptr)
      work->recut->recut(work->statements, work->copyIn, work->from, work->backslashStrings);
  } catch (const std::bad_alloc&) {
    work->failed = true;
  }
  work->done = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    recutWork_ = std::move(work);
  }
  space_.notify_all();
}

// The step of one event taken from the queue. `again` is set when it gave no event of its
// own and the caller should look at the next one.
Step PgConnection::pgEventStep(Sink& sink, PgEvent& event, bool& again) {
  again = false;
  switch (event.kind) {
    case PgEvent::Kind::kColumns:
      columns_ = std::move(event.columns);
      cells_.assign(columns_.size(), vtrowinfor{0, nullptr});
      inRows_ = true;
      curIndex_ = event.index;
      return Step::kColumns;
    case PgEvent::Kind::kRows:
    case PgEvent::Kind::kCopyLines:
      block_ = std::move(event.block);
      row_ = 0;
      inCopy_ = event.kind == PgEvent::Kind::kCopyLines;
      curIndex_ = event.index;
      break;
    case PgEvent::Kind::kNotice:
      sink.message(event.messages.front());
      break;
    case PgEvent::Kind::kNotify:
      for (const Notification& note : event.notes) sink.notification(note);
      break;
    case PgEvent::Kind::kEnd:
      for (const Message& msg : event.messages) sink.message(msg);
      if (event.failure == PgEvent::Failure::kLoss)
        pgReportLoss(sink, event.text);
      else if (event.failure == PgEvent::Failure::kIo)
        sink.error(VTEXCOMM, VTE_IO, -1, event.text.c_str(), "");
      for (const Message& msg : event.counts) sink.message(msg);
      return pgStatementEnd(event.outcome, event.index);
    case PgEvent::Kind::kLost:  // the running statement fails; kBatchEnd follows
      pgReportLoss(sink, event.text);
      batchOpen_ = false;
      return pgStatementEnd(Outcome{false, false, 0}, event.index);
    case PgEvent::Kind::kSendFailed:
      sink.error(VTEXCOMM, VTE_IO, -1, ("cannot send the batch: " + event.text).c_str(), "");
      batchOpen_ = false;
      return Step::kBatchEnd;
    case PgEvent::Kind::kRecut:
      pgRecutOnCaller(event);
      break;
    case PgEvent::Kind::kBatchEnd:
      batchOpen_ = false;
      return Step::kBatchEnd;
  }
  again = true;
  return Step::kPending;
}

Step PgConnection::step(Sink& sink) {
  if (!batchOpen_) return Step::kBatchEnd;
  if (dead_) {
    batchOpen_ = false;
    return inRows_ ? pgStatementEnd(Outcome{false, false, 0}, curIndex_) : Step::kBatchEnd;
  }
  for (;;) {
    if (block_ && row_ < block_->rows()) {
      const PgCellRef* ref = &block_->cells[row_ * block_->columns];
      ++row_;
      if (inCopy_) {
        copyLine_ =
            std::string_view(reinterpret_cast<const char*>(block_->bytes.data()) + ref->offset,
                             static_cast<std::size_t>(ref->len));
        return Step::kCopyData;
      }
      const std::size_t n = std::min(block_->columns, cells_.size());
      for (std::size_t c = 0; c < n; ++c) {
        unsigned char* data = nullptr;  // NULL
        if (!ref[c].null)
          data = ref[c].len == 0 ? emptyValueData() : block_->bytes.data() + ref[c].offset;
        cells_[c] = vtrowinfor{ref[c].len, data};
      }
      return Step::kRow;
    }
    PgEvent event;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (block_) pgRecycleLocked(std::move(block_));
      pgDropStaleLocked();
      if (queue_.empty()) {
        pgWaitForSignalLocked();
        return Step::kPending;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
      if (event.block) queuedBytes_ -= event.block->bytes.size();
    }
    space_.notify_one();
    bool again = false;
    const Step result = pgEventStep(sink, event, again);
    if (!again) return result;
  }
}

bool pgAccepts(std::string_view target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Connection> pgOpen(const OpenParams& params, Sink& sink) {
  PgConnPtr conn = pgConnect(params, sink);
  if (!conn) return nullptr;
  // The caller's readiness signal, and the reader's wait: the socket or a wake-up.
  platform::ReadySignal signal;
  platform::ReadySignal wake;
  bool made = signal.valid() && wake.valid();
  int err = made ? 0 : errno;
  platform::ReadyGroup group;
  if (made) {
    made = group.valid() && group.add(PQsocket(conn.get())) && group.add(wake.fd());
    if (!made) err = errno;
  }
  if (!made) {
    sink.error(VTEXRESOURCE, VTE_NOMEM, err, "cannot make the connection's readiness descriptor",
               std::strerror(err));
    return nullptr;
  }
  auto pg = std::make_unique<PgConnection>(std::move(conn), std::move(signal), std::move(wake),
                                           std::move(group));
  try {
    pg->start();
  } catch (const std::system_error&) {
    sink.error(VTEXRESOURCE, VTE_INIT, -1, "cannot start the connection's reader thread", "");
    return nullptr;
  }
  return pg;
}

}  // namespace

const BackendOps kPgBackend = {"postgresql", pgAccepts, pgOpen};

}  // namespace vtlib
