// linereader_test.cpp: the line reader on descriptor 0, fed through a pipe: line ends,
// long lines, a last line without a line end, and wake-ups cutting a blocked read.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

using platform::ReadOutcome;

// Puts the read end of a fresh pipe on descriptor 0 for the test's length.
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedStdin_ = dup(0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    writeFd_ = fds[1];
    platform::resetReader();
    platform::clearWake();
  }
  void TearDown() override {
    closeWriter();
    dup2(savedStdin_, 0);
    close(savedStdin_);
    platform::resetReader();
    platform::clearWake();
  }
  void send(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = write(writeFd_, s.data() + off, s.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
  }
  void closeWriter() {
    if (writeFd_ >= 0) close(writeFd_);
    writeFd_ = -1;
  }
  std::vector<std::string> readAll() {
    std::vector<std::string> lines;
    std::string line;
    while (platform::readLine(line) == ReadOutcome::kLine) lines.push_back(line);
    return lines;
  }

  int savedStdin_ = -1;
  int writeFd_ = -1;
};

TEST_F(LineReaderTest, SplitsLinesAsWritten) {
  const std::string longLine(300000, 'x');  // several read blocks long
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", "a\nbc\n", {"a", "bc"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lone cr kept", "a\rb\n\r\r\n", {"a\rb", "\r"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"no final line end", "a\nlast", {"a", "last"}},
      {"nothing", "", {}},
      {"nul bytes", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"long line", longLine + "\nshort\n" + longLine, {longLine, "short", longLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::thread writer([&] {
      send(c.input);
      closeWriter();
    });
    std::vector<std::string> got = readAll();
    writer.join();
    EXPECT_EQ(got, c.lines);
    std::string line;
    EXPECT_EQ(platform::readLine(line), ReadOutcome::kEnd);  // the end stays the end
  }
}

TEST_F(LineReaderTest, WakeCutsBlockedReadAndKeepsPartialLine) {
  send("sel");
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::wakeReader();
  });
  std::string line = "untouched";
  EXPECT_EQ(platform::readLine(line), ReadOutcome::kInterrupted);
  waker.join();
  send("ect 1\nnext\n");
  ASSERT_EQ(platform::readLine(line), ReadOutcome::kLine);
  EXPECT_EQ(line, "select 1");
  ASSERT_EQ(platform::readLine(line), ReadOutcome::kLine);
  EXPECT_EQ(line, "next");
}

TEST_F(LineReaderTest, WakeBeforeReadAndClearWake) {
  std::string line;
  // Several wake-ups before one read are one interruption.
  platform::wakeReader();
  platform::wakeReader();
  EXPECT_EQ(platform::readLine(line), ReadOutcome::kInterrupted);
  send("a\n");
  ASSERT_EQ(platform::readLine(line), ReadOutcome::kLine);
  EXPECT_EQ(line, "a");

  // A dropped wake-up no longer cuts the next read.
  platform::wakeReader();
  platform::clearWake();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send("b\n");
  });
  EXPECT_EQ(platform::readLine(line), ReadOutcome::kLine);
  writer.join();
  EXPECT_EQ(line, "b");
}

TEST_F(LineReaderTest, ResetReaderDropsReadAhead) {
  send("one\ntwo\n");
  std::string line;
  ASSERT_EQ(platform::readLine(line), ReadOutcome::kLine);
  EXPECT_EQ(line, "one");
  platform::resetReader();  // "two" was read ahead with "one" and is gone now
  send("three\n");
  ASSERT_EQ(platform::readLine(line), ReadOutcome::kLine);
  EXPECT_EQ(line, "three");
}

TEST_F(LineReaderTest, ClosedDescriptorIsTheEnd) {
  close(0);
  std::string line;
  EXPECT_EQ(platform::readLine(line), ReadOutcome::kEnd);
}

}  // namespace
