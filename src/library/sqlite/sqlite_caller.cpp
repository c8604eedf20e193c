// sqlite_caller.cpp: the caller's side of an embedded connection: sending a batch, taking its
// events from the queue and delivering them as steps, cancelling (see sqlite_connection.h).
#include <algorithm>

#include "sqlite/sqlite_connection.h"

namespace vtlib::sqlite_backend {

void SqliteConnection::recycleLocked(std::unique_ptr<RowBlock> block) {
  spares_.give(std::move(block));
}

// Take the event at the head of the queue. Requires: mu_ held, the queue not empty.
Event SqliteConnection::popLocked() {
  Event event = std::move(queue_.front());
  queue_.pop_front();
  if (event.block) --queuedBlocks_;
  queuedEvents_.store(queue_.size(), std::memory_order_release);
  return event;
}

void SqliteConnection::dropStaleLocked() {
  while (!queue_.empty() && queue_.front().gen != gen_) recycleLocked(popLocked().block);
}

// Whatever was taken from the queue but not yet delivered is dropped (a new batch, a
// cancel); the block being delivered stays. Requires: mu_ held.
void SqliteConnection::dropTaken() {
  for (Event& event : taken_)
    if (event.block) delivered_.push_back(std::move(event.block));
  taken_.clear();
  for (std::unique_ptr<RowBlock>& block : delivered_) recycleLocked(std::move(block));
  delivered_.clear();
}

// Move every event of the current batch from the queue into taken_, under one lock: the
// caller then delivers them without taking the lock again. An empty queue is looked at
// once more after a moment while the worker still runs the batch. False when there is
// nothing, after which the readiness signal tells of the next event.
bool SqliteConnection::takeEvents() {
  if (inlineDue()) runInline();
  bool wakeWorker = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (std::unique_ptr<RowBlock>& block : delivered_) recycleLocked(std::move(block));
    delivered_.clear();
    dropStaleLocked();
    if (queue_.empty() && (job_ || workerRunning_) && !cancelled(gen_)) {
      lock.unlock();
      const bool came = awaitEvent();
      lock.lock();
      if (came) dropStaleLocked();
    }
    if (queue_.empty()) {
      waitForSignalLocked();
      return false;
    }
    taken_.swap(queue_);
    queuedBlocks_ = 0;
    queuedEvents_.store(0, std::memory_order_release);
    wakeWorker = workerWaitsForRoom_;
  }
  if (wakeWorker) space_.notify_one();
  return true;
}

// The queue is empty while the worker runs the current batch: look for its next event a
// little longer (see kCallerSpin). True when one has come.
bool SqliteConnection::awaitEvent() {
  const auto end = std::chrono::steady_clock::now() + kCallerSpin;
  do {
    std::this_thread::yield();
    if (queuedEvents_.load(std::memory_order_acquire) > 0) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool SqliteConnection::send(Batch batch, Sink& sink) {
  const bool query = sqliteLooksLikeQuery(batch.text);
  if (!query && !startWorker()) {
    sink.error(VTEXRESOURCE, VTE_INIT, -1, kNoWorkerText, nullptr);
    return false;
  }
  std::vector<Message> notices;
  {
    std::lock_guard<std::mutex> lock(mu_);
    notices.swap(notices_);
    if (block_) recycleLocked(std::move(block_));
    dropTaken();
    cancelGen_ = std::max(cancelGen_.load(), gen_);  // whatever ran before is over
    ++gen_;
    dropStaleLocked();
    goOns_ = 0;
    lockstep_ = batch.lockstep;
    // An idle worker leaves a batch that begins with a query to the caller's thread, which
    // ready() and step() run it on; the readiness signal stays raised meanwhile, as they
    // have something to do at once. Any other batch starts on the worker now.
    inline_ = query && !job_ && !workerRunning_;
    if (inline_) {
      inlineJob_ = Job{gen_, std::move(batch), 0, 0, nullptr};
      callerWaiting_ = false;
      signal_.raise();
    } else {
      inlineJob_ = Job{};
      waitForSignalLocked();
      job_ = Job{gen_, std::move(batch), 0, 0, nullptr};
    }
  }
  goOnOwed_ = false;
  unsent_ = 0;
  space_.notify_all();
  work_.notify_all();
  for (const Message& msg : notices) sink.message(msg);  // a cancel's, told late
  ended_ = false;
  row_ = 0;
  index_ = 0;
  offset_ = 0;
  columns_.clear();
  cells_.clear();
  outcome_ = Outcome{};
  return true;
}

// An inline batch runs its next statement here (within kInlineBudget), so that the
// answer tells whether a reply is there; one that the worker takes over is waited for.
bool SqliteConnection::ready() {
  if (ended_ || (block_ && row_ < block_->rows()) || !taken_.empty()) return true;
  if (inlineDue()) runInline();
  std::lock_guard<std::mutex> lock(mu_);
  dropStaleLocked();
  if (!queue_.empty()) return true;
  waitForSignalLocked();
  return false;
}

// The queue is empty: clear the readiness signal and have the worker raise it at the next
// event, so that the descriptor is readable only when something is there. Requires: mu_
// held.
void SqliteConnection::waitForSignalLocked() {
  signal_.clear();
  callerWaiting_ = true;
}

void SqliteConnection::cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelGen_ = std::max(cancelGen_.load(), gen_);
    // The worker runs only batches up to gen_: a statement it steps is cancelled now.
    if (stepping_) sqlite3_interrupt(db_);
    while (!queue_.empty()) recycleLocked(popLocked().block);
    dropTaken();
  }
  space_.notify_all();
  inline_ = false;  // nothing runs between two steps on the caller's thread
  inlineJob_ = Job{};
  ended_ = true;  // the current row's cells stay readable
}

