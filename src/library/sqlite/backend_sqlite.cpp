// backend_sqlite.cpp: the embedded database backend. Each connection has a worker thread
// that runs the batch's statements one after another, as the engine itself finds them in
// the command text, and hands their results to the caller's thread through a bounded
// queue of events (memory stays flat for any result size); a readiness signal tells the
// caller that events are waiting. Fills kSqliteBackend.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backend.h"
#include "backend_kit.h"
#include "platform.h"
#include "splitter.h"
#include "sqlite/sqlite_types.h"
#include <sqlite3.h>

namespace vtlib {
namespace {

constexpr std::size_t kBlockRows = 512;  // a block of rows is handed over when full
constexpr std::size_t kBlockBytes = 256 * 1024;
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

struct CellRef {
  std::size_t offset;
  std::int32_t len;  // 0 for an empty value, and for a NULL
  bool null;         // NULL, or a value that could not be converted
};

// Rows converted to their binary forms.
struct RowBlock {
  std::size_t columns = 0;
  std::vector<unsigned char> bytes;
  std::vector<CellRef> cells;  // rows x columns
  std::size_t rows() const { return columns == 0 ? 0 : cells.size() / columns; }
  bool full() const { return rows() >= kBlockRows || bytes.size() >= kBlockBytes; }
};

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
};

// The message of the engine's last error on db.
Message sqliteMessage(sqlite3* db) {
  return Message{sqlite3_extended_errcode(db), 1, 16, sqlite3_errmsg(db)};
}

// The message of a statement that the engine could not prepare from byte `pos` of the
// batch's text: the last error, with the position the engine names in it, if any, as a
// byte offset into scanner statement `index` (which begins at places[index].begin).
Message sqlitePrepareFailure(sqlite3* db, const std::vector<StatementPlace>& places, int index,
                             std::size_t pos) {
  Message msg = sqliteMessage(db);
  const int offset = sqlite3_error_offset(db);
  if (offset < 0 || static_cast<std::size_t>(index) >= places.size()) return msg;
  const std::size_t at = pos + static_cast<std::size_t>(offset);
  const std::size_t begin = places[static_cast<std::size_t>(index)].begin;
  if (at < begin) return msg;
  msg.statement = index;
  msg.position = static_cast<std::int32_t>(at - begin);
  return msg;
}

Message sqliteOutOfMemory() { return Message{SQLITE_NOMEM, 1, 16, sqlite3_errstr(SQLITE_NOMEM)}; }

// The end of statement `index` of batch `gen`: failed with `why`, or ended well.
Event failedEnd(std::uint64_t gen, int index, Message why) {
  return Event{Event::Kind::kEnd, gen, index, {}, nullptr, {false, false, 0}, {std::move(why)}};
}
Event goodEnd(std::uint64_t gen, int index) {
  return Event{Event::Kind::kEnd, gen, index, {}, nullptr, {}, {}};
}
Event batchEnd(std::uint64_t gen) {
  return Event{Event::Kind::kBatchEnd, gen, 0, {}, nullptr, {}, {}};
}

// Copies of the rows read ahead of a result (rows x columns), released with it.
struct SqliteReadAhead {
  explicit SqliteReadAhead(int n) : columns(n) {}
  ~SqliteReadAhead() {
    for (sqlite3_value* v : values) sqlite3_value_free(v);
  }
  SqliteReadAhead(const SqliteReadAhead&) = delete;
  SqliteReadAhead& operator=(const SqliteReadAhead&) = delete;

  sqlite3_value* at(int row, int column) const {
    return values[static_cast<std::size_t>(row * columns + column)];
  }

  int columns;
  std::vector<sqlite3_value*> values;
  ReadAheadLimit limit;
  bool outOfMemory = false;
};

// Copy rows of `stmt`, the current one (`rc` is its step's result) and those after it,
// into `ahead` until the read-ahead is full, the rows end or memory runs out. Returns the
// result of the last step.
int sqliteReadAhead(sqlite3_stmt* stmt, int rc, SqliteReadAhead& ahead) {
  while (rc == SQLITE_ROW && !ahead.limit.full()) {
    std::size_t bytes = 0;
    for (int c = 0; c < ahead.columns; ++c) {
      sqlite3_value* copy = sqlite3_value_dup(sqlite3_column_value(stmt, c));
      if (copy == nullptr) {
        ahead.outOfMemory = true;
        return rc;
      }
      bytes += static_cast<std::size_t>(sqlite3_value_bytes(copy));
      ahead.values.push_back(copy);
    }
    ahead.limit.addRow(bytes);
    rc = sqlite3_step(stmt);
  }
  return rc;
}

// The values of one statement's columns that could not be converted to their types,
// counted per column (they are delivered as NULL) and reported at the statement's end.
struct SqliteFailures {
  std::vector<std::string> typeNames;  // each column's type, as the messages name it
  std::vector<std::int64_t> counts;

