// pg_connection.h: a connection of the PostgreSQL backend. Its reader thread owns the
// libpq connection while a batch runs (pg_reader.cpp): it sends the statements one after
// another in single-row mode, the next once the previous has ended (failed or not), reads
// their results and converts the rows into the library's cells (pg_results.cpp), and hands
// them to the caller in blocks through a queue bounded by events and bytes, with the
// notices, COPY data lines and notifications in the order the server sent them. The caller
// takes the events as steps (pg_caller.cpp) and never waits for the server; memory stays
// flat for any result size. Internal to the PostgreSQL backend.
#pragma once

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

namespace vtlib::pg_backend {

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
constexpr const char* kCopyLineGoesOnText =
    "The data of COPY FROM STDIN must start on the line after the statement's ';', but text "
    "follows the ';' on its line; the statement was not run.";
constexpr const char* kCopyNoDataText = "the batch holds no data for this COPY FROM STDIN";
constexpr unsigned int kNumericOid = 1700;          // the server's numeric type
constexpr std::int32_t kQueryCanceledMsg = 157014;  // SQLSTATE 57014, query_canceled

struct PgResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultCloser>;

struct PgFreer {
  void operator()(char* p) const { PQfreemem(p); }
};
using PgMemPtr = std::unique_ptr<char, PgFreer>;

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
  std::unique_ptr<RowBlock> block{};
  Outcome outcome{};
  std::vector<Message> messages{};
  Failure failure = Failure::kNone;  // kEnd: what follows the messages
  std::string text{};                // kEnd (kLoss, kIo), kLost, kSendFailed
  std::vector<Message> counts{};     // kEnd: the conversion counts, last
  std::vector<Notification> notes{};
  std::size_t unsent = 0;  // kBatchEnd of a stopped batch: statements never sent
};

inline PgEvent pgEvent(PgEvent::Kind kind, std::uint64_t gen, int index) {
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
Message pgMessageOf(const PGresult* r, int fallbackLevel, bool utf8);

// Is this error result the server's goodbye (FATAL or PANIC: it closes the connection)?
bool pgEndsSession(const PGresult* r);

// The bytes the values of the one-row result `r` take, as the server sent them.
std::size_t pgRowBytes(const PGresult* r);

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
  void stop() override;
  std::size_t unsent() const override { return unsent_; }
  bool dead() const override { return dead_; }
  bool runningReturnsRows() const override { return runningReturnsRows_.of(gen_); }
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
  bool pgRunStatement(bool& refused);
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
  bool pgStartSend(const std::string& text, std::string& error, bool& refused);
  bool pgBackslashNow() const;
  bool pgUtf8() const;
  int pgIndex() const { return std::min(statementCount_, lastIndex_); }
  bool pgDropped() const { return cancelGen_.load() >= gen_r_; }
  // The batch sends nothing more: stopped (stop()) or dropped.
  bool pgStopped() const { return stopGen_.load() >= gen_r_ || pgDropped(); }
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
  void pgStatementPosition(Message& m, const PGresult* r, bool utf8) const;
  void pgAddCounts(PgEvent& end);
  std::unique_ptr<RowBlock> pgNewBlock(std::size_t columns);
  void pgSignalLocked();
  void pgWakeReader() {
    wake_.raise();
    wakeRaised_ = true;
  }

  // ---- caller's thread ----
  void pgRecycleLocked(std::unique_ptr<RowBlock> block);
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
  BlockSpares spares_{4};
  std::unique_ptr<PgRecutWork> recutWork_;  // the caller's answer to kRecut
  bool stop_ = false;
  std::uint64_t busyGen_ = 0;  // the batch the reader runs, 0 while idle
  bool inFlight_ = false;      // the reader has a statement at the server
  bool dropping_ = false;      // the statement in flight belongs to a dropped or stopped
                               // batch, and a cancel request went out for it
  std::chrono::steady_clock::time_point droppedAt_;  // ... dropped at this time

  std::atomic<std::uint64_t> cancelGen_{0};  // batches up to this one are dropped
  // Batches up to this one are stopped: the reader sends none of their statements any
  // more. Set under mu_, and tested under mu_ where the reader commits to sending a
  // statement (pgStartSend), so each statement is either sent before the stop (and its
  // results come) or never sent (and counted in the batch end's unsent).
  std::atomic<std::uint64_t> stopGen_{0};
  std::atomic<bool> callerWaiting_{true};  // set under mu_: the caller found the queue
                                           // empty and waits for signal_
  std::atomic<bool> backslash_{false};     // standard_conforming_strings is off
  // Whether the statement sent or ended last returns rows.
  RowsFlag runningReturnsRows_;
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
  std::vector<std::unique_ptr<RowBlock>> ahead_;
  ReadAheadLimit aheadLimit_;
  bool described_ = false;  // kColumns went out for the running statement
  std::vector<int> codes_;
  std::vector<ColumnDesc> rcolumns_;
  std::vector<std::int64_t> failures_;  // per column: values of the running statement that
                                        // could not be converted (delivered as NULL)
  std::unique_ptr<RowBlock> pending_;   // rows (or COPY lines) not yet handed over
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
  std::size_t unsent_ = 0;           // from the batch end of a stopped batch
  std::unique_ptr<RowBlock> block_;  // rows (or lines) being delivered
  std::size_t row_ = 0;
  std::vector<ColumnDesc> columns_;
  std::vector<vtrowinfor> cells_;
  std::string_view copyLine_;
  Outcome outcome_;
};

}  // namespace vtlib::pg_backend
