// fake_backend.cpp: the scripted fake backend of the library tests (see fake_backend.h).
#include "fake_backend.h"

#include <memory>

#include <gtest/gtest.h>

namespace fakebackend {
namespace {

using Clock = std::chrono::steady_clock;
using vtlib::Step;

// The clock, wait and open hooks below take no server argument, so they find it here.
// FakeBackendScope sets it on construction and clears it on destruction; the hooks use it without
// a check, so they may run only while a scope lives.
FakeServer* activeServer = nullptr;

Clock::time_point fakeNow() { return activeServer->now; }

// The front waits a positive time or not at all; a wait of no time would never end.
void fakeWait(int /*fd*/, int timeoutMs) {
  // ADD_FAILURE does not stop the test, so the clock must still move on or the front's waiting
  // loop could spin forever.
  if (timeoutMs <= 0) {
    ADD_FAILURE() << "the front waited " << timeoutMs << " ms";
    timeoutMs = 1000;
  }
  activeServer->now += std::chrono::milliseconds(timeoutMs);
  activeServer->waitedMs += timeoutMs;
}

const vtlib::BackendEntry kRegistry[] = {
    {&vtlib::kSqliteBackend, "sqlite:PATH, sqlite::memory:"},
    {&kFakeBackend, "fake:"},
};

class FakeConnection final : public vtlib::Connection {
 public:
  explicit FakeConnection(FakeServer& server) : server_(server) {}

  vtlib::Dialect dialect() const override { return vtlib::Dialect::kPostgres; }
  bool send(vtlib::Batch batch, vtlib::Sink& sink) override;
  bool ready() override { return ended_ || dead() || server_.now >= dueAt_; }
  int readyFd() const override { return -1; }
  void cancel() override {
    if (!ended_) ++server_.cancels;
    ended_ = true;
  }
  bool dead() const override { return lost_ || server_.connectionDead; }
  bool backslashStrings() const override { return backslash_; }
  bool runningReturnsRows() const override {
    return !ended_ && next_ < script_.size() && !script_[next_].columns.empty();
  }

  Step step(vtlib::Sink& sink) override;
  int statementIndex() const override { return index_; }
  const std::vector<vtlib::ColumnDesc>& columns() const override { return columns_; }
  const vtrowinfor* cells() const override { return cells_.data(); }
  vtlib::Outcome outcome() const override { return outcome_; }

 private:
  Step lose(vtlib::Sink& sink);
  void recutIfRulesChanged();
  Step rowOrEnd(vtlib::Sink& sink);
  void loadRow(const Row& row);
  void dueIn(int ms) { dueAt_ = server_.now + std::chrono::milliseconds(ms); }

