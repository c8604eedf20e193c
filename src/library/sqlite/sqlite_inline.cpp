// sqlite_inline.cpp: an embedded batch run on the caller's own thread, statement by statement,
// until it meets work that only the worker can bound (see sqlite_connection.h).
#include <algorithm>
#include <new>
#include <system_error>

#include "sqlite/sqlite_connection.h"

namespace vtlib::sqlite_backend {

// Run the inline batch on to its next event: the next statement, queued whole, or the
// batch's end. Work the caller's thread cannot bound goes to the worker with the rest of
// the batch: a statement that writes (a long one could not be stopped short without
// undoing it), a query that has not ended within kInlineBudget (stopped and run again
// there: it has changed nothing and shown nothing), and the rows of a query beyond its
// read-ahead (so that a long result is made on one thread while printed on the other).
void SqliteConnection::runInline() {
  Job& job = inlineJob_;
  const std::string& text = job.batch.text;
  try {
    while (job.pos < text.size()) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      const int rc = sqlite3_prepare_v3(db_, text.c_str() + job.pos, -1, 0, &raw, &tail);
      StmtPtr stmt(raw);
      if (rc == SQLITE_OK && !stmt) {  // only blanks, comments or ';'
        job.pos = static_cast<std::size_t>(tail - text.c_str());
        continue;
      }
      statementOffset_ = sqliteStatementStart(text, job.pos);
      const std::vector<StatementPlace>& places = job.batch.places;
      const int index = sqlitePlaceIndex(places, statementOffset_);
      const bool run = places.empty() || places[static_cast<std::size_t>(index)].run;
      if (stopped(job.gen)) {  // stop() runs on this thread too: never inside a statement
        inline_ = false;
        push(batchEnd(job.gen,
                      places.size() - std::min(places.size(), static_cast<std::size_t>(index))));
        return;
      }
      if (rc != SQLITE_OK) {
        push(run ? failedEnd(job.gen, index, sqlitePrepareFailure(db_, places, index, job.pos))
                 : goodEnd(job.gen, index));
        job.pos = sqliteSkipFailed(text, job.pos);
        ++job.ends;
        return;
      }
      if (run && sqlite3_stmt_readonly(stmt.get()) == 0) {
        handOver(nullptr);
        return;
      }
      if (!run) {
        push(goodEnd(job.gen, index));
        job.pos = static_cast<std::size_t>(tail - text.c_str());
        ++job.ends;
        return;
      }
      runInlineStatement(std::move(stmt), index, tail);
      return;
    }
    inline_ = false;
    push(batchEnd(job.gen));
  } catch (const std::bad_alloc&) {
    steppingInline_ = false;
    inline_ = false;
    inFlight_.reset();
    abandonBatch(job.gen);
  }
}

// Run a statement that changes nothing on the caller's thread. A query may be stopped
// once kInlineBudget has passed; the other statements that change nothing (BEGIN, COMMIT,
// a PRAGMA that sets) take a moment and are never stopped, since one that has done its
// work may still be reported as stopped.
void SqliteConnection::runInlineStatement(StmtPtr stmt, int index, const char* tail) {
  Job& job = inlineJob_;
  const std::size_t next = static_cast<std::size_t>(tail - job.batch.text.c_str());
  const bool last = onlyBlanks(tail);
  const bool inTransaction = sqlite3_get_autocommit(db_) == 0;
  steppingInline_ = true;
  inlineMayStop_ = sqlite3_column_count(stmt.get()) > 0;
  inlineStopped_ = false;
  inlineDeadline_ = std::chrono::steady_clock::now() + kInlineBudget;
  runStatement(job.gen, index, stmt.get(), last);
  steppingInline_ = false;
  if (inlineStopped_) {
    inlineStopped_ = false;
    stmt.reset();
    handOver(nullptr);
    return;
  }
  if (inFlight_) {
    inFlight_->stmt = std::move(stmt);
    inFlight_->inTransaction = inTransaction;
    inFlight_->next = next;
    handOver(std::move(inFlight_));
    return;
  }
  stmt.reset();
  job.pos = next;
  ++job.ends;
  if (last) {
    inline_ = false;
    push(batchEnd(job.gen));
  }
}

// Give the rest of the inline batch to the worker, from the statement at inlineJob_.pos
// (or, with `rows`, from that statement's rows after its read-ahead).
void SqliteConnection::handOver(std::unique_ptr<RowsInFlight> rows) {
  if (!startWorker()) {
    inline_ = false;
    rows.reset();
    push(failedEnd(inlineJob_.gen, 0, Message{SQLITE_ERROR, 1, 16, kNoWorkerText}));
    push(batchEnd(inlineJob_.gen));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    inline_ = false;
    inlineJob_.rows = std::move(rows);
    job_ = std::move(inlineJob_);
    inlineJob_ = Job{};
  }
  work_.notify_all();
}

// Start the worker unless it runs. False when no thread can be made.
bool SqliteConnection::startWorker() {
  if (worker_.joinable()) return true;
  try {
    worker_ = std::thread(&SqliteConnection::workerMain, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace vtlib::sqlite_backend
