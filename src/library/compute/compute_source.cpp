// compute_source.cpp: the compute layer's event stream (see compute.h). Groups end where a
// by-column's value changes: a regular row that starts new groups is held back (its cells
// stay valid, the inner source is not stepped meanwhile) until the compute rows of the
// groups it ends have been returned.
#include <algorithm>

#include "compute/compute.h"
#include "compute/compute_messages.h"

namespace vtlib {

const char* const kComputeNoopStatement = "select 1 where 1 = 0";

bool ComputeSource::prepare(ResultSource& inner, std::vector<std::string>& statements,
                            Dialect dialect, bool backslashStrings, std::size_t from) {
  inner_ = &inner;
  clauses_.clear();
  scanErrors_.clear();
  clauseStart_.clear();
  plan_.clear();
  mode_ = Mode::kPass;
  failedOutcome_ = false;
  haveRow_ = false;
  queue_.clear();
  queuePos_ = 0;
  after_ = After::kNothing;
  computeId_ = 0;
  return rescan(statements, from, dialect, backslashStrings);
}

bool ComputeSource::rescan(std::vector<std::string>& statements, std::size_t from, Dialect dialect,
                           bool backslashStrings) {
  clauses_.resize(std::min(clauses_.size(), from));
  scanErrors_.resize(std::min(scanErrors_.size(), from));
  clauseStart_.resize(std::min(clauseStart_.size(), from));
  clauses_.resize(statements.size());
  scanErrors_.resize(statements.size());
  clauseStart_.resize(statements.size(), std::string::npos);
  for (std::size_t i = from; i < statements.size(); ++i) {
    ComputeScan scan = scanComputeClauses(statements[i], dialect, backslashStrings);
    if (!scan.found) continue;
    clauseStart_[i] = scan.statement.size();
    if (scan.errorNumber != 0) {
      scanErrors_[i] = Message{scan.errorNumber, kComputeMsgState, kComputeMsgLevel, scan.error};
      statements[i] = kComputeNoopStatement;
      continue;
    }
    statements[i] = std::move(scan.statement);
    clauses_[i] = std::move(scan.clauses);
  }
  for (std::size_t i = 0; i < statements.size(); ++i)
    if (!clauses_[i].empty() || scanErrors_[i].number != 0) return true;
  return false;
}

Outcome ComputeSource::outcome() const {
  if (failedOutcome_) return Outcome{false, false, 0};
  return inner_->outcome();
}

vtacomputes* ComputeSource::computes() const { return const_cast<ComputePlan&>(plan_).computes(); }

vtaltdata** ComputeSource::altData() const { return const_cast<ComputePlan&>(plan_).altData(); }

Step ComputeSource::step(Sink& sink) {
  Step held = Step::kPending;
  if (takeHeld(held)) return held;
  failedOutcome_ = false;
  return take(inner_->step(sink), sink);
}

Step ComputeSource::adopt(Step step, Sink& sink) {
  failedOutcome_ = false;
  return take(step, sink);
}

// The layer's answer to the inner source's event `step`, stepping the inner source on
// past the events the layer swallows.
Step ComputeSource::take(Step step, Sink& sink) {
  for (;; step = inner_->step(sink)) {
    switch (step) {
      case Step::kPending:
      case Step::kCompute:
      case Step::kCopyData:
        return step;
      case Step::kColumns:
        onColumns();
        if (mode_ == Mode::kFail) continue;
        return step;
      case Step::kRow:
        if (mode_ == Mode::kPass) return step;
        if (mode_ == Mode::kFail || !onRow()) continue;
        if (queuePos_ < queue_.size()) {
          after_ = After::kRow;
          return popCompute();
        }
        return step;
      case Step::kStatementEnd:
        return onStatementEnd(sink);
      case Step::kBatchEnd:
        mode_ = Mode::kPass;
        return step;
    }
  }
}

// What the layer holds back goes first: the queued compute rows, then the row or the
// statement end that made them due. False when nothing is held.
bool ComputeSource::takeHeld(Step& step) {
  if (queuePos_ < queue_.size()) {
    step = popCompute();
    return true;
  }
  switch (after_) {
    case After::kRow:
      after_ = After::kNothing;
      step = Step::kRow;
      return true;
    case After::kStatementEnd:
      after_ = After::kNothing;
      mode_ = Mode::kPass;
      step = Step::kStatementEnd;
      return true;
    case After::kNothing:
      break;
  }
  return false;
}

// The next queued compute row.
Step ComputeSource::popCompute() {
  computeId_ = static_cast<int>(queue_[queuePos_++]) + 1;
  return Step::kCompute;
}

// The inner statement ended: its last groups end with it, or it fails with the layer's
// message.
Step ComputeSource::onStatementEnd(Sink& sink) {
  const auto index = static_cast<std::size_t>(inner_->statementIndex());
  if (mode_ != Mode::kFail && index < scanErrors_.size() && scanErrors_[index].number != 0) {
    failure_ = scanErrors_[index];
    mode_ = Mode::kFail;
  }
  if (mode_ == Mode::kGroup && haveRow_ && inner_->outcome().ok) {
    queueEnded(0, true);
    if (!finishQueued()) mode_ = Mode::kFail;
  }
  if (mode_ == Mode::kFail) {
    sink.message(failure_);
    failedOutcome_ = true;
    mode_ = Mode::kPass;
    return Step::kStatementEnd;
  }
  if (queuePos_ < queue_.size()) {
    after_ = After::kStatementEnd;
    return popCompute();
  }
  mode_ = Mode::kPass;
  return Step::kStatementEnd;
}

// A statement's columns are known: resolve its compute clauses, if it has any.
void ComputeSource::onColumns() {
  mode_ = Mode::kPass;
  haveRow_ = false;
  plan_.clear();
  const auto index = static_cast<std::size_t>(inner_->statementIndex());
  if (index >= clauses_.size()) return;
  if (scanErrors_[index].number != 0) {
    failure_ = scanErrors_[index];
    mode_ = Mode::kFail;
    return;
  }
  if (clauses_[index].empty()) return;
  if (!plan_.build(clauses_[index], inner_->columns(), failure_)) {
    mode_ = Mode::kFail;
    return;
  }
  const std::size_t keys = plan_.longestBy().size();
  keys_.resize(keys);
  keyLens_.assign(keys, -1);
  mode_ = Mode::kGroup;
}

// A regular row in kGroup mode: close the groups it ends (queueing their compute rows),
// then add it to the groups it starts or continues.
bool ComputeSource::onRow() {
  const vtrowinfor* cells = inner_->cells();
  if (haveRow_) {
    const std::size_t changed = firstChangedKey(cells);
    if (changed < plan_.longestBy().size()) {
      queueEnded(changed, false);
      if (!finishQueued()) {
        mode_ = Mode::kFail;
        return false;
      }
    }
  }
  plan_.add(cells);
  saveKeys(cells);
  haveRow_ = true;
  return true;
}

// Queue, innermost first, the clauses whose groups end: at the end of the rows all of
// them; when by-column `firstChanged` of the longest by-list changes, those whose by-list
// is longer than that. A clause without a by-list ends only at the end of the rows.
void ComputeSource::queueEnded(std::size_t firstChanged, bool atEnd) {
  queue_.clear();
  queuePos_ = 0;
  for (std::size_t ci : plan_.emitOrder()) {
    if (atEnd || plan_.byLength(ci) > firstChanged) queue_.push_back(ci);
  }
}

// Write the queued clauses' compute row records and start their new groups. False, with
// failure_ filled and the queue emptied, on an overflow.
bool ComputeSource::finishQueued() {
  for (std::size_t ci : queue_) {
    if (!plan_.finish(ci, failure_)) {
      queue_.clear();
      queuePos_ = 0;
      return false;
    }
    plan_.reset(ci);
  }
  return true;
}

namespace {

// A by-column cell's length as a group key: -1 for NULL, 0 for an empty value, which
// starts a group of its own.
std::int32_t cellKeyLength(const vtrowinfor& cell) {
  return cell.vtdataptr == nullptr ? -1 : std::max<std::int32_t>(cell.vtdatalen, 0);
}

}  // namespace

// Index in the longest by-list of the first by-column whose value differs from the last
// row's; the list's length when none does.
std::size_t ComputeSource::firstChangedKey(const vtrowinfor* cells) const {
  const std::vector<int>& by = plan_.longestBy();
  const std::vector<ColumnDesc>& cols = inner_->columns();
  for (std::size_t k = 0; k < by.size(); ++k) {
    const vtrowinfor& cell = cells[by[k]];
    const std::int32_t len = cellKeyLength(cell);
    if ((len < 0) != (keyLens_[k] < 0)) return k;
    if (len < 0) continue;  // both NULL: one group
    if (compareValues(cols[static_cast<std::size_t>(by[k])].type, cell.vtdataptr, len,
                      keys_[k].data(), keyLens_[k]) != 0)
      return k;
  }
  return by.size();
}

void ComputeSource::saveKeys(const vtrowinfor* cells) {
  const std::vector<int>& by = plan_.longestBy();
  for (std::size_t k = 0; k < by.size(); ++k) {
    const vtrowinfor& cell = cells[by[k]];
    const std::int32_t len = cellKeyLength(cell);
    if (len > 0)
      keys_[k].assign(cell.vtdataptr, cell.vtdataptr + len);
    else
      keys_[k].clear();
    keyLens_[k] = len;
  }
}

}  // namespace vtlib
