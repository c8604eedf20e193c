// textwidth_test.cpp: the screen width of texts and the visible form of control
// characters: strict UTF-8 (overlong forms, surrogates, truncated and stray bytes fall
// back to bytes), character widths, the start of the character a byte lies in, and the
// escapes of each kind of control character under each keep mode.
#include "textwidth.h"

#include <string>

#include <gtest/gtest.h>

#include "textescape.h"

namespace {

TEST(TextWidth, ScreenColumnsOfValidUtf8AndBytesOtherwise) {
  const struct {
    const char* name;
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"empty", "", 0},
      {"ascii with controls: one per byte", "a\tb\x1b", 4},
      {"two-byte letters", "Caf\xc3\xa9 cr\xc3\xa8me", 10},
      {"CJK wide", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6},
      {"fullwidth A", "\xef\xbc\xa1", 2},
      {"emoji wide", "\xf0\x9f\x98\x80\xf0\x9f\x8e\x89", 4},
      {"combining acute: zero", "e\xcc\x81", 1},
      {"zero-width space and joiner", "a\xe2\x80\x8b\xe2\x80\x8d", 1},
      {"C1 control counts one", "\xc2\x9b", 1},
      {"largest code point", "\xf4\x8f\xbf\xbf", 1},
      {"stray continuation", "ab\x80", 3},
      {"overlong slash", "\xc0\xaf", 2},
      {"overlong three bytes", "\xe0\x80\xaf", 3},
      {"surrogate", "\xed\xa0\x80", 3},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 4},
      {"truncated at the end", "\xe6\x97\xa5\xe6\x97", 5},
      {"Latin-1 bytes", "Caf\xe9", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textwidth::displayWidth(c.text.data(), c.text.size()), c.columns);
  }
}

// The fast path takes exactly the printable ASCII bytes, wherever they stand in a text
// of any length (byte by byte, by half words and by overlapping words).
TEST(TextWidth, PlainAsciiIsPrintableAsciiOnly) {
  for (const std::size_t n : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24}) {
    for (std::size_t pos = 0; pos < n; ++pos) {
      for (int b = 0; b < 256; ++b) {
        std::string s(n, '~');
        s[pos] = static_cast<char>(b);
        ASSERT_EQ(textwidth::isPlainAscii(s.data(), n), b >= 0x20 && b <= 0x7e)
            << "length " << n << ", byte " << b << " at " << pos;
      }
    }
  }
  EXPECT_TRUE(textwidth::isPlainAscii("", 0));
}

TEST(TextWidth, CharacterStartOfAByte) {
  const std::string s = "a\xe6\x97\xa5\x80\xc3\xa9";  // a, CJK (3 bytes), stray byte, e acute
  const std::size_t starts[] = {0, 1, 1, 1, 4, 5, 5};
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(textwidth::characterStart(s.data(), s.size(), pos), starts[pos]);
  }
  const std::string cut = "\xe6\x97";  // a truncated character belongs to none
  EXPECT_EQ(textwidth::characterStart(cut.data(), cut.size(), 1), 1u);
}

TEST(TextEscape, VisibleFormsByKeepMode) {
  using textescape::Keep;
  const struct {
    const char* name;
    std::string text;
    Keep keep;
    std::string shown;
    std::size_t columns;
  } cases[] = {
      {"named escapes", "\n\r\t", Keep::kNone, "\\n\\r\\t", 6},
      {"other C0 bytes and DEL", std::string("\0\x01\x1b\x1f\x7f", 5), Keep::kNone,
       "\\x00\\x01\\x1b\\x1f\\x7f", 20},
      {"C1 controls", "\xc2\x80\xc2\x9f", Keep::kNone, "\\u0080\\u009f", 12},
      {"NBSP is no control", "\xc2\xa0", Keep::kNone, "\xc2\xa0", 1},
      {"backslash and printable text unchanged", "a\\b ~", Keep::kNone, "a\\b ~", 5},
      {"messages keep the line end", "a\nb\tc\r", Keep::kLineEnd, "a\nb\\tc\\r", 8},
      {"data lines keep tab and line end", "a\tb\n\x1b", Keep::kTabAndLineEnd, "a\tb\n\\x1b", 8},
      {"UTF-8 around controls keeps its widths", "\xe6\x97\xa5\x1b\xc3\xa9", Keep::kNone,
       "\xe6\x97\xa5\\x1b\xc3\xa9", 7},
      // Bytes of no well-formed UTF-8 character are escaped one by one, whatever the mode;
      // a lone 0x9b would start a terminal's control sequence.
      {"8-bit CSI alone", "\x9b[2J", Keep::kTabAndLineEnd, "\\x9b[2J", 7},
      {"byte of no character before a control", "\xe9\x1b", Keep::kNone, "\\xe9\\x1b", 8},
      {"lone C2 before a control", "\xc2\x1b", Keep::kLineEnd, "\\xc2\\x1b", 8},
      {"overlong form and surrogate", "\xc0\xaf\xed\xa0\x80", Keep::kNone,
       "\\xc0\\xaf\\xed\\xa0\\x80", 20},
      {"past U+10FFFF", "\xf4\x90\x80\x80", Keep::kNone, "\\xf4\\x90\\x80\\x80", 16},
      {"truncated character at the end", "a\xe6\x97", Keep::kNone, "a\\xe6\\x97", 9},
      {"valid text around stray bytes keeps its widths", "\xe6\x97\xa5\x80\xf0\x9f\x98\x80",
       Keep::kNone, "\xe6\x97\xa5\\x80\xf0\x9f\x98\x80", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* s = c.text.data();
    const std::size_t n = c.text.size();
    EXPECT_EQ(textescape::hasControls(s, n, c.keep), c.shown != c.text);
    ASSERT_EQ(textescape::visibleSize(s, n, c.keep), c.shown.size());
    std::string out(c.shown.size(), '?');
    EXPECT_EQ(textescape::writeVisible(out.data(), s, n, c.keep), out.data() + out.size());
    EXPECT_EQ(out, c.shown);
    EXPECT_EQ(textescape::visibleWidth(s, n, c.keep), c.columns);
  }
}

}  // namespace
