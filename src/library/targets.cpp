// targets.cpp: a target given in place of a server name is recognised by the backend
// registry; the passwords it carries are found by scrub.h's rule, whichever backend it
// is for, to blank them from the arguments and to scrub the reports of an opening.
#include "targets.h"

#include <cstring>

#include "scrub.h"
#include "vt.h"

namespace vtlib {

void ScrubbingSink::message(const Message& msg) {
  Message scrubbed = msg;
  scrubSecrets(scrubbed.text, target_, password_);
  inner_.message(scrubbed);
}

void ScrubbingSink::error(int severity, int vterr, int oserr, const char* text,
                          const char* ostext) {
  std::string t = text != nullptr ? text : "";
  std::string o = ostext != nullptr ? ostext : "";
  scrubSecrets(t, target_, password_);
  scrubSecrets(o, target_, password_);
  inner_.error(severity, vterr, oserr, t.c_str(), o.c_str());
}

}  // namespace vtlib

int vtistarget(const char* server) {
  return server != nullptr && vtlib::backendFor(server) != nullptr ? 1 : 0;
}

void vtblanktargetsecrets(char* target) {
  if (target == nullptr) return;
  for (const vtlib::SecretSpan& span : vtlib::targetSecrets(target))
    std::memset(target + span.begin, 0, span.end - span.begin);
}
