// pg_copy.cpp: feeding COPY ... FROM STDIN data to libpq in non-blocking mode, and taking
// the notifications libpq holds (see pg_copy.h).
#include "pg/pg_copy.h"

#include <algorithm>
#include <memory>

namespace vtlib {
namespace {

// The largest piece handed to libpq at once.
constexpr std::size_t kCopyPiece = 64 * 1024;
constexpr const char* kAbandonText = "the batch was cancelled";

}  // namespace

void PgCopyIn::start(std::string data, std::string error) {
  active_ = true;
  data_ = std::move(data);
  pos_ = 0;
  error_ = std::move(error);
  endSent_ = false;
  flushing_ = false;
}

void PgCopyIn::reset() {
  active_ = false;
  data_.clear();
  data_.shrink_to_fit();
}

PgCopyIn::Progress PgCopyIn::finish(PGconn* conn) {
  reset();
  return PQstatus(conn) == CONNECTION_BAD ? Progress::kBroken : Progress::kDone;
}

PgCopyIn::Progress PgCopyIn::push(PGconn* conn, bool abandon) {
  if (!active_) return Progress::kDone;
  if (abandon && error_.empty() && !endSent_) error_ = kAbandonText;
  for (;;) {
    if (flushing_) {
      const int f = PQflush(conn);
      if (f < 0) {
        reset();
        return Progress::kBroken;
      }
      flushing_ = f == 1;
      if (flushing_) return Progress::kWait;
    }
    if (endSent_) {
      reset();
      return Progress::kDone;
    }
    int r = 0;
    if (error_.empty() && pos_ < data_.size()) {
      const std::size_t piece = std::min(kCopyPiece, data_.size() - pos_);
      r = PQputCopyData(conn, data_.data() + pos_, static_cast<int>(piece));
      if (r == 1) pos_ += piece;
    } else {
      r = PQputCopyEnd(conn, error_.empty() ? nullptr : error_.c_str());
      if (r == 1) endSent_ = true;
    }
    // -1: the server has ended the COPY (its error is in the result that follows), or
    // the connection broke.
    if (r < 0) return finish(conn);
    flushing_ = true;  // taken, to be written; or (0) libpq's buffer is full: write first
    if (r == 0) return Progress::kWait;
  }
}

void pgTakeNotifications(PGconn* conn, std::vector<Notification>& out) {
  struct Freer {
    void operator()(PGnotify* n) const { PQfreemem(n); }
  };
  while (PGnotify* raw = PQnotifies(conn)) {
    std::unique_ptr<PGnotify, Freer> n(raw);
    Notification note;
    note.channel = n->relname != nullptr ? n->relname : "";
    note.payload = n->extra != nullptr ? n->extra : "";
    note.pid = n->be_pid;
    out.push_back(std::move(note));
  }
}

}  // namespace vtlib
