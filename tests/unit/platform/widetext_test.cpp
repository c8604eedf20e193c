// widetext_test.cpp: the line editor's text conversion: UTF-8 characters become single
// wide characters, every other byte survives on its own, and narrowing what was
// widened gives back exactly the bytes typed.
#include "posix/widetext.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using platform::detail::decodeChar;
using platform::detail::narrow;
using platform::detail::widen;

TEST(WideText, BytesComeBackExactly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t chars;  // how many characters the editor sees
  } cases[] = {
      {"ASCII", "select 'x'\t1", 12},
      {"two-byte", "caf\xc3\xa9", 4},
      {"three-byte", "\xe2\x82\xac 5", 3},
      {"four-byte", "\xf0\x9f\x98\x80", 1},
      {"stray byte",
       "a\xff"
       "b",
       3},
      {"lone continuation", "\x80\x80", 2},
      {"overlong", "\xc0\xaf", 2},
      {"encoded surrogate", "\xed\xa0\x80", 3},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 4},
      {"cut short", "x\xe2\x82", 3},
      {"the stray range itself", "\xed\xb2\x80", 3},
      {"NUL kept", std::string("a\0b", 3), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring text = widen(c.bytes);
    EXPECT_EQ(text.size(), c.chars);
    EXPECT_EQ(narrow(text), c.bytes);
  }
}

TEST(WideText, CharactersAndStrayBytes) {
  EXPECT_EQ(widen("\xc3\xa9"), std::wstring(1, static_cast<wchar_t>(0xE9)));
  EXPECT_EQ(widen("\xf0\x9f\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
  EXPECT_EQ(widen("\xff"), std::wstring(1, static_cast<wchar_t>(0xDCFF)));
  wchar_t c = 0;
  EXPECT_EQ(decodeChar("\xe2\x82", true, c), 0u) << "more bytes may complete it";
  EXPECT_EQ(decodeChar("\xe2\x82", false, c), 1u);
  EXPECT_EQ(decodeChar("\xe2\x82\xac", true, c), 3u);
  EXPECT_EQ(c, static_cast<wchar_t>(0x20AC));
  EXPECT_EQ(decodeChar("\xe2"
                       "A",
                       true, c),
            1u)
      << "not a continuation: a stray byte";
}

}  // namespace
