// stepwise.cpp: a batch one statement at a time, for the stop at the first failure (see
// stepwise.h). Each statement goes to the connection as a batch of its own; the indices
// and the positions of its messages are those of the whole batch.
#include "stepwise.h"

namespace vtlib {
namespace {

// Passes reports on, with a message's statement index moved from the one-statement
// batch the connection runs to the statement's place in the whole batch.
class OffsetSink final : public Sink {
 public:
  OffsetSink(Sink& inner, int offset) : inner_(inner), offset_(offset) {}
  void message(const Message& msg) override {
    if (msg.statement < 0) {
      inner_.message(msg);
      return;
    }
    Message moved = msg;
    moved.statement += offset_;
    inner_.message(moved);
  }
  void error(int severity, int vterr, int oserr, const char* text, const char* ostext) override {
    inner_.error(severity, vterr, oserr, text, ostext);
  }

 private:
  Sink& inner_;
  int offset_;
};

}  // namespace

bool StepwiseSource::send(Connection& conn, Batch batch, Sink& sink) {
  conn_ = &conn;
  statements_ = std::move(batch.statements);
  next_ = 0;
  stopped_ = false;
  done_ = false;
  if (statements_.empty()) {
    done_ = !conn.send(Batch{}, sink);
    return !done_;
  }
  return sendNext(sink);
}

bool StepwiseSource::sendNext(Sink& sink) {
  Batch one;
  one.statements.push_back(statements_[next_]);
  OffsetSink offset(sink, static_cast<int>(next_));
  ++next_;
  if (conn_->send(std::move(one), offset)) return true;
  done_ = true;
  return false;
}

int StepwiseSource::statementIndex() const {
  return static_cast<int>(next_ == 0 ? 0 : next_ - 1) + conn_->statementIndex();
}

Step StepwiseSource::step(Sink& sink) {
  if (done_ || conn_ == nullptr) return Step::kBatchEnd;
  for (;;) {
    OffsetSink offset(sink, static_cast<int>(next_ == 0 ? 0 : next_ - 1));
    const Step step = conn_->step(offset);
    if (step != Step::kBatchEnd) return step;
    if (stopped_ || next_ >= statements_.size() || conn_->dead() || !sendNext(sink)) {
      done_ = true;
      return Step::kBatchEnd;
    }
  }
}

}  // namespace vtlib
