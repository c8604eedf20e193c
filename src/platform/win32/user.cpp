// user.cpp: the logged-on user's account name on Win32, as GetUserNameA gives it (the
// user of the process's token).
#include <cstring>

#include "internal.h"
#include "platform.h"

namespace platform {

bool loggedOnUser(char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return false;
  buf[0] = '\0';
  char name[257];  // UNLEN + 1
  DWORD len = sizeof name;
  if (!GetUserNameA(name, &len) || len <= 1) return false;
  std::size_t n = std::strlen(name);
  if (n == 0 || n >= size) return false;
  std::memcpy(buf, name, n + 1);
  return true;
}

}  // namespace platform
