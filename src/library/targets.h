// targets.h: what the front does for targets given in place of a server name, and for the
// passwords a target may carry: every report of an opening passes through a sink that
// scrubs them (scrub.h says where). Internal to the client library (vt.h has the public
// calls vtistarget and vtblanktargetsecrets).
#pragma once

#include <string>

#include "backend.h"

namespace vtlib {

// Passes reports on to `inner` with the places that show a password of `target` or the
// login record's `password` replaced by "****", as scrubSecrets (scrub.h) finds them.
class ScrubbingSink final : public Sink {
 public:
  ScrubbingSink(Sink& inner, std::string target, std::string password)
      : inner_(inner), target_(std::move(target)), password_(std::move(password)) {}
  void message(const Message& msg) override;
  void error(int severity, int vterr, int oserr, const char* text, const char* ostext) override;

 private:
  Sink& inner_;
  std::string target_;
  std::string password_;
};

}  // namespace vtlib
