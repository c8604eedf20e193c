// stepwise.h: the vt front's way of running a batch that stops at its first failed
// statement (the VTOPT_BATCHSTOP option). A backend runs a batch's statements ahead of
// the reader, so it cannot be told in time that one failed; through this source each
// statement runs only once the front has read the end of the one before it and not
// called stop(). A backend whose engine finds statement ends itself runs the batch in
// lockstep (Batch::lockstep); any other gets one statement at a time, each as a batch of
// its own. Shared by every backend.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace vtlib {

class StepwiseSource final : public ResultSource {
 public:
  // Start running `batch` on `conn`, its first statement now. Returns false (reported
  // through the sink) when it cannot be started. The statements not sent yet are cut
  // again through batch.recut when the connection's string rule changes.
  // Requires: `conn` outlives this batch's reading.
  bool send(Connection& conn, Batch batch, Sink& sink);

  // Send nothing more of this batch: a statement of it failed.
  void stop() { stopped_ = true; }

  // The statements of the batch that were never sent (0 once the batch ran to its end).
  std::size_t unsent() const;

  // The connection's events, statement after statement, with one kBatchEnd at the end
  // of the batch (after a failure once stop() was called).
  Step step(Sink& sink) override;

  int statementIndex() const override;
  std::size_t statementOffset() const override;
  const std::vector<ColumnDesc>& columns() const override { return conn_->columns(); }
  const vtrowinfor* cells() const override { return conn_->cells(); }
  Outcome outcome() const override { return conn_->outcome(); }
  std::string_view copyData() const override { return conn_->copyData(); }

 private:
  std::size_t count() const {
    return lockstep_ || batch_.statements.empty() ? places_ : batch_.statements.size();
  }
  // The index of the statement sent last (one statement at a time).
  int current() const { return static_cast<int>(next_ == 0 ? 0 : next_ - 1); }
  bool sendNext(Sink& sink);
  Step stepLockstep(Sink& sink);

  Connection* conn_ = nullptr;
  Batch batch_;              // one at a time: the whole batch, its statements cut again
  std::size_t places_ = 0;   // the batch's statements (Batch::places)
  bool lockstep_ = false;    // the connection runs the whole batch in lockstep
  std::size_t next_ = 0;     // one at a time: the statement to send next
  std::size_t running_ = 0;  // lockstep: the statement that runs or ran last
  bool ended_ = false;       // lockstep: the last event was a statement's end
  bool stopped_ = false;
  bool done_ = true;      // the batch's end has been returned
  bool complete_ = true;  // the batch ran to its end: nothing is unsent
};

}  // namespace vtlib