// Runs on the caller's thread, as every operation; the worker and the caller's own inline
// run test stopGen_ before each statement they start (mayStart, runInline).
void SqliteConnection::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopGen_ = std::max(stopGen_.load(), gen_);
    if (stepping_) sqlite3_interrupt(db_);
  }
  space_.notify_all();  // a worker waiting for the lockstep's go-on goes to the batch's end
}

// Wait a moment for the worker to be done with the cancelled batch, then report what the
// cancel did to the transaction.
void SqliteConnection::reportCancelled(Sink& sink) {
  std::vector<Message> notices;
  {
    std::unique_lock<std::mutex> lock(mu_);
    finished_.wait_for(lock, kCancelSettle, [this] { return !job_ && !workerRunning_; });
    notices.swap(notices_);
  }
  for (const Message& msg : notices) sink.message(msg);
}

Step SqliteConnection::step(Sink& sink) {
  if (ended_) return Step::kBatchEnd;
  if (goOnOwed_) {  // a lockstep batch goes on to its next statement
    goOnOwed_ = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++goOns_;
    }
    space_.notify_all();
  }
  for (;;) {
    if (block_ && row_ < block_->rows()) {
      const BlockCell* ref = &block_->cells[row_ * block_->columns];
      for (std::size_t c = 0; c < block_->columns; ++c) {
        unsigned char* data = nullptr;  // NULL
        if (!ref[c].null)
          data = ref[c].len == 0 ? emptyValueData() : block_->bytes.data() + ref[c].offset;
        cells_[c] = vtrowinfor{ref[c].len, data};
      }
      ++row_;
      return Step::kRow;
    }
    if (block_) delivered_.push_back(std::move(block_));
    if (taken_.empty() && !takeEvents()) return Step::kPending;
    Event event = std::move(taken_.front());
    taken_.pop_front();
    switch (event.kind) {
      case Event::Kind::kColumns:
        index_ = event.index;
        offset_ = event.offset;
        columns_ = std::move(event.columns);
        cells_.assign(columns_.size(), vtrowinfor{0, nullptr});
        return Step::kColumns;
      case Event::Kind::kRows:
        block_ = std::move(event.block);
        row_ = 0;
        break;
      case Event::Kind::kEnd:
        index_ = event.index;
        offset_ = event.offset;
        outcome_ = event.outcome;
        // The stopped statement: the engine's "interrupted" is the stop's own doing.
        if (!outcome_.ok && stopped(gen_) && !event.messages.empty() &&
            (event.messages.back().number & 0xff) == SQLITE_INTERRUPT) {
          event.messages.pop_back();
          outcome_.cancelled = true;
        }
        for (const Message& msg : event.messages) sink.message(msg);
        goOnOwed_ = lockstep_;
        return Step::kStatementEnd;
      case Event::Kind::kBatchEnd:
        ended_ = true;
        unsent_ = event.unsent;
        if (stopped(gen_)) {  // what the stop did to the transaction
          std::vector<Message> notices;
          {
            std::lock_guard<std::mutex> lock(mu_);
            notices.swap(notices_);
          }
          for (const Message& msg : notices) sink.message(msg);
        }
        return Step::kBatchEnd;
    }
  }
}

}  // namespace vtlib::sqlite_backend
