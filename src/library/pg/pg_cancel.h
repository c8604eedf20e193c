// pg_cancel.h: cancel requests of the PostgreSQL backend. Sending one opens a connection
// of its own to the server, so it runs on a thread of the library's own and the caller
// returns at once. Part of the client library; used only by backend_pg.cpp.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include <libpq-fe.h>

namespace vtlib {

// The cancel key of one connection and the request in flight, if any.
class PgCanceller {
 public:
  // Takes the cancel key of `conn` (a connection that is up). A null key (out of memory)
  // makes request() do nothing.
  explicit PgCanceller(PGconn* conn);
  ~PgCanceller() = default;
  PgCanceller(const PgCanceller&) = delete;
  PgCanceller& operator=(const PgCanceller&) = delete;

  // Ask the server to cancel what the connection runs now. Returns at once; a request
  // still in flight is not repeated.
  void request();

  // Wait at most `ms` milliseconds for the request in flight to have been delivered.
  // Returns true when none is in flight any more.
  bool waitDelivered(int ms);

 private:
  struct Flight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<PGcancel> key_;
  std::mutex mu_;                   // guards flight_: request() and waitDelivered() may run
                                    // on different threads
  std::shared_ptr<Flight> flight_;  // the last request; null before the first
};

}  // namespace vtlib
