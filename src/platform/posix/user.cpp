// user.cpp: the logged-on user's account name, from the password database entry of the
// effective user.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform.h"

namespace platform {

bool loggedOnUser(char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return false;
  buf[0] = '\0';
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
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return false;
    break;
  }
  std::size_t len = std::strlen(found->pw_name);
  if (len == 0 || len >= size) return false;
  std::memcpy(buf, found->pw_name, len + 1);
  return true;
}

}  // namespace platform
