// error_context.cpp: the context lines after a message that names a position, and the
// origins of batch lines (rules in error_context.h). A line is handled as a sequence of
// characters, each shown in a form that is safe to print: it is fitted by its bytes and
// the caret placed by its screen columns (textwidth.h).
#include "error_context.h"

#include <algorithm>
#include <cstring>

#include "textwidth.h"

namespace vtlib {
namespace {

constexpr std::string_view kCut = "...";
constexpr std::size_t kCutSize = 3;
// The room a script name leaves the line's text at least, when the text needs as much.
constexpr std::size_t kTextShare = 30;

// One character of a line: where it is, and how it is shown.
struct Unit {
  std::size_t begin;  // first byte in the line
  std::size_t size;   // its bytes in the line
  char shown;         // the one byte shown instead (blank or '?'), or 0: its own bytes
};

// The characters of `text`: a control character shows as a blank, a byte that starts no
// valid UTF-8 sequence as '?'.
std::vector<Unit> unitsOf(std::string_view text) {
  std::vector<Unit> units;
  units.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c == 0x7F) {
      units.push_back({i, 1, ' '});
      ++i;
    } else if (c < 0x80) {
      units.push_back({i, 1, 0});
      ++i;
    } else if (std::size_t n = textwidth::characterLength(bytes + i, text.size() - i); n > 0) {
      units.push_back({i, n, 0});
      i += n;
    } else {
      units.push_back({i, 1, '?'});
      ++i;
    }
  }
  return units;
}

// The bytes a character takes when shown: what a line is fitted by.
std::size_t costOf(const Unit& u) { return u.shown != 0 ? 1 : u.size; }

// The screen columns of characters [from, to) of `text`: what the caret is placed by.
std::size_t columnsOf(std::string_view text, const std::vector<Unit>& units, std::size_t from,
                      std::size_t to) {
  std::size_t columns = 0;
  for (std::size_t i = from; i < to; ++i)
    columns += units[i].shown != 0
                   ? 1
                   : textwidth::displayWidth(text.data() + units[i].begin, units[i].size);
  return columns;
}

void appendUnits(std::string& out, std::string_view text, const std::vector<Unit>& units,
                 std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (units[i].shown != 0) {
      out += units[i].shown;
    } else {
      out.append(text.substr(units[i].begin, units[i].size));
    }
  }
}

std::size_t costBetween(const std::vector<Unit>& units, std::size_t from, std::size_t to) {
  std::size_t cost = 0;
  for (std::size_t i = from; i < to; ++i) cost += costOf(units[i]);
  return cost;
}

// The window [a, b) of the characters shown. The caret is at character k (k == n: after
// the last); `room` is what the text may take, "..." included.
struct Window {
  std::size_t a = 0;
  std::size_t b = 0;
};

// The longest window from `a` that fits `room`, "..." before it when a > 0 and after it
// when it ends before the last character.
Window fillFrom(const std::vector<Unit>& units, std::size_t a, std::size_t k, std::size_t room) {
  const std::size_t n = units.size();
  std::size_t used = a > 0 ? kCutSize : 0;
  std::size_t b = a;
  while (b < n) {
    const std::size_t next = used + costOf(units[b]);
    const std::size_t tail = b + 1 < n ? kCutSize : 0;
    const std::size_t caret = k == n && b + 1 == n ? 1 : 0;  // a column after the end
    if (next + tail + caret > room) break;
    used = next;
    ++b;
  }
  return {a, b};
}

bool holdsCaret(const Window& w, std::size_t k, std::size_t n) {
  return k >= w.a && (k < w.b || (k == n && w.b == n));
}

Window chooseWindow(const std::vector<Unit>& units, std::size_t k, std::size_t room) {
  const std::size_t n = units.size();
  const std::size_t total = costBetween(units, 0, n);
  if (total + (k == n ? 1 : 0) <= room) return {0, n};
  Window w = fillFrom(units, 0, k, room);
  if (holdsCaret(w, k, n)) return w;
  // Cut on both sides: the caret about the middle of what is left between the cuts.
  const std::size_t half = room > 2 * kCutSize ? (room - 2 * kCutSize) / 2 : 0;
  std::size_t a = k;
  std::size_t left = 0;
  while (a > 0 && left + costOf(units[a - 1]) <= half) left += costOf(units[--a]);
  if (a == 0) a = 1;  // a window from 0 did not reach the caret
  w = fillFrom(units, a, k, room);
  if (w.b == n) {
    // Near the end: use the room on the left.
    std::size_t used = costBetween(units, w.a, n) + (k == n ? 1 : 0);
    while (w.a > 0) {
      const std::size_t lead = w.a - 1 > 0 ? kCutSize : 0;
      if (lead + used + costOf(units[w.a - 1]) > room) break;
      used += costOf(units[--w.a]);
    }
  }
  return w;
}

}  // namespace

