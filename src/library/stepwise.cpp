// stepwise.cpp: a batch one statement at a time, for the stop at the first failure (see
// stepwise.h). In lockstep the connection holds each next statement until the next
// step(); one statement at a time, each goes as a batch of its own, and the indices and
// positions the connection reports are turned into those of the whole batch.
#include "stepwise.h"

#include "library_ops.h"

namespace vtlib {
namespace {

// Passes reports on, with a message's statement index moved from the one-statement
// batch the connection runs to the statement's place in the whole batch.
class OffsetSink final : public Sink {
 public:
  OffsetSink(Sink& inner, int offset) : inner_(inner), offset_(offset) {}
  void message(const Message& msg) override {
    if (msg.statement < 0 || offset_ == 0) {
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
  void notification(const Notification& note) override { inner_.notification(note); }

 private:
  Sink& inner_;
  int offset_;
};

}  // namespace

bool StepwiseSource::send(Connection& conn, Batch batch, Sink& sink) {
  conn_ = &conn;
  places_ = batch.places.size();
  lockstep_ = conn.findsStatementEnds();
  next_ = running_ = 0;
  ended_ = stopped_ = complete_ = false;
  done_ = false;
  if (lockstep_ || (batch.statements.empty() && places_ == 0)) {
    batch.lockstep = lockstep_;
    batch_ = Batch{};
    done_ = !conn.send(std::move(batch), sink);
    return !done_;
  }
  batch_ = std::move(batch);
  return sendNext(sink);
}

// A connection that was stopped (Connection::stop) ended its batch itself and counted
// what it never started: in lockstep the rest of the batch, one at a time the statement
// handed to it last, which is then not sent either.
std::size_t StepwiseSource::unsent() const {
  if (conn_ == nullptr) return 0;
  if (complete_) return lockstep_ ? conn_->unsent() : 0;
  const std::size_t sent = lockstep_ ? running_ + 1 : next_;
  const std::size_t refused = lockstep_ ? 0 : conn_->unsent();
  return (count() > sent ? count() - sent : 0) + refused;
}

// Send statement next_ alone, cut again first when the string rule changed since the
// batch was cut.
bool StepwiseSource::sendNext(Sink& sink) {
  Batch one;
  const bool now = conn_->backslashStrings();
  if (next_ > 0 && now != batch_.backslashStrings && batch_.recut != nullptr) {
    batch_.recut->recut(batch_.statements, batch_.copyIn, next_, now);
    batch_.backslashStrings = now;
    if (next_ >= batch_.statements.size()) {  // the rest, cut again, is empty
      done_ = complete_ = true;
      return true;
    }
  }
  one.backslashStrings = batch_.backslashStrings;
  one.statements.push_back(batch_.statements[next_]);
  for (const CopyInData& copy : batch_.copyIn) {  // a COPY ... FROM STDIN takes its data along
    if (copy.statement != next_) continue;
    one.copyIn.push_back(copy);
    one.copyIn.back().statement = 0;
  }
  OffsetSink offset(sink, static_cast<int>(next_));
  ++next_;
  if (conn_->send(std::move(one), offset)) {
    libraryOps().handedOver();
    return true;
  }
  done_ = true;
  return false;
}

int StepwiseSource::statementIndex() const {
  return lockstep_ ? conn_->statementIndex() : current() + conn_->statementIndex();
}

std::size_t StepwiseSource::statementOffset() const { return conn_->statementOffset(); }

// In lockstep: the step after a statement's end lets the connection go on to the next
// statement, unless the batch stops, when the rest is cancelled instead.
Step StepwiseSource::stepLockstep(Sink& sink) {
  if (ended_ && stopped_) {
    conn_->cancel();
    conn_->reportCancelled(sink);
    done_ = true;
    return Step::kBatchEnd;
  }
  if (ended_) ++running_;
  ended_ = false;
  const Step step = conn_->step(sink);
  switch (step) {
    case Step::kStatementEnd:
      ended_ = true;
      [[fallthrough]];
    case Step::kColumns:
    case Step::kRow:
    case Step::kCopyData:
      running_ = static_cast<std::size_t>(conn_->statementIndex());
      break;
    case Step::kBatchEnd:
      done_ = complete_ = true;
      break;
    case Step::kPending:
    case Step::kCompute:
      break;
  }
  return step;
}

Step StepwiseSource::step(Sink& sink) {
  if (lockstep_ && !done_ && conn_ != nullptr) return stepLockstep(sink);
  while (!done_ && conn_ != nullptr) {
    OffsetSink offset(sink, current());
    const Step step = conn_->step(offset);
    if (step != Step::kBatchEnd) return step;
    // This statement's batch has ended: the next one goes out, unless the batch stops.
    if (stopped_ || conn_->dead()) {
      done_ = true;
    } else if (next_ >= count()) {
      done_ = complete_ = true;
    } else if (!sendNext(sink)) {
      done_ = true;
    }
  }
  return Step::kBatchEnd;
}

}  // namespace vtlib
