// bytes.h: test support: the native-order bytes of a value, as the library's cells and
// the formatting's input hold binary values, for tests that build or expect such bytes.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

namespace qtest {

// The bytes of `v` in memory order, sizeof v of them.
template <typename T>
std::string raw(T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

}  // namespace qtest
