// widetext.h: the line editor's text conversion between the bytes of a line and the wide
// characters that libedit edits. Valid UTF-8 becomes its characters; every other byte
// becomes a character of its own (U+DC80..U+DCFF), so that any bytes typed or pasted come
// back exactly as they were. Internal to the POSIX platform layer (and its tests).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::detail {

// Decode the character at the start of `bytes` into `out`. Returns the number of bytes
// it took (at least 1), or 0 when `bytes` holds only the start of a sequence that more
// bytes could complete and `more` says that more may come (with `more` false, such a
// start is taken byte by byte). Requires: bytes is not empty.
std::size_t decodeChar(std::string_view bytes, bool more, wchar_t& out);

// All of `bytes` as wide characters, and back.
std::wstring widen(std::string_view bytes);
std::string narrow(std::wstring_view text);

}  // namespace platform::detail
