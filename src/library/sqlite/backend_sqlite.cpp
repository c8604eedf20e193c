// backend_sqlite.cpp: the embedded database backend. Each connection has a worker thread
// that runs the batch's statements one after another and hands its results to the
// caller's thread through a bounded queue of events (memory stays flat for any result
// size); a readiness signal tells the caller that events are waiting. Fills
// kSqliteBackend.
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
#include "sqlite/sqlite_types.h"
#include <sqlite3.h>

namespace vtlib {
namespace {

constexpr std::size_t kBlockRows = 512;  // a block of rows is handed over when full
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kMaxQueued = 4;    // events waiting for the caller, at most
constexpr int kProgressOps = 1000;       // VM steps between cancel checks
constexpr std::size_t kEagerRows = 256;  // rows handed to a waiting caller at once,
constexpr auto kEagerDelay = std::chrono::milliseconds(2);  // or after this long

struct CellRef {
  std::size_t offset;
  std::int32_t len;  // 0: NULL
};

// Rows converted to their binary forms, with the conversion messages that go before them.
struct RowBlock {
  std::size_t columns = 0;
  std::vector<unsigned char> bytes;
  std::vector<CellRef> cells;                             // rows x columns
  std::vector<std::pair<std::size_t, Message>> messages;  // (row index, message)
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
  std::vector<Message> messages;    // kEnd: why the statement failed
};

struct Job {
  std::uint64_t gen;
  Batch batch;
};

// The message of the engine's last error on db.
Message sqliteMessage(sqlite3* db) {
  return Message{sqlite3_extended_errcode(db), 1, 16, sqlite3_errmsg(db)};
}

// The message of a statement of the batch that the engine could not prepare: the last
// error, with the position the engine names in it, if any, as a byte offset into
// statement `index`, whose text begins at `text` (the prepare began at `tail` in it).
Message sqlitePrepareFailure(sqlite3* db, int index, const char* text, const char* tail) {
  Message msg = sqliteMessage(db);
  const int offset = sqlite3_error_offset(db);
  if (offset >= 0) {
    msg.statement = index;
    msg.position = static_cast<std::int32_t>(tail - text) + offset;
  }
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

// The columns of `stmt`, typed by their declared types or, for an expression, by its
// first non-NULL read-ahead value; `rules` gets how each column's length is settled.
std::vector<ColumnDesc> sqliteDescribe(sqlite3_stmt* stmt, const SqliteReadAhead& ahead,
                                       std::vector<LengthRule>& rules) {
  const int n = ahead.columns;
  std::vector<ColumnDesc> desc(n);
  rules.assign(n, LengthRule::kFixed);
  for (int c = 0; c < n; ++c) {
    ColumnType type = typeFromDeclared(sqlite3_column_decltype(stmt, c));
    if (type.fromValues) {
      int storage = SQLITE_NULL;
      for (int r = 0; r < ahead.limit.rows() && storage == SQLITE_NULL; ++r)
        storage = sqlite3_value_type(ahead.at(r, c));
      type = typeFromValue(storage);
    }
    const char* name = sqlite3_column_name(stmt, c);
    desc[c] = ColumnDesc{name != nullptr ? name : "", type.code, type.length};
    rules[c] = type.rule;
  }
  return desc;
}

// True when `text` holds nothing but blanks.
bool onlyBlanks(const char* text) {
  for (; *text != '\0'; ++text)
    if (std::isspace(static_cast<unsigned char>(*text)) == 0) return false;
  return true;
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, platform::ReadySignal signal)
      : db_(db), signal_(std::move(signal)) {}
  ~SqliteConnection() override;
  void start() { worker_ = std::thread(&SqliteConnection::workerMain, this); }

  Dialect dialect() const override { return Dialect::kSqlite; }
  bool send(Batch batch, Sink& sink) override;
  bool ready() override;
  int readyFd() const override { return signal_.fd(); }
  void cancel() override;
  bool dead() const override { return false; }
  bool runningReturnsRows() const override { return runningReturnsRows_.load(); }

  Step step(Sink& sink) override;
  int statementIndex() const override { return index_; }
  const std::vector<ColumnDesc>& columns() const override { return columns_; }
  const vtrowinfor* cells() const override { return cells_.data(); }
  Outcome outcome() const override { return outcome_; }

 private:
  // ---- worker thread ----
  void workerMain();
  void runBatch(const Job& job);
  void runStatement(std::uint64_t gen, int index, sqlite3_stmt* stmt, bool last);
  void runRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int rc, bool last);
  std::unique_ptr<RowBlock> convertReadAhead(const SqliteReadAhead& ahead,
                                             std::vector<LengthRule> rules,
                                             std::vector<ColumnDesc>& desc,
                                             ConversionReports& reports);
  bool streamRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int& rc,
                  const std::vector<ColumnDesc>& desc, ConversionReports& reports);
  // Queue an event; with `wake` false the caller is woken by the event that follows at
  // once instead (one wake-up for a statement whose events come together).
  bool push(Event event, bool wake = true);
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
  void convertRow(const std::vector<ColumnDesc>& desc, ConversionReports& reports, RowBlock& block,
                  const ValueView* values);
  static int progress(void* self);