  // One conversion count message per column that had failures, in column order.
  void report(const std::vector<ColumnDesc>& desc, std::vector<Message>& out) const {
    for (std::size_t c = 0; c < counts.size(); ++c)
      if (counts[c] > 0)
        out.push_back(conversionCountMessage(desc[c].name, typeNames[c], counts[c]));
  }
};

// True when a value of the column at `c` in the read-ahead cannot be converted to
// `code`.
bool sqliteAnyUnconvertible(const SqliteReadAhead& ahead, int c, std::uint8_t code) {
  if (code == VTCHAR || code == VTVARCHAR || code == VTTEXT) return false;  // takes all
  std::vector<unsigned char> scratch;
  for (int r = 0; r < ahead.limit.rows(); ++r) {
    std::int32_t len = 0;
    scratch.clear();
    if (!convertValue(code, ValueView(ahead.at(r, c)), scratch, len)) return true;
  }
  return false;
}

// The columns of `stmt`, typed by their declared types or, for an expression, by its
// first non-NULL read-ahead value; `rules` gets how each column's length is settled and
// `failures` the type names for the statement's conversion counts. A column holding a
// read-ahead value that does not convert to its type is described as varchar instead:
// the engine stores any value in any column, and its values are then shown as the
// engine's text rather than as NULL.
std::vector<ColumnDesc> sqliteDescribe(sqlite3_stmt* stmt, const SqliteReadAhead& ahead,
                                       std::vector<LengthRule>& rules, SqliteFailures& failures) {
  const int n = ahead.columns;
  std::vector<ColumnDesc> desc(n);
  rules.assign(n, LengthRule::kFixed);
  failures.typeNames.assign(n, std::string());
  failures.counts.assign(n, 0);
  for (int c = 0; c < n; ++c) {
    const char* declared = sqlite3_column_decltype(stmt, c);
    ColumnType type = typeFromDeclared(declared);
    if (type.fromValues) {
      int storage = SQLITE_NULL;
      for (int r = 0; r < ahead.limit.rows() && storage == SQLITE_NULL; ++r)
        storage = sqlite3_value_type(ahead.at(r, c));
      type = typeFromValue(storage);
    }
    if (sqliteAnyUnconvertible(ahead, c, type.code)) type = typeFromValue(SQLITE_TEXT);
    const char* name = sqlite3_column_name(stmt, c);
    desc[c] = ColumnDesc{name != nullptr ? name : "", type.code, type.length};
    rules[c] = type.rule;
    failures.typeNames[c] = declaredTypeName(declared, type.code);
  }
  return desc;
}

// True when `text` holds nothing but blanks.
bool onlyBlanks(const char* text) {
  for (; *text != '\0'; ++text)
    if (std::isspace(static_cast<unsigned char>(*text)) == 0) return false;
  return true;
}

// Finalizes a prepared statement when it goes out of scope.
struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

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

// The offset of the first byte at or after `from` that is no blank, comment or ';': where
// the statement the engine prepares from `from` begins.
std::size_t sqliteStatementStart(std::string_view text, std::size_t from) {
  Lexer lexer(text.substr(from), Dialect::kSqlite);
  Token token{};
  while (lexer.next(token))
    if (token.kind != TokenKind::kSpace && token.kind != TokenKind::kSemicolon)
      return from + token.begin;
  return text.size();
}

// The index of the scanner statement that `offset` lies in: the last one that begins at
// or before it (0 when none does).
int sqlitePlaceIndex(const std::vector<StatementPlace>& places, std::size_t offset) {
  auto after =
      std::upper_bound(places.begin(), places.end(), offset,
                       [](std::size_t at, const StatementPlace& p) { return at < p.begin; });
  return after == places.begin() ? 0 : static_cast<int>(after - places.begin()) - 1;
}

// Where the batch goes on after a statement that the engine could not prepare from
// `from`, which tells no end: past the end of the first line at which the text from
// `from` is complete by sqlite3_complete, or at the batch's end when no line is. So the
// failed statement takes the rest of its lines with it, as when the sqlite3 shell drops
// the rest of an input chunk, and nothing in between runs. The library's scanner, which
// follows the same rule, proposes the lines; the engine decides.
std::size_t sqliteSkipFailed(const std::string& text, std::size_t from) {
  std::size_t after = from;
  for (;;) {
    const std::size_t end = nextCompleteLineEnd(text, from, after);
    if (end == std::string_view::npos) return text.size();
    const std::string piece = text.substr(from, end - from);
    if (sqlite3_complete(piece.c_str()) != 0) return end;
    after = end;
  }
}

// True when the first statement of `text` is a query by its leading verb.
bool sqliteLooksLikeQuery(std::string_view text) {
  Lexer lexer(text, Dialect::kSqlite);
  Token token{};
  while (lexer.next(token)) {
    if (token.kind == TokenKind::kSpace) continue;
    for (const char* verb : {"select", "with", "values", "pragma", "explain"})
      if (isKeyword(text, token, verb)) return true;
    return false;
  }
  return false;
}

// True when a statement shows its result's heading even without rows: a query by its
// leading verb. The engine gives some other statements a result column (adding a NOT
// NULL column checks the table through one); like the sqlite3 shell, they show a result
// only when a row comes.
bool sqliteHeadsEmptyResult(sqlite3_stmt* stmt) { return sqliteLooksLikeQuery(sqlite3_sql(stmt)); }

// Close `db` with no interrupt pending. An interrupt that reached the engine as its
// statement was stopping, or that stopped it, stays set until the engine next starts to
// parse a text; the close would find it and skip the checkpoint that folds a WAL
// database's log into its file, leaving the last commits only in the -wal file.
// Preparing an empty text, with no statement left, clears it.
void sqliteClose(sqlite3* db) {
  sqlite3_stmt* none = nullptr;
  sqlite3_prepare_v3(db, "", -1, 0, &none, nullptr);
  sqlite3_finalize(none);
  sqlite3_close_v2(db);
}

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
  void reportCancelled(Sink& sink) override;
  bool findsStatementEnds() const override { return true; }
  bool dead() const override { return false; }
  bool runningReturnsRows() const override { return runningReturnsRows_.load(); }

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
  std::vector<std::unique_ptr<RowBlock>> spare_;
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

