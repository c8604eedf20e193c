// targets.h: targets given in place of a server name, and the passwords a target may
// carry, found so that they can be blanked from the arguments and kept out of every
// reported text. Internal to the client library (vt.h has the public calls).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace vtlib {

// One password as written in a target: `length` bytes from `offset`.
struct SecretSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Where `target`'s passwords are written: a URI's password in user:password@ and the
// value of each password= parameter of its query, empty ones included. None for a target
// without them.
std::vector<SecretSpan> targetSecretSpans(std::string_view target);

// The passwords of `target`, each as written and, where it differs, percent-decoded.
std::vector<std::string> targetSecrets(std::string_view target);

// Replace every occurrence of each non-empty secret in `text` by "****".
void scrubSecrets(std::string& text, const std::vector<std::string>& secrets);

// Passes reports on to `inner` with every secret replaced by "****".
class ScrubbingSink final : public Sink {
 public:
  ScrubbingSink(Sink& inner, std::vector<std::string> secrets)
      : inner_(inner), secrets_(std::move(secrets)) {}
  void message(const Message& msg) override;
  void error(int severity, int vterr, int oserr, const char* text, const char* ostext) override;

 private:
  Sink& inner_;
  std::vector<std::string> secrets_;
};

}  // namespace vtlib
