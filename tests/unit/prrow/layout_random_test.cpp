// layout_random_test.cpp: thousands of random result shapes (types, lengths, names,
// hidden columns, line widths, separators, NULLs, compute columns) printed through the
// row loop. Where every value fits its print width, each column of a row must start on
// the same line and at the same position as its heading, compute values and headings
// must stand where the regular layout puts their source column, and the output must be
// plain text. Values and names are partly UTF-8 (accents, CJK, emoji, combining marks),
// whose positions count screen columns (the tests' own count, textcols.h); with
// escaping on, control characters in values must not reach the output. Run under
// AddressSanitizer this also checks that no buffer is overrun.
#include <random>

#include "prfixture.h"
#include "textcols.h"

namespace {

using prtest::CellInput;
using prtest::raw;

class LayoutRandomTest : public prtest::PrTest {};

const std::uint8_t kTypes[] = {
    VTIMAGE,  VTTEXT,      VTVARBINARY,  VTINTN,     VTVARCHAR, VTBINARY,
    VTCHAR,   VTTINYINT,   VTBIT,        VTSMALLINT, VTINT,     VTSMALLDATETIME,
    VTREAL,   VTMONEY,     VTDATETIME,   VTFLOAT,    VTNUMERIC, VTFLOATN,
    VTMONEYN, VTDATETIMEN, VTSMALLMONEY, 36};

struct Shape {
  std::mt19937 rng;
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + pick(0, 25));
    return s;
  }
  // A UTF-8 text of exactly `columns` screen columns.
  std::string utf8(int columns) {
    static const struct {
      const char* bytes;
      int columns;
    } pieces[] = {{"a", 1},
                  {"\xc3\xa9", 1},           // e acute
                  {"\xc3\x9f", 1},           // sharp s
                  {"\xd0\x96", 1},           // Cyrillic Zhe
                  {"e\xcc\x81", 1},          // e and a combining acute
                  {"\xe6\x97\xa5", 2},       // CJK "sun"
                  {"\xe3\x83\x86", 2},       // katakana "te"
                  {"\xef\xbc\xa1", 2},       // fullwidth A
                  {"\xf0\x9f\x98\x80", 2}};  // grinning face
    std::string s;
    for (int left = columns; left > 0;) {
      const auto& piece = pieces[pick(0, static_cast<int>(std::size(pieces)) - 1)];
      if (piece.columns > left) continue;
      s += piece.bytes;
      left -= piece.columns;
    }
    return s;
  }
  // Letters, or now and then UTF-8, of `columns` screen columns.
  std::string text(int columns) { return chance(30) ? utf8(columns) : letters(columns); }
};

// A control character: a byte below 0x20, DEL or a C1 control in UTF-8.
std::string controlChar(Shape& r) {
  const int k = r.pick(0, 33);
  if (k < 32) return std::string(1, static_cast<char>(k == 0 ? 0x1b : k));
  return k == 32 ? "\x7f" : "\xc2\x9b";
}

std::int32_t lengthFor(Shape& r, std::uint8_t type) {
  switch (type) {
    case VTINTN:
      return std::array<int, 4>{1, 2, 4, 8}[static_cast<std::size_t>(r.pick(0, 3))];
    case VTTINYINT:
    case VTBIT:
      return 1;
    case VTSMALLINT:
      return 2;
    case VTINT:
    case VTREAL:
    case VTSMALLDATETIME:
    case VTSMALLMONEY:
      return 4;
    case VTFLOAT:
    case VTMONEY:
    case VTDATETIME:
    case VTFLOATN:
    case VTMONEYN:
    case VTDATETIMEN:
      return 8;
    default:
      return r.chance(10) ? r.pick(200, 600) : r.pick(1, 40);
  }
}