  std::atomic<std::uint64_t> cancelGen_{0};   // batches up to this one are cancelled
  std::atomic<std::uint64_t> runningGen_{0};  // the batch the worker runs
  std::atomic<bool> runningReturnsRows_{false};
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
  // the blocks delivered meanwhile, given back to spare_ at the next take.
  std::deque<Event> taken_;
  std::vector<std::unique_ptr<RowBlock>> delivered_;
  std::size_t row_ = 0;
  int index_ = 0;
  std::size_t offset_ = 0;
  std::vector<ColumnDesc> columns_;
  std::vector<vtrowinfor> cells_;
  Outcome outcome_;
};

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

// ---- worker thread ---------------------------------------------------------------

int SqliteConnection::progress(void* self) {
  auto* conn = static_cast<SqliteConnection*>(self);
  if (conn->steppingInline_) {
    if (!conn->inlineMayStop_ || std::chrono::steady_clock::now() < conn->inlineDeadline_) return 0;
    conn->inlineStopped_ = true;  // the worker runs it again from its start
    return 1;
  }
  if (conn->cancelled(conn->runningGen_.load())) return 1;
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
  runningReturnsRows_ = false;
  push(batchEnd(job.gen));
}

// In a lockstep batch, after its `ends`-th statement end: wait until the caller has gone on
// past that end. False when the batch was cancelled instead.
bool SqliteConnection::awaitGoOn(std::uint64_t gen, std::uint64_t ends) {
  std::unique_lock<std::mutex> lock(mu_);
  space_.wait(lock, [&] { return goOns_ >= ends || cancelled(gen); });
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
  const bool inTransaction = sqlite3_get_autocommit(db_) == 0;
  setStepping(true);
  runStatement(gen, index, stmt.get(), last);
  finishPrepared(gen, std::move(stmt), inTransaction);
}

// Finalize a statement the worker has run, and keep what a cancel did to the transaction.
void SqliteConnection::finishPrepared(std::uint64_t gen, StmtPtr stmt, bool inTransaction) {
  const int rc = sqlite3_finalize(stmt.release());
  setStepping(false);
  if ((rc & 0xff) == SQLITE_INTERRUPT && cancelled(gen) && inTransaction &&
      sqlite3_get_autocommit(db_) != 0) {
    std::lock_guard<std::mutex> lock(mu_);
    notices_.push_back(Message{kMsgCancelRolledBack, 1, 16, kRolledBackText});
  }
}

void SqliteConnection::setStepping(bool stepping) {
  std::lock_guard<std::mutex> lock(mu_);
  stepping_ = stepping;
}