void LineOrigins::clear() {
  runs_.clear();
  names_.clear();
}

void LineOrigins::add(std::size_t line, std::string_view name, std::int32_t scriptLine) {
  if (!runs_.empty()) {
    Run& last = runs_.back();
    if (names_[last.name] == name && last.first + last.count == line &&
        static_cast<std::int64_t>(last.scriptLine) + static_cast<std::int64_t>(last.count) ==
            scriptLine) {
      ++last.count;
      return;
    }
  }
  std::size_t index = names_.size();
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) index = i;
  if (index == names_.size()) names_.emplace_back(name);
  runs_.push_back({line, 1, index, scriptLine});
}

bool LineOrigins::find(std::size_t line, std::string& name, std::int32_t& scriptLine) const {
  // The runs are in increasing order of their first line: the last one starting at or
  // before `line` is the only one that can hold it.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), line,
                             [](std::size_t l, const Run& r) { return l < r.first; });
  if (it == runs_.begin()) return false;
  const Run& run = *(it - 1);
  if (line >= run.first + run.count) return false;
  name = names_[run.name];
  scriptLine = run.scriptLine + static_cast<std::int32_t>(line - run.first);
  return true;
}

TextLine lineOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  TextLine line;
  const char* data = text.data();
  std::size_t pos = 0;
  while (pos < offset) {
    const void* nl = std::memchr(data + pos, '\n', offset - pos);
    if (nl == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
    ++line.index;
    line.begin = pos;
  }
  const std::size_t end = text.find('\n', offset);
  line.end = end == std::string_view::npos ? text.size() : end;
  return line;
}

std::size_t lineNeed(std::string_view line) {
  const std::vector<Unit> units = unitsOf(line);
  return costBetween(units, 0, units.size()) + 1;
}

std::string linePrefix(std::size_t lineNo, const std::string* name, std::int32_t scriptLine,
                       std::size_t textNeed) {
  // Appended piece by piece: a literal joined to a temporary string makes one optimiser
  // warn of overlapping copies.
  std::string head = "LINE ";
  head += std::to_string(lineNo);
  if (name == nullptr) return head += ": ";
  head += " (";
  std::string tail = ":";
  tail += std::to_string(scriptLine);
  tail += "): ";
  const std::size_t want = std::min(textNeed, kTextShare);
  const std::size_t fixed = head.size() + tail.size() + want;
  const std::size_t nameRoom = fixed < kContextWidth ? kContextWidth - fixed : 0;
  const std::vector<Unit> units = unitsOf(*name);
  std::size_t from = 0;
  if (costBetween(units, 0, units.size()) > nameRoom) {
    // Keep the end of the name: its last characters that fit after "...".
    from = units.size();
    std::size_t used = kCutSize;
    while (from > 0 && used + costOf(units[from - 1]) <= nameRoom) used += costOf(units[--from]);
    head += kCut;
  }
  appendUnits(head, *name, units, from, units.size());
  return head + tail;
}

std::pair<std::string, std::string> caretLines(std::string_view prefix, std::string_view line,
                                               std::size_t column) {
  const std::vector<Unit> units = unitsOf(line);
  const std::size_t n = units.size();
  std::size_t k = 0;
  while (k < n && units[k].begin + units[k].size <= column) ++k;
  const std::size_t room = kContextWidth > prefix.size() ? kContextWidth - prefix.size() : 0;
  const Window w = chooseWindow(units, k, room);

  std::string first(prefix);
  if (w.a > 0) first += kCut;
  appendUnits(first, line, units, w.a, w.b);
  if (w.b < n) first += kCut;

  const std::size_t caret = columnsOf(prefix, unitsOf(prefix), 0, unitsOf(prefix).size()) +
                            (w.a > 0 ? kCutSize : 0) +
                            columnsOf(line, units, w.a, std::min(k, w.b));
  return {first, std::string(caret, ' ') + "^"};
}

}  // namespace vtlib
