// compute.h: the client library's compute layer, shared by every backend. No engine knows
// the compute clauses users write after a query, so the front strips them before sending
// and reads the connection through a ComputeSource, which passes the regular events on
// and inserts the compute rows, grouping and aggregating the rows itself.
//
// The front's hook, in vtsqlsend, after splitting the batch into statements:
//   const bool computes = c.compute.prepare(*c.backend, batch.statements, dialect);
//   c.source = computes ? static_cast<ResultSource*>(&c.compute) : c.backend.get();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "compute/compute_plan.h"
#include "compute/compute_scan.h"

namespace vtlib {

class ComputeSource final : public ResultSource {
 public:
  // Take the compute clauses off the statements of a batch about to be sent to `inner`
  // (in place; statements without them stay untouched) and get ready to read `inner`'s
  // events for that batch. A statement whose clauses are malformed is replaced by one that
  // returns nothing, and fails with a message saying why when its turn comes. Returns
  // true when some statement had compute clauses: the caller then reads `inner` through
  // this source until the next prepare(); false when the batch has none (read `inner`
  // directly). The records of the previous batch are released.
  // `backslashStrings` as for the scanner (splitter.h). Statements before `from` are taken
  // as they are, without compute clauses (the rest of a batch the layer was not reading
  // cut again, see rescan). Requires: `inner` outlives this batch's reading. May throw
  // std::bad_alloc.
  bool prepare(ResultSource& inner, std::vector<std::string>& statements, Dialect dialect,
               bool backslashStrings = false, std::size_t from = 0);

  // The rest of the batch being read was cut again: statements[from...] replace the
  // statements from `from` on. Take their compute clauses off as prepare() does, keeping
  // what the layer knows of the earlier statements. Returns true when some statement of
  // the batch has compute clauses. May throw std::bad_alloc.
  bool rescan(std::vector<std::string>& statements, std::size_t from, Dialect dialect,
              bool backslashStrings);

  // After prepare(), for statement i as it was before: where its compute clauses begin
  // (std::string::npos when it has none), and whether prepare() replaced it because they
  // are malformed.
  std::size_t clauseStart(std::size_t i) const { return clauseStart_[i]; }
  bool replaced(std::size_t i) const { return scanErrors_[i].number != 0; }

  // The inner source's events with compute rows inserted: after the last row of each
  // group, innermost group first. A statement whose clauses cannot be resolved against its
  // columns, or whose integer sum overflows, gives no (further) rows and ends failed, its
  // level-16 message going to `sink` within the call that returns its kStatementEnd.
  Step step(Sink& sink) override;

  // The inner source's event `step`, which the caller took from it directly: a step of
  // the inner source that made this layer the one to read (a re-cut of the batch's rest
  // found compute clauses, and the front switched to the layer) returns an event that
  // came after the switch. The layer takes it as if it had stepped it itself, and returns
  // what its own step would. Requires: the layer holds nothing back (it was not being read).
  Step adopt(Step step, Sink& sink);

  int statementIndex() const override { return inner_->statementIndex(); }
  std::size_t statementOffset() const override { return inner_->statementOffset(); }
  const std::vector<ColumnDesc>& columns() const override { return inner_->columns(); }
  const vtrowinfor* cells() const override { return inner_->cells(); }
  std::string_view copyData() const override { return inner_->copyData(); }
  Outcome outcome() const override;

  // After kCompute. The records stay readable until the next prepare(), also after the
  // batch is cancelled.
  int computeId() const override { return computeId_; }
  vtacomputes* computes() const override;
  vtaltdata** altData() const override;

 private:
  enum class Mode {
    kPass,   // the statement has no compute clauses (or has not shown its columns yet)
    kGroup,  // grouping the rows of a statement with compute clauses
    kFail,   // the statement fails: its rows are skipped up to its end
  };
  enum class After { kNothing, kRow, kStatementEnd };  // what follows the queued compute rows

  Step take(Step step, Sink& sink);
  bool takeHeld(Step& step);
  Step popCompute();
  Step onStatementEnd(Sink& sink);
  void onColumns();
  bool onRow();  // false on an overflow (mode_ is then kFail)
  void queueEnded(std::size_t firstChanged, bool atEnd);
  bool finishQueued();
  void saveKeys(const vtrowinfor* cells);
  std::size_t firstChangedKey(const vtrowinfor* cells) const;

  ResultSource* inner_ = nullptr;
  std::vector<std::vector<ComputeClause>> clauses_;  // per statement; empty: none
  std::vector<Message> scanErrors_;                  // per statement; number 0: none
  std::vector<std::size_t> clauseStart_;             // per statement; npos: no clauses
  ComputePlan plan_;
  Mode mode_ = Mode::kPass;
  Message failure_;                 // kFail: the message the statement ends with
  bool failedOutcome_ = false;      // the last kStatementEnd was the layer's own failure
  bool haveRow_ = false;            // the statement has delivered a regular row
  std::vector<std::size_t> queue_;  // clause indices of compute rows still to return
  std::size_t queuePos_ = 0;
  After after_ = After::kNothing;
  int computeId_ = 0;
  std::vector<std::vector<unsigned char>> keys_;  // by-column values of the last row
  std::vector<std::int32_t> keyLens_;             // their lengths, -1 for NULL
};

// The text sent in place of a statement whose compute clauses are malformed: valid in
// every dialect, it returns no rows and changes nothing.
extern const char* const kComputeNoopStatement;

}  // namespace vtlib
