// pg_copy.h: the data side of COPY for the PostgreSQL backend: feeding the data lines a
// COPY ... FROM STDIN takes from the batch to libpq without blocking, and the notifications
// (LISTEN/NOTIFY) libpq has collected. Part of the client library; used only by
// backend_pg.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backend.h"
#include <libpq-fe.h>

namespace vtlib {

// Feeds one COPY ... FROM STDIN at a time. The data go out in pieces, each only once libpq
// has written the one before, so libpq's output buffer stays small whatever the data's
// size.
class PgCopyIn {
 public:
  enum class Progress {
    kWait,    // more is to be written: wait until the socket takes more, then push again
    kDone,    // the data and their end are written (or the server ended the COPY itself);
              // the statement's result follows
    kBroken,  // the connection broke
  };

  // Start feeding `data` to the COPY that libpq has just begun. With a non-empty `error`
  // no data go out: the COPY is ended with that text, and the server fails it.
  void start(std::string data, std::string error);

  // True from start() until push() has returned kDone or kBroken.
  bool active() const { return active_; }

  // Write what the socket takes now. With `abandon` (the batch was dropped) the data still
  // unsent are left out and the COPY is ended as cancelled.
  Progress push(PGconn* conn, bool abandon);

  // Forget the COPY (the connection broke).
  void reset();

 private:
  Progress finish(PGconn* conn);

  bool active_ = false;
  std::string data_;
  std::size_t pos_ = 0;    // data_ before this offset is written into libpq
  std::string error_;      // ends the COPY with this text instead of the data
  bool endSent_ = false;   // PQputCopyEnd has taken the end
  bool flushing_ = false;  // libpq still holds output for the socket
};

// Move the notifications libpq holds into `out`, oldest first.
void pgTakeNotifications(PGconn* conn, std::vector<Notification>& out);

}  // namespace vtlib
