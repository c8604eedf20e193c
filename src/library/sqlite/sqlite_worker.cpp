// sqlite_worker.cpp: the embedded connection's worker thread: it runs the batches the caller's
// thread hands it, statement by statement as the engine finds them in the text, and queues
// their events (see sqlite_connection.h).
#include <algorithm>
#include <new>
#include <system_error>

#include "sqlite/sqlite_connection.h"

namespace vtlib::sqlite_backend {

SqliteConnection::~SqliteConnection() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cancelGen_ = UINT64_MAX;
    if (stepping_) sqlite3_interrupt(db_);
  }
  work_.notify_all();
  space_.notify_all();
  if (worker_.joinable()) worker_.join();
  sqliteClose(db_);
}

int SqliteConnection::progress(void* self) {
  auto* conn = static_cast<SqliteConnection*>(self);
  if (conn->steppingInline_) {
    if (!conn->inlineMayStop_ || std::chrono::steady_clock::now() < conn->inlineDeadline_) return 0;
    conn->inlineStopped_ = true;  // the worker runs it again from its start
    return 1;
  }
  // A stop that came between the test before the statement's start and its first step
  // (which clears an interrupt made while no statement ran) still ends it here.
  if (conn->stopped(conn->runningGen_.load())) return 1;
  if (conn->callerWaiting_.load() && conn->pending_ && conn->pending_->rows() > 0 &&
      conn->pendingDue()) {
    try {
      conn->publishPending(false);
    } catch (const std::bad_alloc&) {
      return 1;  // no exception may cross the engine; the statement ends as interrupted
    }
  }
  return 0;
}

void SqliteConnection::workerMain() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [this] { return stop_ || job_.has_value(); });
      if (stop_) return;
      job = std::move(*job_);
      job_.reset();
      runningGen_ = job.gen;
      workerRunning_ = true;
    }
    try {
      runBatch(job);
    } catch (const std::bad_alloc&) {
      setStepping(false);
      abandonBatch(job.gen);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropOutboxLocked();  // what a cancelled batch held back
      workerRunning_ = false;
    }
    finished_.notify_all();
  }
}

// Memory ran out while running a batch: end it with the engine's out-of-memory message.
void SqliteConnection::abandonBatch(std::uint64_t gen) {
  pending_.reset();
  try {
    push(failedEnd(gen, 0, sqliteOutOfMemory()));
    push(batchEnd(gen));
  } catch (const std::bad_alloc&) {
    cancelGen_ = std::max(cancelGen_.load(), gen);  // nothing more can be said
  }
}

// Run the batch's text statement by statement, each where the engine says it ends.
// A batch that began on the caller's thread goes on where that left it, first with the
// rows of the statement it handed over, if any.
void SqliteConnection::runBatch(Job& job) {
  const std::string& text = job.batch.text;
  const std::vector<StatementPlace>& places = job.batch.places;
  std::size_t pos = job.pos;
  std::uint64_t ends = job.ends;  // statement ends pushed, for the lockstep
  std::size_t unsent = 0;         // after a stop: the statements that never started
  if (job.rows) {
    RowsInFlight& rows = *job.rows;
    statementOffset_ = sqliteStatementStart(text, pos);
    setStepping(true);
    endRows(job.gen, rows.stmt.get(), rows);
    finishPrepared(job.gen, std::move(rows.stmt), rows.inTransaction);
    pos = rows.next;
    if (job.batch.lockstep && !rows.last && !awaitGoOn(job.gen, ++ends)) return;
  }
  while (pos < text.size() && !cancelled(job.gen)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, text.c_str() + pos, -1, 0, &raw, &tail);
    StmtPtr stmt(raw);
    if (rc == SQLITE_OK && !stmt) {  // only blanks, comments or ';'
      pos = static_cast<std::size_t>(tail - text.c_str());
      continue;
    }
    if (cancelled(job.gen)) return;
    statementOffset_ = sqliteStatementStart(text, pos);
    const int index = sqlitePlaceIndex(places, statementOffset_);
    const bool run = places.empty() || places[static_cast<std::size_t>(index)].run;
    if (!mayStart(job.gen, rc == SQLITE_OK && run)) {
      unsent = places.size() - std::min(places.size(), static_cast<std::size_t>(index));
      break;
    }
    if (rc != SQLITE_OK) {
      // A statement the front fails itself gets no message of the engine's.
      push(run ? failedEnd(job.gen, index, sqlitePrepareFailure(db_, places, index, pos))
               : goodEnd(job.gen, index));
      pos = sqliteSkipFailed(text, pos);
      if (job.batch.lockstep && pos < text.size() && !awaitGoOn(job.gen, ++ends)) return;
      continue;
    }
    // The batch's end follows the last statement's end at once.
    const bool last = onlyBlanks(tail);
    runPrepared(job.gen, index, run, std::move(stmt), last);
    pos = static_cast<std::size_t>(tail - text.c_str());
    if (job.batch.lockstep && !last && !awaitGoOn(job.gen, ++ends)) return;
  }
  if (cancelled(job.gen)) return;
  push(batchEnd(job.gen, unsent));
}

