// widetext.cpp: UTF-8 with stray bytes kept (see widetext.h). Overlong forms, encoded
// surrogates and values past U+10FFFF are not valid, so each of their bytes is kept as
// a stray byte, and narrowing what was widened gives the same bytes back.
#include "posix/widetext.h"

#include <cstdint>

namespace platform::detail {
namespace {

constexpr wchar_t kStrayBase = 0xDC00;  // a stray byte b >= 0x80 becomes kStrayBase + b

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the sequence that `lead` starts, and the range its second byte must be
// in; 0 for a byte that starts no valid sequence.
std::size_t sequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t decodeChar(std::string_view bytes, bool more, wchar_t& out) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  out = lead < 0x80 ? static_cast<wchar_t>(lead) : kStrayBase + lead;
  if (lead < 0x80) return 1;
  unsigned char low = 0, high = 0;
  const std::size_t length = sequenceLength(lead, low, high);
  if (length == 0) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return more ? 0 : 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (i == 1 ? (c < low || c > high) : !continuation(c)) return 1;
  }
  std::uint32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  out = static_cast<wchar_t>(value);
  return length;
}

std::wstring widen(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    wchar_t c = 0;
    std::size_t used = decodeChar(bytes, false, c);
    text.push_back(c);
    bytes.remove_prefix(used);
  }
  return text;
}

std::string narrow(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c >= kStrayBase + 0x80 && c <= kStrayBase + 0xFF) {
      bytes.push_back(static_cast<char>(c - kStrayBase));
    } else if (c < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return bytes;
}

}  // namespace platform::detail