void SqliteConnection::runStatement(std::uint64_t gen, int index, sqlite3_stmt* stmt, bool last) {
  const int columns = sqlite3_column_count(stmt);
  const bool heads = columns > 0 && sqliteHeadsEmptyResult(stmt);
  runningReturnsRows_ = heads;
  int rc = sqlite3_step(stmt);
  if (columns > 0 && (heads || rc == SQLITE_ROW)) {
    runningReturnsRows_ = true;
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
  std::unique_ptr<RowBlock> block;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!block) block = std::make_unique<RowBlock>();
  block->columns = columns;
  block->bytes.clear();
  block->cells.clear();
  return block;
}

// Convert one row into `block`. A value that cannot be converted is delivered as NULL
// and counted in `failures`.
void SqliteConnection::convertRow(const std::vector<ColumnDesc>& desc, SqliteFailures& failures,
                                  RowBlock& block, const ValueView* values) {
  for (std::size_t c = 0; c < desc.size(); ++c) {
    std::size_t offset = block.bytes.size();
    std::int32_t len = 0;
    bool null = values[c].type() == SQLITE_NULL;
    if (!convertValue(desc[c].type, values[c], block.bytes, len)) {
      ++failures.counts[c];
      null = true;
    }
    block.cells.push_back(CellRef{offset, len, null});
  }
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
// meanwhile: it failed before it could be described, was cancelled, or stopped inline.
bool SqliteConnection::readAheadRows(std::uint64_t gen, int index, sqlite3_stmt* stmt,
                                     RowsInFlight& rows) {
  SqliteReadAhead ahead(sqlite3_column_count(stmt));
  rows.rc = sqliteReadAhead(stmt, rows.rc, ahead);
  if (cancelled(gen) || inlineStopped_) return false;
  // A statement that fails before it could be described ends without columns.
  if (ahead.outOfMemory || (rows.rc != SQLITE_ROW && rows.rc != SQLITE_DONE)) {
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
      const CellRef& cell = block->cells[r * n + c];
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

// ---- caller's thread -------------------------------------------------------------

void SqliteConnection::recycleLocked(std::unique_ptr<RowBlock> block) {
  // A block that grew for a few huge values is released rather than kept.
  if (block && spare_.size() < kMaxQueuedBlocks + 2 && block->bytes.capacity() <= 4 * kBlockBytes)
    spare_.push_back(std::move(block));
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
    runningReturnsRows_ = false;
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
    runningReturnsRows_ = false;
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
  if (inline_) runInline();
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
  if (inline_ && queuedEvents_.load() == 0 && (!lockstep_ || inlineJob_.ends <= goOns_))
    runInline();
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
      const CellRef* ref = &block_->cells[row_ * block_->columns];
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
        for (const Message& msg : event.messages) sink.message(msg);
        outcome_ = event.outcome;
        goOnOwed_ = lockstep_;
        return Step::kStatementEnd;
      case Event::Kind::kBatchEnd:
        ended_ = true;
        return Step::kBatchEnd;
    }
  }
}

// ---- opening ---------------------------------------------------------------------

// "sqlite:PATH" with a path ("sqlite::memory:" among them).
bool sqliteAccepts(std::string_view target) {
  return target.size() > 7 && target.substr(0, 7) == "sqlite:";
}

// Report an opening failure and release what was made.
std::unique_ptr<Connection> sqliteOpenFailed(Sink& sink, sqlite3* db, const std::string& path,
                                             const char* why) {
  std::string text = "cannot open the database " + path + ": " + why;
  sqlite3_close_v2(db);
  sink.error(VTEXCOMM, VTE_CONNECT, -1, text.c_str(), nullptr);
  return nullptr;
}

std::unique_ptr<Connection> sqliteOpen(const OpenParams& params, Sink& sink) {
  const std::string path = params.target.substr(7);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK)
    return sqliteOpenFailed(sink, db, path,
                            db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db, 1);
  // Reading the schema now turns a file that is no database into an opening error. A
  // database another program holds locked beyond the login time is opened all the same:
  // its statements report the lock (statements never wait for one).
  sqlite3_busy_timeout(db, params.loginTimeout * 1000);
  rc = sqlite3_exec(db, "pragma schema_version", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, 0);
  if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
    return sqliteOpenFailed(sink, db, path, sqlite3_errmsg(db));
  platform::ReadySignal signal;
  if (!signal.valid()) return sqliteOpenFailed(sink, db, path, "no event descriptor");
  auto conn = std::make_unique<SqliteConnection>(db, std::move(signal));
  conn->start();
  return conn;
}

}  // namespace

const BackendOps kSqliteBackend = {"sqlite", &sqliteAccepts, &sqliteOpen};

}  // namespace vtlib