// Whether the statement about to be run (or reported) may start: the batch is not
// stopped. With `steps`, the engine counts as stepping from here, under the same lock as
// the test, so that a stop from now on interrupts the statement.
bool SqliteConnection::mayStart(std::uint64_t gen, bool steps) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped(gen)) return false;
  if (steps) stepping_ = true;
  return true;
}

// In a lockstep batch, after its `ends`-th statement end: wait until the caller has gone on
// past that end. False when the batch was cancelled instead.
bool SqliteConnection::awaitGoOn(std::uint64_t gen, std::uint64_t ends) {
  std::unique_lock<std::mutex> lock(mu_);
  // A stopped batch goes on to its end, where the next statement is found not to start.
  space_.wait(lock, [&] { return goOns_ >= ends || stopped(gen); });
  return !cancelled(gen);
}

// Run one prepared statement (or, with `run` false, only end it) and finalize it. A cancel
// that interrupted a statement which writes makes the engine roll back the whole open
// transaction: that is kept for the caller to report.
void SqliteConnection::runPrepared(std::uint64_t gen, int index, bool run, StmtPtr stmt,
                                   bool last) {
  if (!run) {
    push(goodEnd(gen, index), !last);
    return;
  }
  const bool inTransaction = sqlite3_get_autocommit(db_) == 0;  // stepping since mayStart
  runStatement(gen, index, stmt.get(), last);
  finishPrepared(gen, std::move(stmt), inTransaction);
}

// Finalize a statement the worker has run, and keep what a cancel did to the transaction.
void SqliteConnection::finishPrepared(std::uint64_t gen, StmtPtr stmt, bool inTransaction) {
  const int rc = sqlite3_finalize(stmt.release());
  setStepping(false);
  if ((rc & 0xff) == SQLITE_INTERRUPT && stopped(gen) && inTransaction &&
      sqlite3_get_autocommit(db_) != 0) {
    std::lock_guard<std::mutex> lock(mu_);
    notices_.push_back(Message{kMsgCancelRolledBack, 1, 16, kRolledBackText});
  }
}

// A statement that goes on stepping (the rows of one the caller's thread began) is
// interrupted at once when its batch was stopped meanwhile.
void SqliteConnection::setStepping(bool stepping) {
  std::lock_guard<std::mutex> lock(mu_);
  stepping_ = stepping;
  if (stepping && stopped(runningGen_.load())) sqlite3_interrupt(db_);
}

void SqliteConnection::runStatement(std::uint64_t gen, int index, sqlite3_stmt* stmt, bool last) {
  const int columns = sqlite3_column_count(stmt);
  const bool heads = columns > 0 && sqliteHeadsEmptyResult(stmt);
  runningReturnsRows_.set(gen, heads);
  int rc = sqlite3_step(stmt);
  if (columns > 0 && (heads || rc == SQLITE_ROW)) {
    runningReturnsRows_.set(gen, true);
    runRows(gen, index, stmt, rc, last);
    return;
  }
  // No result to show: a statement without columns, or one that is no query and gave no
  // row.
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  if (cancelled(gen) || inlineStopped_) return;
  Event end = rc == SQLITE_DONE ? goodEnd(gen, index) : failedEnd(gen, index, sqliteMessage(db_));
  if (rc == SQLITE_DONE && statementKind(sqlite3_sql(stmt), Dialect::kSqlite).changesRows) {
    end.outcome.hasCount = true;
    end.outcome.count =
        static_cast<std::int32_t>(std::min<sqlite3_int64>(sqlite3_changes64(db_), INT32_MAX));
  }
  push(std::move(end), !last);
}

std::unique_ptr<RowBlock> SqliteConnection::newBlock(std::size_t columns) {
  return takeBlock(mu_, spares_, columns);
}

