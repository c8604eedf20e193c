// error_context.h: the context lines the vt front adds after a message whose engine
// named a position: "LINE n: " and the batch line holding it (or "QUERY: " and a line of
// the engine's own query), trimmed around the position, then a caret under it; and where
// each batch line came from, so a line read from a script is named by file and line.
// Pure text work on the front's side; knows no engine and no vt record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtlib {

// The session prints a message text in lines of this many characters: a context line is
// never longer, so the wrapping never breaks it.
constexpr std::size_t kContextWidth = 70;

// Where the lines of a batch came from, kept as runs of consecutive lines of one script.
// A line in no run was typed at a terminal (or made by the editor).
class LineOrigins {
 public:
  void clear();
  // Batch line `line` (0-based) is line `scriptLine` of the script `name`. Lines are added
  // in increasing order; a line that continues the last run extends it.
  void add(std::size_t line, std::string_view name, std::int32_t scriptLine);
  // The script and script line of batch line `line`; false when it has none.
  bool find(std::size_t line, std::string& name, std::int32_t& scriptLine) const;

 private:
  struct Run {
    std::size_t first;        // first batch line of the run
    std::size_t count;        // lines in the run
    std::size_t name;         // index in names_
    std::int32_t scriptLine;  // script line of `first`
  };
  std::vector<Run> runs_;
  std::vector<std::string> names_;
};

// The line of `text` that holds byte `offset`: its number (0 for the first) and bounds.
struct TextLine {
  std::size_t index = 0;
  std::size_t begin = 0;  // first byte of the line
  std::size_t end = 0;    // its line end (or the end of the text)
};
TextLine lineOf(std::string_view text, std::size_t offset);

// "LINE n: " (lineNo 1 for the first line), or "LINE n (name:m): " when the line came
// from a script. A name that would leave the line's text less room than it needs (up to
// a fair share of the width) is shortened from the left to "..." and its end. `textNeed`
// is what the line's text would take, in the units caretLines fits by.
std::string linePrefix(std::size_t lineNo, const std::string* name, std::int32_t scriptLine,
                       std::size_t textNeed);

// What `line` takes in caretLines' units when shown whole, with a caret after its end.
std::size_t lineNeed(std::string_view line);

// The two context lines: `prefix` and `line` (bytes without their line end), with the
// caret under byte `column` of it (column == line.size(): after its end). A line too long
// for kContextWidth is cut around the caret, with "..." where it is cut. A tab or other
// control character shows as a blank and a byte that is not valid UTF-8 as '?'; the
// caret's column counts screen columns (a wide character 2). Each line holds at most
// kContextWidth bytes, so the session's wrapping never breaks it.
std::pair<std::string, std::string> caretLines(std::string_view prefix, std::string_view line,
                                               std::size_t column);

}  // namespace vtlib
