// screen.h: test support that replays what a program wrote to a terminal onto a grid of
// lines, as a terminal of the given width would show it: printable text, carriage
// return, line feed (as a new line), backspace, tab, and the cursor and erase sequences
// that a line editor sends to an xterm. Other escape sequences are dropped.
#pragma once

#include <string>
#include <vector>

namespace qtest {

// The lines on the screen after `output`, trailing blanks removed.
std::vector<std::string> renderScreen(const std::string& output, int width = 80);

}  // namespace qtest