  FakeServer& server_;
  std::vector<FakeStatement> script_;
  std::size_t next_ = 0;  // the statement answering now
  bool inRows_ = false;   // its columns have been given
  std::size_t row_ = 0;   // rows of it given so far
  bool ended_ = true;     // no batch runs
  bool lost_ = false;
  Clock::time_point dueAt_;  // when the next event comes
  int index_ = 0;
  std::vector<vtlib::ColumnDesc> columns_;
  std::vector<std::string> bytes_;
  std::vector<vtrowinfor> cells_;
  vtlib::Outcome outcome_;
  bool backslash_ = false;  // the string rule in force now
  vtlib::Batch batch_;      // the batch running: its statements, its rule and its re-cut
};

bool FakeConnection::send(vtlib::Batch batch, vtlib::Sink& sink) {
  server_.batches.push_back(batch.statements);
  if (server_.sendFails) {
    server_.sendFails = false;
    sink.error(VTEXCOMM, VTE_IO, -1, "cannot send the batch", nullptr);
    return false;
  }
  script_.clear();
  if (!server_.answers.empty()) {
    script_ = std::move(server_.answers.front());
    server_.answers.pop_front();
  }
  batch_ = std::move(batch);
  next_ = 0;
  inRows_ = false;
  row_ = 0;
  ended_ = false;
  dueIn(script_.empty() ? 0 : script_[0].delayMs);
  return true;
}

Step FakeConnection::lose(vtlib::Sink& sink) {
  lost_ = true;
  ended_ = true;
  sink.error(VTEXCOMM, VTE_DEAD, -1, "the connection to the server was lost", nullptr);
  return Step::kBatchEnd;
}

Step FakeConnection::step(vtlib::Sink& sink) {
  if (ended_ || dead()) return Step::kBatchEnd;
  if (server_.now < dueAt_) return Step::kPending;
  if (next_ >= script_.size()) {
    ended_ = true;
    return Step::kBatchEnd;
  }
  if (!inRows_) recutIfRulesChanged();
  const FakeStatement& st = script_[next_];
  if (!inRows_ && st.loseAfterRows == 0) return lose(sink);
  if (!inRows_ && !st.columns.empty()) {
    inRows_ = true;
    row_ = 0;
    index_ = static_cast<int>(next_);
    columns_ = st.columns;
    cells_.assign(columns_.size(), vtrowinfor{0, nullptr});
    if (!st.rows.empty()) dueIn(st.rowDelayMs);
    return Step::kColumns;
  }
  return rowOrEnd(sink);
}

// The statement's next row, or its end.
Step FakeConnection::rowOrEnd(vtlib::Sink& sink) {
  const FakeStatement& st = script_[next_];
  if (inRows_ && st.loseAfterRows >= 0 && row_ == static_cast<std::size_t>(st.loseAfterRows))
    return lose(sink);
  if (inRows_ && row_ < st.rows.size()) {
    loadRow(st.rows[row_++]);
    if (row_ < st.rows.size()) dueIn(st.rowDelayMs);
    return Step::kRow;
  }
  for (const vtlib::Message& msg : st.messages) sink.message(msg);
  outcome_ = vtlib::Outcome{st.ok, st.count.has_value(), st.count.value_or(0)};
  index_ = static_cast<int>(next_);
  if (st.setsBackslashStrings) backslash_ = true;
  ++next_;
  inRows_ = false;
  dueIn(next_ < script_.size() ? script_[next_].delayMs : 0);
  return Step::kStatementEnd;
}

// Before a statement's first event: when the string rule changed since the batch was
// cut, the statements not answered yet are cut again, within the step that then gives
// that statement's first event (the order in which a backend's own thread has the rest
// cut again and sends on at once).
void FakeConnection::recutIfRulesChanged() {
  if (backslash_ == batch_.backslashStrings || batch_.recut == nullptr) return;
  batch_.backslashStrings = backslash_;
  if (next_ >= batch_.statements.size()) return;
  batch_.recut->recut(batch_.statements, batch_.copyIn, next_, backslash_);
  server_.recuts.push_back(batch_.statements);
}

void FakeConnection::loadRow(const Row& row) {
  // Sized before any pointer is taken, since growing the vector later would move the strings the
  // cells point into. An empty value keeps a data pointer with length 0, which sets it apart from
  // NULL.
  bytes_.assign(row.size(), std::string());
  for (std::size_t c = 0; c < row.size() && c < cells_.size(); ++c) {
    if (!row[c]) {
      cells_[c] = vtrowinfor{0, nullptr};
      continue;
    }
    bytes_[c] = *row[c];
    cells_[c] = vtrowinfor{static_cast<std::int32_t>(bytes_[c].size()),
                           reinterpret_cast<unsigned char*>(bytes_[c].data())};
  }
}

bool fakeAccepts(std::string_view target) { return target.substr(0, 5) == "fake:"; }

std::unique_ptr<vtlib::Connection> fakeOpen(const vtlib::OpenParams& /*params*/,
                                            vtlib::Sink& sink) {
  // Unlike sendFails this is not cleared, so opens keep failing until the test resets it.
  if (activeServer->openError) {
    sink.error(VTEXCOMM, VTE_CONNECT, -1, activeServer->openError->c_str(), nullptr);
    return nullptr;
  }
  return std::make_unique<FakeConnection>(*activeServer);
}

}  // namespace

const vtlib::BackendOps kFakeBackend = {"fake", &fakeAccepts, &fakeOpen};

FakeBackendScope::FakeBackendScope() {
  server_.now = Clock::now();
  activeServer = &server_;
  vtlib::LibraryOps ops = vtlib::defaultLibraryOps();
  ops.backends = kRegistry;
  ops.now = &fakeNow;
  ops.waitReady = &fakeWait;
  ops_.emplace(ops);
}

FakeBackendScope::~FakeBackendScope() {
  // The hooks go first, because they need activeServer.
  ops_.reset();
  activeServer = nullptr;
}

}  // namespace fakebackend