  // ---- caller's thread; `mu_` held ----
  void dropStaleLocked();
  void waitForSignalLocked();
  void recycleLocked(std::unique_ptr<RowBlock> block);

  sqlite3* db_;
  platform::ReadySignal signal_;  // readable while the caller has events to take
  std::thread worker_;

  std::mutex mu_;
  std::condition_variable work_;   // the worker waits for a job or the end
  std::condition_variable space_;  // the worker waits for room in the queue
  std::optional<Job> job_;
  std::deque<Event> queue_;
  std::vector<std::unique_ptr<RowBlock>> spare_;
  bool stop_ = false;

  std::atomic<std::uint64_t> cancelGen_{0};   // batches up to this one are cancelled
  std::atomic<std::uint64_t> runningGen_{0};  // the batch the worker runs
  std::atomic<bool> runningReturnsRows_{false};
  std::atomic<bool> callerWaiting_{true};  // set under mu_: the caller found the queue
                                           // empty and waits for signal_
  // Worker's rows not yet handed over: given to the caller when the block is full or the
  // caller waits.
  std::unique_ptr<RowBlock> pending_;
  std::uint64_t pendingGen_ = 0;
  std::chrono::steady_clock::time_point pendingSince_;  // when its first row was made
  int pendingIndex_ = 0;

  // Caller's side of the current batch.
  std::uint64_t gen_ = 0;
  bool ended_ = true;
  std::unique_ptr<RowBlock> block_;  // rows being delivered
  std::size_t row_ = 0;
  std::size_t message_ = 0;
  int index_ = 0;
  std::vector<ColumnDesc> columns_;
  std::vector<vtrowinfor> cells_;
  Outcome outcome_;
};

SqliteConnection::~SqliteConnection() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cancelGen_ = UINT64_MAX;
    sqlite3_interrupt(db_);
  }
  work_.notify_all();
  space_.notify_all();
  if (worker_.joinable()) worker_.join();
  sqlite3_close_v2(db_);
}

// ---- worker thread ---------------------------------------------------------------

int SqliteConnection::progress(void* self) {
  auto* conn = static_cast<SqliteConnection*>(self);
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
  sqlite3_progress_handler(db_, kProgressOps, &SqliteConnection::progress, this);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [this] { return stop_ || job_.has_value(); });
      if (stop_) return;
      job = std::move(*job_);
      job_.reset();
      runningGen_ = job.gen;
    }
    try {
      runBatch(job);
    } catch (const std::bad_alloc&) {
      abandonBatch(job.gen);
    }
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

void SqliteConnection::runBatch(const Job& job) {
  for (std::size_t i = 0; i < job.batch.statements.size(); ++i) {
    const std::string& text = job.batch.statements[i];
    const char* tail = text.c_str();
    while (*tail != '\0' && !cancelled(job.gen)) {
      sqlite3_stmt* stmt = nullptr;
      const char* next = nullptr;
      int rc = sqlite3_prepare_v2(db_, tail, -1, &stmt, &next);
      if (rc != SQLITE_OK) {
        if (cancelled(job.gen)) return;
        const int index = static_cast<int>(i);
        push(failedEnd(job.gen, index, sqlitePrepareFailure(db_, index, text.c_str(), tail)));
        break;
      }
      tail = next;
      if (stmt == nullptr) continue;  // only blanks or comments
      // The batch's end follows the last statement's end at once.
      const bool last = i + 1 == job.batch.statements.size() && onlyBlanks(tail);
      runStatement(job.gen, static_cast<int>(i), stmt, last);
      sqlite3_finalize(stmt);
    }
    if (cancelled(job.gen)) return;
  }
  runningReturnsRows_ = false;
  push(batchEnd(job.gen));
}

