// pg_caller.cpp: the caller's side of a PostgreSQL connection: sending a batch, taking its
// events from the queue and delivering them as steps, cancelling (see pg_connection.h).
#include "library_ops.h"
#include "pg/pg_connection.h"

namespace vtlib::pg_backend {

void PgConnection::pgRecycleLocked(std::unique_ptr<RowBlock> block) {
  spares_.give(std::move(block));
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
  unsent_ = 0;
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

void PgConnection::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopGen_ = std::max(stopGen_.load(), gen_);
    if (busyGen_ == gen_ && inFlight_ && !dropping_) {
      dropping_ = true;  // the grace period for the server's answer starts
      droppedAt_ = std::chrono::steady_clock::now();
      canceller_.request();
    }
  }
  space_.notify_all();
  pgWakeReader();  // a COPY FROM STDIN being fed is ended as cancelled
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
  libraryOps().handedOver();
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
      // The stopped statement: the server's "canceling statement due to user request" (or
      // COPY's "the batch was cancelled") is the stop's own doing.
      if (!event.outcome.ok && stopGen_.load() >= gen_) {
        const auto cancelMsg =
            std::find_if(event.messages.begin(), event.messages.end(),
                         [](const Message& m) { return m.number == kQueryCanceledMsg; });
        if (cancelMsg != event.messages.end()) {
          event.messages.erase(cancelMsg);
          event.outcome.cancelled = true;
        }
      }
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
      unsent_ = event.unsent;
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
      // data(), not [], since a result of no columns has rows without cells.
      const BlockCell* ref = block_->cells.data() + row_ * block_->columns;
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

}  // namespace vtlib::pg_backend
