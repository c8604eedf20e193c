// sqlite_connection.h: a connection of the embedded database backend. A batch runs on
// the caller's thread while it holds only short queries (sqlite_inline.cpp), and on the
// connection's worker thread otherwise (sqlite_worker.cpp); either way its results reach
// the caller as events through a bounded queue (memory stays flat for any result size),
// which the caller takes from (sqlite_caller.cpp). A readiness signal tells the caller that
// events are waiting. Internal to the embedded database backend.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "platform.h"
#include "sqlite/sqlite_readahead.h"
#include "sqlite/sqlite_statements.h"
#include "sqlite/sqlite_types.h"
#include <sqlite3.h>

namespace vtlib::sqlite_backend {

// Events waiting for the caller, at most: row blocks, and events of any kind. The small
// events of short statements queue up well past the blocks, so that the worker runs on
// through a batch of them while the caller prints, and the caller takes many at a time.
constexpr std::size_t kMaxQueuedBlocks = 4;
constexpr std::size_t kMaxQueued = 32;
// A caller that finds the queue empty while the worker runs its batch looks again for this
// long, yielding the processor, before it waits on the readiness signal: the next short
// statement's events come within microseconds, and going to sleep and being woken costs
// more than the statement.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
// A batch starts on the caller's thread, which runs its queries itself while each takes
// less than this; a longer one is stopped and run again on the worker, which then runs
// the rest of the batch (see runInline).
constexpr auto kInlineBudget = std::chrono::milliseconds(1);
constexpr int kProgressOps = 1000;       // VM steps between cancel checks
constexpr std::size_t kEagerRows = 256;  // rows handed to a waiting caller at once,
constexpr auto kEagerDelay = std::chrono::milliseconds(2);  // or after this long
constexpr auto kCancelSettle = std::chrono::seconds(2);     // reportCancelled's longest wait

constexpr const char* kNoWorkerText = "cannot start the database's worker thread";
constexpr const char* kRolledBackText =
    "the transaction was rolled back because its statement was cancelled";

struct Event {
  enum class Kind { kColumns, kRows, kEnd, kBatchEnd };
  Kind kind = Kind::kBatchEnd;
  std::uint64_t gen = 0;
  int index = 0;
  std::vector<ColumnDesc> columns;  // kColumns
  std::unique_ptr<RowBlock> block;  // kRows
  Outcome outcome;                  // kEnd
  std::vector<Message> messages;    // kEnd: the conversion counts, then why the
                                    // statement failed
  std::size_t offset = 0;           // the statement's first byte in the command text
  std::size_t unsent = 0;           // kBatchEnd of a stopped batch: the statements (of
                                    // Batch::places) that never started
};

// The end of statement `index` of batch `gen`: failed with `why`, or ended well.
inline Event failedEnd(std::uint64_t gen, int index, Message why) {
  return Event{Event::Kind::kEnd, gen, index, {}, nullptr, {false, false, 0}, {std::move(why)}};
}
inline Event goodEnd(std::uint64_t gen, int index) {
  return Event{Event::Kind::kEnd, gen, index, {}, nullptr, {}, {}};
}
inline Event batchEnd(std::uint64_t gen, std::size_t unsent = 0) {
  Event event{Event::Kind::kBatchEnd, gen, 0, {}, nullptr, {}, {}};
  event.unsent = unsent;
  return event;
}

// A statement whose read-ahead rows the caller's thread has handed over: the worker
// streams the rest of its rows and ends it.
struct RowsInFlight {
  StmtPtr stmt;
  int index = 0;
  bool last = false;
  int rc = SQLITE_ROW;  // the last step's result
  std::vector<ColumnDesc> desc;
  SqliteFailures failures;
  bool inTransaction = false;  // a transaction was open when the statement began
  std::size_t next = 0;        // where the batch goes on after it
};

struct Job {
  std::uint64_t gen = 0;
  Batch batch;
  std::size_t pos = 0;                 // where the worker begins in batch.text
  std::uint64_t ends = 0;              // statement ends already given (for the lockstep)
  std::unique_ptr<RowsInFlight> rows;  // a statement to go on with first, if any
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, platform::ReadySignal signal)
      : db_(db), signal_(std::move(signal)) {}
  ~SqliteConnection() override;
  // The progress handler is set before the worker is there to race with it. The worker
  // starts with the first batch it is given: a session of short queries never needs it.
  void start() { sqlite3_progress_handler(db_, kProgressOps, &SqliteConnection::progress, this); }

