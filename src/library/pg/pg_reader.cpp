// pg_reader.cpp: the PostgreSQL connection's reader thread: it takes the batches the caller
// hands it, sends their statements, feeds and reads the socket, COPY data in and out, and
// queues the events for the caller (see pg_connection.h).
#include "pg/pg_connection.h"

namespace vtlib::pg_backend {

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
// result's columns. A position it names in the statement comes with it, as an error's does.
void PgConnection::pgOnNotice(const PGresult* r) {
  if (pgDropped()) return;
  PgEvent event = pgEvent(PgEvent::Kind::kNotice, gen_r_, pgIndex());
  try {
    const bool utf8 = pgUtf8();
    Message m = pgMessageOf(r, 0, utf8);
    pgStatementPosition(m, r, utf8);
    event.messages.push_back(std::move(m));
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
  bool refused = false;  // stopped: the next statement was not sent
  while (nextToSend_ < statements_.size() && !refused) {
    if (pgDropped()) return;
    if (!pgRunStatement(refused) && !refused) return;
    if (pgStopped()) refused = true;
  }
  PgEvent end = pgEvent(PgEvent::Kind::kBatchEnd, gen_r_, pgIndex());
  end.unsent = statements_.size() - std::min(statements_.size(), nextToSend_);
  pgPush(std::move(end));
}

// Send the next statement, cut again first when the string rule changed, and read its
// results. False when the batch ends here (sent failed, refused, lost or dropped); with
// `refused` set when it was stopped before the statement went out (nextToSend_ then
// counts only those sent).
bool PgConnection::pgRunStatement(bool& refused) {
  if (!pgRecutIfRulesChanged()) return false;
  if (nextToSend_ >= statements_.size()) return true;  // the rest, cut again, is empty
  if (pgRefuseUnended(nextToSend_)) return false;
  runningReturnsRows_.set(gen_r_,
                          statementKind(statements_[nextToSend_], Dialect::kPostgres).returnsRows);
  std::string error;
  const bool sent = pgStartSend(statements_[nextToSend_], error, refused);
  if (refused) return false;
  ++nextToSend_;
  if (!sent) {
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
    if (pgStopped() && dropping_) {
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

std::unique_ptr<RowBlock> PgConnection::pgNewBlock(std::size_t columns) {
  return takeBlock(mu_, spares_, columns);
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
      RowBlock& block = *pending_;
      const std::size_t offset = block.bytes.size();
      block.bytes.insert(block.bytes.end(), line.get(), line.get() + n);
      block.cells.push_back(BlockCell{offset, n, false});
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
    if (pgStopped() || copy.statement != index || !copy.complete) continue;
    copyIn_.start(std::move(copy.data), "");
    return;
  }
  copyIn_.start("", kCopyNoDataText);
}

// Feed the COPY FROM STDIN in flight. Returns false while part of it is still to be
// written (the reader's wait then also wakes when the socket takes more).
bool PgConnection::pgWriteCopyIn() {
  const PgCopyIn::Progress p = copyIn_.push(conn_.get(), pgStopped());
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

// A COPY FROM STDIN whose data the batch does not end is not sent: it fails with the
// library's message (which says so when the statement's line went on after its ';'), and
// the batch ends with it. Returns true when statement `index` is such a statement (its
// failure and the batch's end are then queued).
bool PgConnection::pgRefuseUnended(std::size_t index) {
  for (const CopyInData& copy : copyInData_) {
    if (copy.statement != index || copy.complete) continue;
    PgEvent end = pgEvent(PgEvent::Kind::kEnd, gen_r_, pgIndex());
    end.outcome = Outcome{false, false, 0};
    end.messages.push_back(Message{kMsgCopyDataUnended, 1, kServerErrorLevel,
                                   copy.lineGoesOn ? kCopyLineGoesOnText : kCopyUnendedText});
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

// Send `text` as one query in single-row mode. False with `error` set on failure, or with
// `refused` set when the batch was stopped before it went out.
bool PgConnection::pgStartSend(const std::string& text, std::string& error, bool& refused) {
  PGconn* c = conn_.get();
  // A cancel still on its way must not hit the statement sent now.
  canceller_.waitDelivered(kCancelDeliveryMs);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pgDropped()) {
      error = "the batch was cancelled";
      return false;
    }
    if (pgStopped()) {
      refused = true;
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

}  // namespace vtlib::pg_backend