void SqliteConnection::runStatement(std::uint64_t gen, int index, sqlite3_stmt* stmt, bool last) {
  const int columns = sqlite3_column_count(stmt);
  runningReturnsRows_ = columns > 0;
  int rc = sqlite3_step(stmt);
  if (columns > 0) {
    runRows(gen, index, stmt, rc, last);
    return;
  }
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  if (cancelled(gen)) return;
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
  block->messages.clear();
  return block;
}

void SqliteConnection::convertRow(const std::vector<ColumnDesc>& desc, ConversionReports& reports,
                                  RowBlock& block, const ValueView* values) {
  const std::size_t row = block.rows();
  for (std::size_t c = 0; c < desc.size(); ++c) {
    std::size_t offset = block.bytes.size();
    std::int32_t len = 0;
    if (!convertValue(desc[c].type, values[c], block.bytes, len) && reports.first(c))
      block.messages.emplace_back(row, conversionFailedMessage(desc[c]));
    block.cells.push_back(CellRef{offset, len});
  }
}

// A statement that returns rows: read ahead, describe the columns, hand over the
// read-ahead rows, stream the rest and end the statement.
void SqliteConnection::runRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int rc,
                               bool last) {
  SqliteReadAhead ahead(sqlite3_column_count(stmt));
  rc = sqliteReadAhead(stmt, rc, ahead);
  if (cancelled(gen)) return;
  // A statement that fails before it could be described ends without columns.
  if (ahead.outOfMemory || (rc != SQLITE_ROW && rc != SQLITE_DONE)) {
    push(failedEnd(gen, index, ahead.outOfMemory ? sqliteOutOfMemory() : sqliteMessage(db_)));
    return;
  }
  std::vector<LengthRule> rules;
  std::vector<ColumnDesc> desc = sqliteDescribe(stmt, ahead, rules);
  ConversionReports reports;
  reports.reset(desc.size());
  std::unique_ptr<RowBlock> block = convertReadAhead(ahead, std::move(rules), desc, reports);
  // The read-ahead rows follow the columns at once, and the statement's end follows them
  // when the read-ahead has reached it.
  const bool haveRows = block->rows() > 0;
  if (!push(Event{Event::Kind::kColumns, gen, index, desc, nullptr, {}, {}}, !haveRows)) return;
  if (haveRows &&
      !push(Event{Event::Kind::kRows, gen, index, {}, std::move(block), {}, {}}, rc != SQLITE_DONE))
    return;
  if (!streamRows(gen, index, stmt, rc, desc, reports)) return;
  push(rc == SQLITE_DONE ? goodEnd(gen, index) : failedEnd(gen, index, sqliteMessage(db_)), !last);
}

// Convert the read-ahead rows into one block, and settle the lengths in `desc` by `rules`
// from them.
std::unique_ptr<RowBlock> SqliteConnection::convertReadAhead(const SqliteReadAhead& ahead,
                                                             std::vector<LengthRule> rules,
                                                             std::vector<ColumnDesc>& desc,
                                                             ConversionReports& reports) {
  const int n = ahead.columns;
  std::unique_ptr<RowBlock> block = newBlock(static_cast<std::size_t>(n));
  std::vector<ValueView> views;
  views.reserve(n);
  for (int r = 0; r < ahead.limit.rows(); ++r) {
    views.clear();
    for (int c = 0; c < n; ++c) views.emplace_back(ahead.at(r, c));
    convertRow(desc, reports, *block, views.data());
  }
  ColumnSizer sizer(std::move(rules));
  for (std::size_t r = 0; r < block->rows(); ++r)
    for (int c = 0; c < n; ++c) sizer.addValue(c, block->cells[r * n + c].len);
  sizer.apply(desc);
  return block;
}

