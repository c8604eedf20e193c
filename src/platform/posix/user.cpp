// user.cpp: the effective user's password database entry: the logged-on user's account
// name, and the home folder for paths.cpp.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "internal.h"
#include "platform.h"

namespace platform {

std::string detail::passwdField(PasswdField field) {
  // sysconf gives -1 when it has no figure; the size is only a first guess, as ERANGE below
  // doubles the buffer.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> work(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(geteuid(), &entry, work.data(), work.size(), &found);
    if (rc == ERANGE && work.size() < (1u << 20)) {
      work.resize(work.size() * 2);
      continue;
    }
    // A search that finds no entry returns 0 with found null, so both are tested.
    if (rc != 0 || found == nullptr) return "";
    const char* value = field == PasswdField::kName ? found->pw_name : found->pw_dir;
    // The value points into work, so it is copied into the returned string before work is
    // destroyed.
    return value != nullptr ? value : "";
  }
}

bool loggedOnUser(char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return false;
  buf[0] = '\0';
  const std::string name = detail::passwdField(detail::PasswdField::kName);
  // The size must also hold the NUL: an 8-byte name needs 9, and with 8 buf stays empty instead of
  // truncated.
  if (name.empty() || name.size() >= size) return false;
  std::memcpy(buf, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace platform