// Convert one row into `block`. A value that cannot be converted is delivered as NULL
// and counted in `failures`; a datetime its column's form cannot hold exactly arrives
// with the engine's text of it, which prints whole (Conversion::kAsText).
void SqliteConnection::convertRow(const std::vector<ColumnDesc>& desc, SqliteFailures& failures,
                                  RowBlock& block, const ValueView* values) {
  for (std::size_t c = 0; c < desc.size(); ++c) {
    std::size_t offset = block.bytes.size();
    std::int32_t len = 0;
    bool null = values[c].type() == SQLITE_NULL;
    if (convertValue(desc[c].type, values[c], block.bytes, len) == Conversion::kFailed) {
      ++failures.counts[c];
      null = true;
    }
    block.cells.push_back(BlockCell{offset, len, null});
  }
  ++block.count;
}

// A statement that returns rows: read ahead, describe the columns, hand over the
// read-ahead rows, stream the rest and end the statement. On the caller's thread it stops
// after the read-ahead and leaves the rest in inFlight_ for the worker.
void SqliteConnection::runRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int rc,
                               bool last) {
  RowsInFlight rows;
  rows.index = index;
  rows.last = last;
  rows.rc = rc;
  if (!readAheadRows(gen, index, stmt, rows)) return;
  if (steppingInline_ && rows.rc == SQLITE_ROW) {
    inFlight_ = std::make_unique<RowsInFlight>(std::move(rows));
    return;
  }
  endRows(gen, stmt, rows);
}

// Read ahead, describe the columns and hand over the read-ahead rows (rows.rc is the
// current step's result, and then the last one's). False when the statement has ended
// meanwhile: it failed before its first row, was cancelled, or stopped inline. One that
// fails after some rows is described from them, and its end reports the failure after
// them, as after the read-ahead.
bool SqliteConnection::readAheadRows(std::uint64_t gen, int index, sqlite3_stmt* stmt,
                                     RowsInFlight& rows) {
  SqliteReadAhead ahead(sqlite3_column_count(stmt));
  rows.rc = sqliteReadAhead(stmt, rows.rc, ahead);
  if (cancelled(gen) || inlineStopped_) return false;
  // A statement that fails before its first row ends without columns.
  const bool failed = rows.rc != SQLITE_ROW && rows.rc != SQLITE_DONE;
  if (ahead.outOfMemory || (failed && ahead.limit.rows() == 0)) {
    push(failedEnd(gen, index, ahead.outOfMemory ? sqliteOutOfMemory() : sqliteMessage(db_)));
    return false;
  }
  std::vector<LengthRule> rules;
  rows.desc = sqliteDescribe(stmt, ahead, rules, rows.failures);
  std::unique_ptr<RowBlock> block =
      convertReadAhead(ahead, std::move(rules), rows.desc, rows.failures);
  // The read-ahead rows follow the columns at once, and the statement's end follows them
  // when the read-ahead has reached it.
  const bool haveRows = block->rows() > 0;
  if (!push(Event{Event::Kind::kColumns, gen, index, rows.desc, nullptr, {}, {}}, !haveRows))
    return false;
  return !haveRows || push(Event{Event::Kind::kRows, gen, index, {}, std::move(block), {}, {}},
                           rows.rc != SQLITE_DONE);
}

// Stream the rows after the read-ahead and end the statement.
void SqliteConnection::endRows(std::uint64_t gen, sqlite3_stmt* stmt, RowsInFlight& rows) {
  if (!streamRows(gen, rows.index, stmt, rows.rc, rows.desc, rows.failures)) return;
  Event end = goodEnd(gen, rows.index);
  rows.failures.report(rows.desc, end.messages);
  if (rows.rc != SQLITE_DONE) {
    end.outcome.ok = false;
    end.messages.push_back(sqliteMessage(db_));
  }
  push(std::move(end), !rows.last);
}

// Convert the read-ahead rows into one block, and settle the lengths in `desc` by `rules`
// from them.
std::unique_ptr<RowBlock> SqliteConnection::convertReadAhead(const SqliteReadAhead& ahead,
                                                             std::vector<LengthRule> rules,
                                                             std::vector<ColumnDesc>& desc,
                                                             SqliteFailures& failures) {
  const int n = ahead.columns;
  std::unique_ptr<RowBlock> block = newBlock(static_cast<std::size_t>(n));
  std::vector<ValueView> views;
  views.reserve(n);
  for (int r = 0; r < ahead.limit.rows(); ++r) {
    views.clear();
    for (int c = 0; c < n; ++c) views.emplace_back(ahead.at(r, c));
    convertRow(desc, failures, *block, views.data());
  }
  ColumnSizer sizer(std::move(rules));
  for (std::size_t r = 0; r < block->rows(); ++r) {
    for (int c = 0; c < n; ++c) {
      const BlockCell& cell = block->cells[r * n + c];
      if (cell.null) {
        sizer.addNull(c);
        continue;
      }
      const unsigned char* data = cell.len > 0 ? block->bytes.data() + cell.offset : nullptr;
      sizer.addValue(c, desc[c].type, data, cell.len);
    }
  }
  sizer.apply(desc);
  return block;
}