// Convert and hand over the rows after the read-ahead through pending_, from the current
// one (`rc` is its step's result) to the end; `rc` gets the last step's result. Returns
// false when the batch was cancelled meanwhile.
bool SqliteConnection::streamRows(std::uint64_t gen, int index, sqlite3_stmt* stmt, int& rc,
                                  const std::vector<ColumnDesc>& desc, ConversionReports& reports) {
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
    convertRow(desc, reports, *pending_, views.data());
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
bool SqliteConnection::push(Event event, bool wake) {
  std::unique_lock<std::mutex> lock(mu_);
  space_.wait(lock, [&] { return queue_.size() < kMaxQueued || cancelled(event.gen); });
  if (cancelled(event.gen)) {
    if (event.block) recycleLocked(std::move(event.block));
    return false;
  }
  queue_.push_back(std::move(event));
  if (wake) signalLocked();
  return true;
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
    if (!wait && queue_.size() >= kMaxQueued) return true;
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
  if (block && spare_.size() < kMaxQueued + 2 && block->bytes.capacity() <= 4 * kBlockBytes)
    spare_.push_back(std::move(block));
}

void SqliteConnection::dropStaleLocked() {
  while (!queue_.empty() && queue_.front().gen != gen_) {
    recycleLocked(std::move(queue_.front().block));
    queue_.pop_front();
  }
}

bool SqliteConnection::send(Batch batch, Sink& /*sink*/) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (block_) recycleLocked(std::move(block_));
    cancelGen_ = std::max(cancelGen_.load(), gen_);  // whatever ran before is over
    ++gen_;
    dropStaleLocked();
    waitForSignalLocked();
    job_ = Job{gen_, std::move(batch)};
  }
  space_.notify_all();
  work_.notify_all();
  ended_ = false;
  row_ = 0;
  message_ = 0;
  index_ = 0;
  columns_.clear();
  cells_.clear();
  outcome_ = Outcome{};
  return true;
}

bool SqliteConnection::ready() {
  if (ended_ || (block_ && row_ < block_->rows())) return true;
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
    sqlite3_interrupt(db_);
    while (!queue_.empty()) {
      recycleLocked(std::move(queue_.front().block));
      queue_.pop_front();
    }
  }
  space_.notify_all();
  ended_ = true;  // the current row's cells stay readable
}

Step SqliteConnection::step(Sink& sink) {
  if (ended_) return Step::kBatchEnd;
  for (;;) {
    if (block_ && row_ < block_->rows()) {
      for (; message_ < block_->messages.size() && block_->messages[message_].first == row_;
           ++message_)
        sink.message(block_->messages[message_].second);
      const CellRef* ref = &block_->cells[row_ * block_->columns];
      for (std::size_t c = 0; c < block_->columns; ++c)
        cells_[c] = vtrowinfor{ref[c].len,
                               ref[c].len == 0 ? nullptr : block_->bytes.data() + ref[c].offset};
      ++row_;
      return Step::kRow;
    }
    Event event;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (block_) recycleLocked(std::move(block_));
      dropStaleLocked();
      if (queue_.empty()) {
        waitForSignalLocked();
        return Step::kPending;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    space_.notify_one();
    switch (event.kind) {
      case Event::Kind::kColumns:
        index_ = event.index;
        columns_ = std::move(event.columns);
        cells_.assign(columns_.size(), vtrowinfor{0, nullptr});
        return Step::kColumns;
      case Event::Kind::kRows:
        block_ = std::move(event.block);
        row_ = 0;
        message_ = 0;
        break;
      case Event::Kind::kEnd:
        index_ = event.index;
        for (const Message& msg : event.messages) sink.message(msg);
        outcome_ = event.outcome;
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
  try {
    conn->start();
  } catch (const std::system_error&) {
    sink.error(VTEXRESOURCE, VTE_INIT, -1, "cannot start the database's worker thread", nullptr);
    return nullptr;
  }
  return conn;
}

}  // namespace

const BackendOps kSqliteBackend = {"sqlite", &sqliteAccepts, &sqliteOpen};

}  // namespace vtlib
