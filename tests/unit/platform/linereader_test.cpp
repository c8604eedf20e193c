// linereader_test.cpp: the line reader on descriptor 0, fed through a pipe: line ends,
// long lines, a last line without a line end, NUL bytes, a byte-order mark, and
// wake-ups cutting a blocked read.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
      {"cut after the first nul", std::string("a\0b\0c\nd\n", 8), {std::string("a\0", 2), "d"}},
      {"nul, then a long rest",
       std::string("\0", 1) + longLine + "\nnext\n",
       {std::string(1, '\0'), "next"}},
      {"nul, then 1 MiB before the line end: the end",
       std::string("a\0", 2) + std::string(1u << 20, 'z') + "\nlost\n",
       {std::string("a\0", 2)}},
      {"nul in the last line", std::string("a\nb\0c", 5), {"a", std::string("b\0", 2)}},
      {"long line", longLine + "\nshort\n" + longLine, {longLine, "short", longLine}},
      {"byte-order mark", "\xEF\xBB\xBFquit\n\xEF\xBB\xBFx\n", {"quit", "\xEF\xBB\xBFx"}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {""}},
      {"part of a mark", "\xEF\xBBx\n", {"\xEF\xBBx"}},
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

// After a NUL byte the reader skips to the line end; 1 MiB without one is the end of the
// input, and the reader stops reading there (the file offset shows it), so a source of
// zeros cannot make it read for ever.
TEST_F(LineReaderTest, NulWithoutLineEndForOneMebibyteEndsTheInput) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string content = std::string("first\nbad\0", 10) + std::string((1u << 20) + 1, 'z') +
                              std::string(3u << 20, '\0') + "\nlost\n";
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  ASSERT_EQ(std::fflush(file), 0);
  ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
  ASSERT_EQ(dup2(fileno(file), 0), 0);
  std::fclose(file);
  platform::resetReader();
  EXPECT_EQ(readAll(), (std::vector<std::string>{"first", std::string("bad\0", 4)}));
  EXPECT_LT(lseek(0, 0, SEEK_CUR), static_cast<off_t>(3u << 20));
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
