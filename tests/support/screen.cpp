// screen.cpp: the terminal replay of screen.h.
#include "screen.h"

#include <cstdlib>

namespace qtest {
namespace {

// Replays terminal output onto a list of lines that grows downwards and never scrolls.
// renderScreen walks the bytes once, sending text and simple controls straight to the grid and
// complete ESC [ sequences through control, which turns them into cursor moves and edits. Row and
// column count from 0, the row always names an existing line, and a line is stored only as far as
// it has been written.
class Grid {
 public:
  explicit Grid(int width) : width_(width), lines_(1) {}

  void put(char c) {
    // Wrapping is delayed: at width 80 the 80th character leaves the cursor in the last column,
    // and only an 81st moves to the next line. A full line followed by a line feed therefore adds
    // no blank line.
    if (pendingWrap_) {
      newLine();
      pendingWrap_ = false;
    }
    std::string& line = lines_[row_];
    if (line.size() <= static_cast<std::size_t>(col_)) line.resize(col_ + 1, ' ');
    line[col_] = c;
    if (++col_ == width_) {
      col_ = width_ - 1;
      pendingWrap_ = true;
    }
  }
  void carriageReturn() {
    col_ = 0;
    pendingWrap_ = false;
  }
  void newLine() {
    col_ = 0;
    pendingWrap_ = false;
    if (++row_ == static_cast<int>(lines_.size())) lines_.emplace_back();
  }
  void left(int n) {
    pendingWrap_ = false;
    col_ = col_ > n ? col_ - n : 0;
  }
  // Moves to the next multiple of 8, so column 3 goes to 8 and column 8 to 16, stopping at the
  // last column.
  void tab() { right(8 - col_ % 8); }
  void right(int n) { col_ = col_ + n < width_ ? col_ + n : width_ - 1; }
  void up(int n) { row_ = row_ > n ? row_ - n : 0; }
  void down(int n) {
    for (int i = 0; i < n; ++i) {
      if (++row_ == static_cast<int>(lines_.size())) lines_.emplace_back();
    }
  }
  void column(int n) {
    pendingWrap_ = false;
    col_ = n > 0 && n <= width_ ? n - 1 : 0;
  }
  void eraseToEnd() {
    std::string& line = lines_[row_];
    if (line.size() > static_cast<std::size_t>(col_)) line.resize(col_);
  }
  void insertBlanks(int n) {
    std::string& line = lines_[row_];
    if (line.size() > static_cast<std::size_t>(col_)) line.insert(col_, n, ' ');
  }
  void deleteChars(int n) {
    std::string& line = lines_[row_];
    if (line.size() > static_cast<std::size_t>(col_)) line.erase(col_, n);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out = lines_;
    // For an all-blank line the search gives npos, and adding 1 wraps to 0, so the whole line is
    // erased.
    for (std::string& l : out) l.erase(l.find_last_not_of(' ') + 1);
    return out;
  }

 private:
  int width_;
  std::vector<std::string> lines_;
  int row_ = 0;
  int col_ = 0;
  bool pendingWrap_ = false;  // the last column was written: the next character wraps
};

// Applies the control sequence ESC [ params final.
void control(Grid& grid, const std::string& params, char final) {
  // atoi stops at a semicolon, so "5;3" counts as 5. Missing, zero and '?' parameters count as 1.
  const int n = params.empty() || params[0] == '?' ? 1 : std::atoi(params.c_str());
  const int count = n > 0 ? n : 1;
  switch (final) {
    case 'A':
      grid.up(count);
      break;
    case 'B':
      grid.down(count);
      break;
    case 'C':
      grid.right(count);
      break;
    case 'D':
      grid.left(count);
      break;
    case 'G':
      grid.column(count);
      break;
    case 'K':
      grid.eraseToEnd();
      break;
    case '@':
      grid.insertBlanks(count);
      break;
    case 'P':
      grid.deleteChars(count);
      break;
    default:
      break;  // modes, colours and the like do not change the text
  }
}

}  // namespace

std::vector<std::string> renderScreen(const std::string& output, int width) {
  Grid grid(width);
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\033') {
      if (i + 1 < output.size() && output[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < output.size() && (output[j] < 0x40 || output[j] > 0x7e)) ++j;
        // A sequence cut off by the end of the output has no final byte and is dropped.
        if (j < output.size()) control(grid, output.substr(i + 2, j - i - 2), output[j]);
        i = j;
      } else {
        ++i;  // a two-character escape
      }
      continue;
    }
    switch (c) {
      case '\r':
        grid.carriageReturn();
        break;
      case '\n':
        grid.newLine();
        break;
      case '\b':
        grid.left(1);
        break;
      case '\t':
        grid.tab();
        break;
      case '\a':
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) grid.put(c);
    }
  }
  return grid.lines();
}

}  // namespace qtest
