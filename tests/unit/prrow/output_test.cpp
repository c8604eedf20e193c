// output_test.cpp: the formatting's output funnel (ffwrite, ffputs) keeps every byte in
// order whatever the stream's buffering: text that fits the buffer's room is copied into
// it directly, the rest goes through the stream, and pieces that fill the buffer exactly,
// cross its end or are larger than it must come out whole.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prfixture.h"
#include "prrow.h"

namespace {

struct Buffering {
  const char* name;
  int mode;
  std::size_t size;
};

// A stream buffer with a guard area behind it: nothing may be written past the buffer.
struct GuardedBuffer {
  char data[4096];
  char guard[1024];
};

TEST(OutputFunnel, EveryPieceArrivesInOrderUnderEachBuffering) {
  static GuardedBuffer buffer;
  const Buffering cases[] = {
      {"fully buffered, small", _IOFBF, 64},
      {"fully buffered, large", _IOFBF, sizeof buffer.data},
      {"line buffered", _IOLBF, 64},
      {"unbuffered", _IONBF, 0},
  };
  // Pieces of every length from 0 to 200 (several of them longer than the small
  // buffer), each of its own letter, some with line ends inside.
  std::string expected;
  std::vector<std::string> pieces;
  for (std::size_t n = 0; n <= 200; ++n) {
    std::string piece(n, static_cast<char>('a' + n % 26));
    if (n % 7 == 3) piece[n / 2] = '\n';
    pieces.push_back(piece);
    expected += piece;
  }
  expected += "tail\n";
  for (const Buffering& b : cases) {
    SCOPED_TRACE(b.name);
    // The small buffers are placed at the end of the area, right before the guard.
    char* start = buffer.data + sizeof buffer.data - b.size;
    std::memset(buffer.guard, '#', sizeof buffer.guard);
    std::fflush(stdout);
    ASSERT_EQ(std::setvbuf(stdout, b.mode == _IONBF ? nullptr : start, b.mode, b.size), 0);
    const std::string out = prtest::capture([&] {
      for (const std::string& piece : pieces) ffwrite(piece.data(), piece.size());
      ffputs("tail\n");
    });
    EXPECT_EQ(out, expected);
    EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(sizeof buffer.guard, '#'))
        << "written past the stream's buffer";
  }
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

}  // namespace