  Dialect dialect() const override { return Dialect::kSqlite; }
  bool send(Batch batch, Sink& sink) override;
  bool ready() override;
  int readyFd() const override { return signal_.fd(); }
  void cancel() override;
  void stop() override;
  std::size_t unsent() const override { return unsent_; }
  void reportCancelled(Sink& sink) override;
  bool findsStatementEnds() const override { return true; }
  bool dead() const override { return false; }
  bool runningReturnsRows() const override { return runningReturnsRows_.of(gen_); }

  Step step(Sink& sink) override;
  int statementIndex() const override { return index_; }
  std::size_t statementOffset() const override { return offset_; }
  const std::vector<ColumnDesc>& columns() const override { return columns_; }
  const vtrowinfor* cells() const override { return cells_.data(); }
  Outcome outcome() const override { return outcome_; }

 private:
  // ---- worker thread ----
  void workerMain();
  void runBatch(Job& job);
  bool awaitGoOn(std::uint64_t gen, std::uint64_t ends);
  bool mayStart(std::uint64_t gen, bool steps);
  void runPrepared(std::uint64_t gen, int index, bool run, StmtPtr stmt, bool last);
  void finishPrepared(std::uint64_t gen, StmtPtr stmt, bool inTransaction);
  void setStepping(bool stepping);
  void runStatement(std::uint64_t gen, int index, sqlite3_stmt* stmt, bool last);
  void runRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int rc, bool last);
  bool readAheadRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, RowsInFlight& rows);
  void endRows(std::uint64_t gen, sqlite3_stmt* stmt, RowsInFlight& rows);
  std::unique_ptr<RowBlock> convertReadAhead(const SqliteReadAhead& ahead,
                                             std::vector<LengthRule> rules,
                                             std::vector<ColumnDesc>& desc,
                                             SqliteFailures& failures);
  bool streamRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int& rc,
                  const std::vector<ColumnDesc>& desc, SqliteFailures& failures);
  // Queue an event; with `wake` false the caller is woken by the event that follows at
  // once instead (one wake-up for a statement whose events come together).
  bool push(Event event, bool wake = true);
  void dropOutboxLocked();
  bool publishPending(bool wait);
  void abandonBatch(std::uint64_t gen);
  // The waiting caller should get the pending rows now: enough of them have gathered, or
  // the first has waited long enough. Gathering a few saves a wake-up per row.
  bool pendingDue() const {
    return pending_->rows() >= kEagerRows ||
           std::chrono::steady_clock::now() - pendingSince_ >= kEagerDelay;
  }
  void signalLocked();
  bool cancelled(std::uint64_t gen) const { return cancelGen_.load() >= gen; }
  // No statement of batch `gen` starts any more: it was stopped or cancelled.
  bool stopped(std::uint64_t gen) const { return stopGen_.load() >= gen || cancelled(gen); }
  std::unique_ptr<RowBlock> newBlock(std::size_t columns);
  void convertRow(const std::vector<ColumnDesc>& desc, SqliteFailures& failures, RowBlock& block,
                  const ValueView* values);
  static int progress(void* self);

  // ---- caller's thread; `mu_` held ----
  void dropStaleLocked();
  void waitForSignalLocked();
  void recycleLocked(std::unique_ptr<RowBlock> block);
  Event popLocked();
  // ---- caller's thread ----
  void runInline();
  void runInlineStatement(StmtPtr stmt, int index, const char* tail);
  void handOver(std::unique_ptr<RowsInFlight> rows);
  bool startWorker();
  bool awaitEvent();
  // The inline batch may run its next statement: nothing it gave is still queued, and in
  // a lockstep batch the caller has gone on past the last statement's end.
  bool inlineDue() const {
    return inline_ && queuedEvents_.load() == 0 && (!lockstep_ || inlineJob_.ends <= goOns_);
  }
  bool takeEvents();
  void dropTaken();

  sqlite3* db_;
  platform::ReadySignal signal_;  // readable while the caller has events to take
  std::thread worker_;

  std::mutex mu_;
  std::condition_variable work_;   // the worker waits for a job or the end
  std::condition_variable space_;  // the worker waits for room in the queue, or (in a
                                   // lockstep batch) for the caller to go on
  std::optional<Job> job_;
  std::deque<Event> queue_;
  std::size_t queuedBlocks_ = 0;              // row blocks in queue_
  std::atomic<std::size_t> queuedEvents_{0};  // queue_.size(), for the caller's brief look
  bool workerWaitsForRoom_ = false;           // the worker waits on space_ for room in queue_
  std::vector<Event> outbox_;                 // worker: events held back by push()
  BlockSpares spares_{kMaxQueuedBlocks + 2};
  bool stop_ = false;
  // The engine is interrupted only while the worker runs a statement (from its first
  // step to its finalize), so that no interrupt is left pending for the engine's own work
  // between statements, such as the checkpoint at the close.
  bool stepping_ = false;
  bool workerRunning_ = false;        // the worker runs a batch
  std::condition_variable finished_;  // the caller waits for the worker to be done
  std::vector<Message> notices_;      // what cancels did, for the caller to report
  std::uint64_t goOns_ = 0;           // a lockstep batch's statement ends the caller has
                                      // gone on past

  std::atomic<std::uint64_t> cancelGen_{0};  // batches up to this one are cancelled
  // Batches up to this one are stopped (stop()): a thread tests it, under mu_, right before
  // it starts a statement, and stop() sets it under mu_ and interrupts the statement that
  // runs; so a statement either starts before the stop, and is interrupted and reported,
  // or never starts, and is counted in the batch end's unsent.
  std::atomic<std::uint64_t> stopGen_{0};
  std::atomic<std::uint64_t> runningGen_{0};  // the batch the worker runs
  // Whether the statement run or ended last returns rows.
  RowsFlag runningReturnsRows_;
  std::atomic<bool> callerWaiting_{true};  // set under mu_: the caller found the queue
                                           // empty and waits for signal_
  std::size_t statementOffset_ = 0;        // worker: the running statement's first byte; push()
                                           // stamps it on every event
  // Worker's rows not yet handed over: given to the caller when the block is full or the
  // caller waits.
  std::unique_ptr<RowBlock> pending_;
  std::uint64_t pendingGen_ = 0;
  std::chrono::steady_clock::time_point pendingSince_;  // when its first row was made
  int pendingIndex_ = 0;

  // A batch that the caller's thread runs itself (while the worker is idle), one statement
  // at a time as step() asks for events, until it hands the rest over to the worker.
  bool inline_ = false;  // caller: the current batch runs here
  Job inlineJob_;        // caller: its batch and where it has got to
  // The thread that steps: a statement runs on the caller's thread, and may be stopped
  // once kInlineBudget has passed (inlineStopped_ then tells that it was).
  bool steppingInline_ = false;
  bool inlineMayStop_ = false;
  bool inlineStopped_ = false;
  std::chrono::steady_clock::time_point inlineDeadline_;
  std::unique_ptr<RowsInFlight> inFlight_;  // a statement whose rows go on, made inline

  // Caller's side of the current batch.
  std::uint64_t gen_ = 0;
  bool ended_ = true;
  bool lockstep_ = false;            // the batch runs in lockstep (Batch::lockstep)
  bool goOnOwed_ = false;            // the last event returned ended one of its statements
  std::unique_ptr<RowBlock> block_;  // rows being delivered
  // Events taken from queue_ all at once, to be returned one by one without the lock, and
  // the blocks delivered meanwhile, given back to spares_ at the next take.
  std::deque<Event> taken_;
  std::vector<std::unique_ptr<RowBlock>> delivered_;
  std::size_t row_ = 0;
  int index_ = 0;
  std::size_t offset_ = 0;
  std::vector<ColumnDesc> columns_;
  std::vector<vtrowinfor> cells_;
  Outcome outcome_;
  std::size_t unsent_ = 0;  // from the batch end of a stopped batch
};

}  // namespace vtlib::sqlite_backend