// A value of `type` whose text fits print width w (NULL only where "NULL" fits).
CellInput valueFor(Shape& r, std::uint8_t type, std::int32_t length, std::int32_t w) {
  if (w >= 4 && r.chance(15)) return prtest::null();
  switch (type) {
    case VTIMAGE:
      return prtest::text(r.letters(r.pick(1, 127)));
    case VTTEXT:
      return prtest::text(r.letters(r.pick(1, 256)));
    case VTVARBINARY:
    case VTBINARY:
      return prtest::val(r.letters(r.pick(1, length)));
    case VTCHAR:
    case VTVARCHAR:
      return prtest::val(r.text(r.pick(1, length)));
    case VTNUMERIC:
      return prtest::val(std::to_string(r.pick(0, 9)).substr(0, 1) +
                         std::string(static_cast<std::size_t>(r.pick(0, length - 1)), '5'));
    case VTINTN:
      if (length == 1) return prtest::val(std::string(1, static_cast<char>(r.pick(0, 255))));
      if (length == 2) return prtest::val(raw(static_cast<std::int16_t>(r.pick(-32768, 32767))));
      if (length == 4) return prtest::val(raw<std::int32_t>(static_cast<std::int32_t>(r.rng())));
      return prtest::val(
          raw<std::int64_t>(static_cast<std::int64_t>((std::uint64_t{r.rng()} << 32) | r.rng())));
    case VTTINYINT:
    case VTBIT:
      return prtest::val(std::string(1, static_cast<char>(r.pick(0, 255))));
    case VTSMALLINT:
      return prtest::val(raw(static_cast<std::int16_t>(r.pick(-32768, 32767))));
    case VTINT:
      return prtest::val(raw<std::int32_t>(static_cast<std::int32_t>(r.rng())));
    case VTREAL:
      return prtest::val(raw(static_cast<float>(r.pick(-100000, 100000)) / 7.0f));
    case VTFLOAT:
    case VTFLOATN:
      return prtest::val(raw(static_cast<double>(r.pick(-999999999, 999999999)) / 3.0));
    case VTSMALLMONEY:
      return prtest::val(raw<std::int32_t>(static_cast<std::int32_t>(r.rng())));
    case VTMONEY:
    case VTMONEYN:
      return prtest::val(raw<std::int64_t>(static_cast<std::int64_t>(r.rng()) * 99991));
    case VTSMALLDATETIME:
      return prtest::val(raw<std::int32_t>(r.pick(-30000000, 60000000)));
    case VTDATETIME:
    case VTDATETIMEN:
      return prtest::val(raw<std::int64_t>(std::int64_t{r.pick(-2000000000, 2000000000)} * 2));
    default:
      return prtest::val(r.letters(r.pick(1, 20)));
  }
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// Visual positions of `mark` on a line: a leading tab counts 8 positions, every other
// character its screen columns.
std::vector<std::size_t> marks(const std::string& line, char mark) {
  std::vector<std::size_t> out;
  const std::size_t offset = !line.empty() && line[0] == '\t' ? 1 : 0;
  std::size_t column = 8 * offset;
  for (std::size_t i = offset; i < line.size();) {
    if (line[i] == mark) out.push_back(column);
    const qtest::CharStep step = qtest::charAt(line, i);
    EXPECT_NE(step.len, 0u) << "not UTF-8 at byte " << i << ": " << line;
    if (step.len == 0) return out;
    column += step.width;
    i += step.len;
  }
  return out;
}

std::size_t visualLength(const std::string& line) {
  const bool tab = !line.empty() && line[0] == '\t';
  return tab ? qtest::screenColumns(line.substr(1)) + 8 : qtest::screenColumns(line);
}

std::size_t firstText(const std::string& line) {
  const std::size_t offset = !line.empty() && line[0] == '\t' ? 1 : 0;
  const std::size_t i = line.find_first_not_of(' ', offset);
  return i == std::string::npos
             ? std::string::npos
             : qtest::screenColumns(line.substr(offset, i - offset)) + 8 * offset;
}

// Valid UTF-8 without control characters, line ends and tabs apart.
bool isText(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const qtest::CharStep step = qtest::charAt(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    if (step.len == 0 || (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
    if (c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) return false;
    i += step.len;
  }
  return true;
}

TEST_F(LayoutRandomTest, ColumnsStandUnderTheirHeadings) {
  const std::int32_t lineWidths[] = {0, 1, 10, 20, 40, 80, 132, 200, 1000, 10000};
  Shape r{std::mt19937(20261220)};
  for (int iter = 0; iter < 3000; ++iter) {
    SCOPED_TRACE("shape " + std::to_string(iter));
    prtest::Table t;
    struct ColInfo {
      std::uint8_t type;
      std::int32_t length;
      bool hidden;
    };
    std::vector<ColInfo> cols;
    const int ncols = r.pick(1, 12);
    for (int c = 0; c < ncols; ++c) {
      const std::uint8_t type = kTypes[r.pick(0, static_cast<int>(std::size(kTypes)) - 1)];
      const std::int32_t length = lengthFor(r, type);
      const bool hidden = r.chance(15);
      t.column(r.chance(20) ? r.utf8(r.pick(0, 7)) : r.letters(r.pick(0, 31)), type, length,
               hidden ? VTCOLHIDDEN : 0);
      cols.push_back({type, length, hidden});
    }
    vtColWidth = r.chance(50) ? lineWidths[r.pick(0, 9)] : r.pick(0, 400);
    std::strcpy(vtSeparator, "|");
    vtprocess* p = t.proc();
    auto width = [&](int c) {
      return GetColumnPrLength(cols[c].type, p->vtcolinfo[c]->colnamelen, cols[c].length);
    };

    // One compute clause over visible source columns: same type and length, no name.
    std::vector<prtest::AltInput> alts;
    std::vector<CellInput> altCells;
    const std::uint8_t ops[] = {VTAOPCNT, VTAOPSUM, VTAOPAVG, VTAOPMIN, VTAOPMAX};
    for (int k = r.pick(0, 3); k > 0; --k) {
      const int s = r.pick(0, ncols - 1);
      if (cols[s].hidden) continue;
      const std::int32_t w = GetColumnPrLength(cols[s].type, 0, cols[s].length);
      alts.push_back(
          {"", cols[s].type, cols[s].length, ops[r.pick(0, 4)], static_cast<std::uint8_t>(s + 1)});
      altCells.push_back(valueFor(r, cols[s].type, cols[s].length, w));
    }
    t.clause(static_cast<std::uint8_t>(r.pick(0, 1)), alts);

    std::vector<prtest::Step> steps;
    const int nrows = r.pick(1, 3);
    for (int i = 0; i < nrows; ++i) {
      std::vector<CellInput> cells;
      for (int c = 0; c < ncols; ++c)
        cells.push_back(valueFor(r, cols[c].type, cols[c].length, width(c)));
      steps.push_back({VTREGROW, cells});
    }
    if (!alts.empty()) steps.push_back({1, altCells});

    const std::string head = prtest::capture([&] { quarnPrhead(p); });
    std::int32_t result = 0;
    const std::string all = prtest::runRows(t, steps, &result);
    ASSERT_EQ(result, VTNOMOREROWS);
    ASSERT_TRUE(isText(all));
    ASSERT_EQ(all.compare(0, head.size(), head), 0);

    const std::vector<std::string> headLines = lines(head);
    ASSERT_EQ(headLines.size() % 2, 0u);
    const std::size_t n = headLines.size() / 2;
    const std::vector<std::string> rest = lines(all.substr(head.size()));
    ASSERT_GE(rest.size(), n * static_cast<std::size_t>(nrows));

    // Every regular row: the separators and line ends of the heading, line for line.
    std::vector<std::pair<std::size_t, std::size_t>> sepAt;  // visible column -> line, pos
    for (std::size_t i = 0; i < n; ++i) {
      for (const std::size_t pos : marks(headLines[i], '|')) sepAt.emplace_back(i, pos);
      for (int row = 0; row < nrows; ++row) {
        const std::string& line = rest[static_cast<std::size_t>(row) * n + i];
        ASSERT_EQ(marks(line, '|'), marks(headLines[i], '|')) << "line " << i << ": " << line;
        ASSERT_EQ(visualLength(line), visualLength(headLines[i]));
      }
    }

    // Compute columns. The lead-in reproduces the regular row's positions (hidden columns
    // count in it, so only sources without a hidden column before them are checked). On a
    // continuation line compute text stands 8 positions right of the regular layout, the
    // heading's leading blank having gone to the first line. A source that opens a
    // continuation line is reached by the compute line's own wrap check: the heading
    // breaks there and starts right after the tab; the narrower value breaks only when it
    // does not fit after the previous line's columns.
    for (std::size_t a = 0; a < alts.size(); ++a) {
      const int s = alts[a].sllist - 1;
      int visibleBefore = 0;
      bool hiddenBefore = false;
      for (int c = 0; c < s; ++c) {
        visibleBefore += cols[c].hidden ? 0 : 1;
        hiddenBefore = hiddenBefore || cols[c].hidden;
      }
      const std::string heading =
          prtest::capture([&] { vtpralthead(p, static_cast<std::int16_t>(a), 1); });
      const std::string value =
          prtest::capture([&] { PrintAltRowColumnData(p, static_cast<std::int16_t>(a), 1); });
      ASSERT_TRUE(isText(heading + value));
      if (hiddenBefore) continue;
      const auto [k, P] = sepAt[static_cast<std::size_t>(visibleBefore)];
      const std::int32_t w = GetColumnPrLength(alts[a].type, 0, alts[a].length);
      const bool opensLine = k > 0 && P == 8;
      std::size_t valueLine = k;
      std::size_t valueAt = k == 0 ? P : P + 8;
      std::size_t headAt = k == 0 ? P + 1 : P + 8;
      if (opensLine) {
        const std::size_t L = visualLength(rest[k - 1]);
        headAt = 8;
        valueAt = 8;
        if (std::int64_t(L) + w + 1 <= vtColWidth) {
          valueLine = k - 1;
          valueAt = k - 1 == 0 ? L : L + 8;
        }
      }
      const std::vector<std::string> hl = lines(heading);
      const std::vector<std::string> vl = lines(value);
      ASSERT_GT(vl.size(), valueLine);
      EXPECT_EQ(marks(vl[valueLine], '|'), std::vector<std::size_t>{valueAt}) << value;
      ASSERT_EQ(hl.size() % 2, 0u);
      ASSERT_GT(hl.size() / 2, k);
      EXPECT_EQ(firstText(hl[k]), headAt) << heading;
      EXPECT_EQ(firstText(hl[hl.size() / 2 + k]), headAt) << heading;
    }
  }
}

TEST_F(LayoutRandomTest, OtherSeparatorsAndLongValuesStayText) {
  Shape r{std::mt19937(7)};
  const char* separators[] = {" ", "", "#"};
  for (int iter = 0; iter < 1500; ++iter) {
    SCOPED_TRACE("shape " + std::to_string(iter));
    escapeControls = r.chance(50);
    // With escaping on, names and character values carry control characters at their ends.
    const auto withControls = [&r](std::string s) {
      if (!escapeControls || r.chance(40)) return s;
      return controlChar(r) + s + controlChar(r);
    };
    prtest::Table t;
    const int ncols = r.pick(1, 8);
    std::vector<CellInput> cells;
    for (int c = 0; c < ncols; ++c) {
      const std::uint8_t type = kTypes[r.pick(0, static_cast<int>(std::size(kTypes)) - 1)];
      const std::int32_t length = lengthFor(r, type);
      t.column(withControls(r.letters(r.pick(0, 27))), type, length,
               r.chance(10) ? VTCOLHIDDEN : 0);
      // Values up to twice their column's length: they print whole and push the line.
      cells.push_back(r.chance(50) ? valueFor(r, type, std::max(1, length * 2), 1000)
                                   : prtest::text(r.letters(r.pick(1, 900))));
      if (type != VTTEXT && type != VTIMAGE && cells.back().kind == CellInput::kText)
        cells.back().kind = CellInput::kBytes;
      if ((type == VTTEXT || type == VTIMAGE) && cells.back().kind == CellInput::kBytes)
        cells.back() = prtest::text(cells.back().bytes);
      if (type == VTCHAR || type == VTVARCHAR || type == VTTEXT)
        cells.back().bytes = withControls(cells.back().bytes);
    }
    t.clause(1, {{r.letters(r.pick(0, 3)), VTVARBINARY, r.pick(1, 400), VTAOPMAX, 1}});
    vtColWidth = r.pick(-5, 2000);
    std::strcpy(vtSeparator, separators[r.pick(0, 2)]);
    std::int32_t result = 0;
    const std::string out = prtest::runRows(
        t, {{VTREGROW, cells}, {1, {prtest::val(r.letters(r.pick(1, 400)))}}, {VTREGROW, cells}},
        &result);
    ASSERT_EQ(result, VTNOMOREROWS);
    ASSERT_TRUE(isText(out));
  }
}

}  // namespace
