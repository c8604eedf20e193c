// wine_check_support.cpp: the small harness of the Win32 layer's checks under wine:
// expectations, cases, the summary line, and this program started again as a child.
#include <chrono>
#include <cstdio>

#include "wine_check.h"

namespace check {
namespace {

int failures = 0;
int passes = 0;
std::string failedWhy;  // the first failed expectation of the current case

}  // namespace

// An empty failedWhy is what marks a case as passed, so `what` must not be empty. The case goes on
// after a failure.
void expect(bool ok, const std::string& what) {
  if (!ok && failedWhy.empty()) failedWhy = what;
}

void runCase(const char* name, const std::function<void()>& body) {
  failedWhy.clear();
  body();
  if (failedWhy.empty()) {
    ++passes;
    std::printf("PASS  %s\n", name);
  } else {
    ++failures;
    std::printf("FAIL  %s: %s\n", name, failedWhy.c_str());
  }
  // Flushed per case, so the lines so far are out even if a later case ends the process.
  std::fflush(stdout);
}

namespace {

std::string selfPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

}  // namespace

DWORD runChild(const char* arg, const std::string& input, std::string& out, bool keepOpen) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0) || !CreatePipe(&outRead, &outWrite, &sa, 0))
    return 0xFFFF;
  // The child must not inherit the parent's ends: holding a copy of inWrite, it would never see
  // the end of its own input.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Only the program's path is quoted, so `arg` must be a single word without spaces.
  std::string line(1, '"');
  line.append(selfPath()).append("\" ").append(arg);
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent's copies of the child's ends are closed before reading; with outWrite still open
  // here, the read loop below would never see the pipe end.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!started) return 0xFFFE;
  DWORD n = 0;
  if (!input.empty())
    WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
  if (!keepOpen) CloseHandle(inWrite);
  char buf[4096];
  while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(outRead);
  // The output can end before the process does, and until then GetExitCodeProcess would give
  // STILL_ACTIVE instead of the exit code.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (keepOpen) CloseHandle(inWrite);
  return code;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int summary() {
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace check