// Convert and hand over the rows after the read-ahead through pending_, from the current
// one (`rc` is its step's result) to the end; `rc` gets the last step's result. Returns
// false when the batch was cancelled meanwhile.
bool SqliteConnection::streamRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int& rc,
                                  const std::vector<ColumnDesc>& desc, SqliteFailures& failures) {
  const std::size_t n = desc.size();
  pendingGen_ = gen;
  pendingIndex_ = index;
  pending_ = newBlock(n);
  std::vector<ValueView> views;
  views.reserve(n);
  while (rc == SQLITE_ROW) {
    views.clear();
    // Each cell is read through its value object: the column accessors would take the
    // connection's lock and check for a failed allocation on every call, and this thread
    // is the only one that uses the connection (it is opened without locking).
    for (std::size_t c = 0; c < n; ++c)
      views.emplace_back(sqlite3_column_value(stmt, static_cast<int>(c)));
    convertRow(desc, failures, *pending_, views.data());
    if (pending_->rows() == 1) pendingSince_ = std::chrono::steady_clock::now();
    if ((pending_->full() || (callerWaiting_.load() && pendingDue())) && !publishPending(true))
      return false;
    rc = sqlite3_step(stmt);
  }
  const bool published = publishPending(true);
  pending_.reset();
  return published && !cancelled(gen);
}

// Queue an event for the caller, waiting for room. False when its batch was cancelled.
// An event pushed without `wake` waits in outbox_ and goes into the queue with the one
// that follows it, under the same lock.
bool SqliteConnection::push(Event event, bool wake) {
  event.offset = statementOffset_;
  if (event.kind == Event::Kind::kRows && stopped(event.gen) && !cancelled(event.gen)) {
    // The rows of a stopped statement are not delivered: only its end is.
    std::lock_guard<std::mutex> lock(mu_);
    recycleLocked(std::move(event.block));
    return true;
  }
  if (!wake && !cancelled(event.gen)) {
    outbox_.push_back(std::move(event));
    return true;
  }
  outbox_.push_back(std::move(event));
  const std::uint64_t gen = outbox_.back().gen;
  std::size_t blocks = 0;
  for (const Event& e : outbox_) blocks += e.block ? 1 : 0;
  const auto room = [&] {
    return queue_.size() + outbox_.size() <= kMaxQueued &&
           (blocks == 0 || queuedBlocks_ + blocks <= kMaxQueuedBlocks);
  };
  std::unique_lock<std::mutex> lock(mu_);
  if (!room() && !cancelled(gen)) {
    workerWaitsForRoom_ = true;
    space_.wait(lock, [&] { return room() || cancelled(gen); });
    workerWaitsForRoom_ = false;
  }
  if (cancelled(gen)) {
    dropOutboxLocked();
    return false;
  }
  queuedBlocks_ += blocks;
  for (Event& e : outbox_) queue_.push_back(std::move(e));
  outbox_.clear();
  queuedEvents_.store(queue_.size(), std::memory_order_release);
  signalLocked();
  return true;
}

// The events held back for a cancelled batch are dropped. Requires: mu_ held.
void SqliteConnection::dropOutboxLocked() {
  for (Event& e : outbox_)
    if (e.block) recycleLocked(std::move(e.block));
  outbox_.clear();
}

// Wake the caller through the readiness signal when it waits for it. Requires: mu_ held.
void SqliteConnection::signalLocked() {
  if (!callerWaiting_) return;
  callerWaiting_ = false;
  signal_.raise();
}

// Hand the rows made so far to the caller, if there are any and the queue has room.
// Runs on the worker thread, also from inside a step through the progress handler, so a
// caller waiting for rows gets them however long the next row takes. Returns false when
// the batch was cancelled.
bool SqliteConnection::publishPending(bool wait) {
  if (!pending_ || pending_->rows() == 0) return !cancelled(pendingGen_);
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!wait && (queue_.size() >= kMaxQueued || queuedBlocks_ >= kMaxQueuedBlocks)) return true;
  }
  Event event{Event::Kind::kRows, pendingGen_, pendingIndex_, {}, std::move(pending_), {}, {}};
  const std::size_t columns = event.block->columns;
  const bool ok = push(std::move(event));
  pending_ = newBlock(columns);
  return ok;
}

}  // namespace vtlib::sqlite_backend
