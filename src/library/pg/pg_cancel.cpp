// pg_cancel.cpp: cancel requests sent from a detached thread of the library's own, so a
// server that is slow to take the request never holds up the caller. The thread owns
// shares of the cancel key and of its flight record, so either side may go first. The
// caller's thread requests, the connection's reader thread waits for delivery.
#include "pg/pg_cancel.h"

#include <chrono>
#include <thread>

namespace vtlib {

PgCanceller::PgCanceller(PGconn* conn) : key_(PQgetCancel(conn), PQfreeCancel) {}

void PgCanceller::request() {
  if (!key_) return;
  std::lock_guard<std::mutex> guard(mu_);
  if (flight_) {
    std::lock_guard<std::mutex> lock(flight_->mu);
    if (!flight_->done) return;
  }
  auto flight = std::make_shared<Flight>();
  std::shared_ptr<PGcancel> key = key_;
  try {
    std::thread([key, flight] {
      char errbuf[256];
      // A failure leaves the statement running; the caller has dropped its results
      // already, so the only effect is a later end of that statement.
      PQcancel(key.get(), errbuf, static_cast<int>(sizeof errbuf));
      std::lock_guard<std::mutex> lock(flight->mu);
      flight->done = true;
      flight->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread could be started: the statement runs to its end
  }
  flight_ = std::move(flight);
}

bool PgCanceller::waitDelivered(int ms) {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard<std::mutex> guard(mu_);
    flight = flight_;
  }
  if (!flight) return true;
  std::unique_lock<std::mutex> lock(flight->mu);
  return flight->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flight->done; });
}

}  // namespace vtlib
