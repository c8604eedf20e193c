// stepwise.h: the vt front's way of running a batch that stops at its first failed
// statement (the VTOPT_BATCHSTOP option). A backend runs a batch's statements ahead of
// the reader, so it cannot be told in time that one failed; this source hands the
// connection one statement at a time instead and sends the next only once the front has
// read the previous one's end and not called stop(). Shared by every backend.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backend.h"

namespace vtlib {

class StepwiseSource final : public ResultSource {
 public:
  // Start running `batch` on `conn`, its first statement now. Returns false (reported
  // through the sink) when that statement cannot be sent.
  // Requires: `conn` outlives this batch's reading.
  bool send(Connection& conn, Batch batch, Sink& sink);

  // Send nothing more of this batch: a statement of it failed.
  void stop() { stopped_ = true; }

  // The statements of the batch that were never sent.
  std::size_t unsent() const { return statements_.size() - next_; }

  // The connection's events, statement after statement, with one kBatchEnd at the end
  // of the batch (after a failure once stop() was called).
  Step step(Sink& sink) override;

  int statementIndex() const override;
  const std::vector<ColumnDesc>& columns() const override { return conn_->columns(); }
  const vtrowinfor* cells() const override { return conn_->cells(); }
  Outcome outcome() const override { return conn_->outcome(); }

 private:
  bool sendNext(Sink& sink);

  Connection* conn_ = nullptr;
  std::vector<std::string> statements_;
  std::size_t next_ = 0;  // the statement to send next
  bool stopped_ = false;
  bool done_ = true;  // the batch's end has been returned
};

}  // namespace vtlib
