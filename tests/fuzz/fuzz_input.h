// fuzz_input.h: helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into small numbers and strings (running out of bytes gives zeros and empty strings),
// and standard output sent to /dev/null or to a file the target can read back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzin {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  std::uint32_t u16() {
    return static_cast<std::uint32_t>(byte()) | static_cast<std::uint32_t>(byte()) << 8;
  }
  std::uint32_t u32() { return u16() | u16() << 16; }
  // Up to `max` bytes: a length byte, then that many bytes (fewer at the end of input).
  std::string bytes(std::size_t max) {
    std::size_t len = byte();
    if (len > max) len = len % (max + 1);
    if (len > n_) len = n_;
    std::string s(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    n_ -= len;
    return s;
  }
  // Everything that is left.
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Sends standard output to /dev/null (once per process); the targets' output is not
// what they check.
inline void quietStdout() {
  static const bool done = [] {
    std::fflush(stdout);
    const int fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::abort();
    ::close(fd);
    return true;
  }();
  (void)done;
}

// Standard output onto a temporary file that capturedOutput() reads back; begin() empties
// it before each run.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    if (tmp == nullptr || ::dup2(fileno(tmp), STDOUT_FILENO) < 0) std::abort();
    std::fclose(tmp);
  }
  void begin() {
    std::fflush(stdout);
    if (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
      std::abort();
  }
  std::string output() {
    std::fflush(stdout);
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(STDOUT_FILENO, buf, sizeof buf, at);
      if (n < 0) std::abort();
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
};

}  // namespace fuzzin
