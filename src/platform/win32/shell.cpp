// shell.cpp: running a command line through cmd.exe /c on Win32. The child shares our
// console, so Ctrl+C reaches it as it reaches us; it inherits exactly our standard input,
// output and error and no other handle of ours.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

// The exit code of a process that Ctrl+C ended.
constexpr DWORD kCtrlCExit = 0xC000013A;

// The most characters CreateProcess takes as a command line, its terminator included.
constexpr std::size_t kCommandLineMax = 32767;

// An inheritable copy of one standard handle, closed with the object; null when the
// standard handle is missing or cannot be copied.
struct InheritableStd {
  HANDLE h = nullptr;
  explicit InheritableStd(DWORD which) {
    HANDLE std = GetStdHandle(which);
    if (std == nullptr || std == INVALID_HANDLE_VALUE) return;
    if (!DuplicateHandle(GetCurrentProcess(), std, GetCurrentProcess(), &h, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      h = nullptr;
  }
  ~InheritableStd() {
    if (h != nullptr) CloseHandle(h);
  }
  InheritableStd(const InheritableStd&) = delete;
  InheritableStd& operator=(const InheritableStd&) = delete;
};

// A process-thread attribute list naming the only handles a child may inherit.
struct HandleList {
  std::unique_ptr<char[]> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  HandleList(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.reset(new (std::nothrow) char[size]);
    if (!storage) return;
    auto* l = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(l, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(l, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(l);
      return;
    }
    list = l;
  }
  ~HandleList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
};

// The command interpreter: %ComSpec%, else cmd.exe found on the search path.
std::string interpreter() {
  const char* comSpec = std::getenv("ComSpec");
  return comSpec != nullptr && *comSpec != '\0' ? comSpec : "cmd.exe";
}

}  // namespace

// Returns the command interpreter's exit code (there is no wait status on Win32), or
// -1 when it cannot be run.
int runShellCommand(const char* command) {
  if (command == nullptr) return -1;
  std::fflush(stdout);
  InheritableStd in(STD_INPUT_HANDLE), out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
  HANDLE inherit[3];
  std::size_t count = 0;
  for (HANDLE h : {in.h, out.h, err.h}) {
    if (h != nullptr) inherit[count++] = h;
  }
  HandleList list(inherit, count);

  STARTUPINFOEXA si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out.h;
  si.StartupInfo.hStdError = err.h;
  si.lpAttributeList = list.list;
  DWORD flags = list.list != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;
  if (list.list == nullptr) si.StartupInfo.cb = sizeof si.StartupInfo;

  std::string line(1, '"');
  line.append(interpreter()).append("\" /c ").append(command);
  if (line.size() >= kCommandLineMax) {
    errno = E2BIG;
    return -1;
  }
  PROCESS_INFORMATION pi{};
  const unsigned long handledBefore = detail::interruptsHandled();
  const BOOL inherits = count > 0 ? TRUE : FALSE;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherits, flags, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    // Older consoles' pseudo-handles cannot be listed: then without the list.
    if (flags == 0) return -1;
    si.StartupInfo.cb = sizeof si.StartupInfo;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherits, 0, nullptr, nullptr,
                        &si.StartupInfo, &pi))
      return -1;
  }
  CloseHandle(pi.hThread);
  DWORD code = 0;
  const bool waited = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!waited) return -1;
  // Ctrl+C reaches the command and us at once, but our handler may not have run yet.
  // Give it a moment, so that the caller finds the interrupt handled when it goes on.
  if (code == kCtrlCExit) detail::awaitInterruptHandled(handledBefore, 200);
  // An exit code that reads as -1 would be taken for "cannot be run".
  return code == static_cast<DWORD>(-1) ? 0x7fffffff : static_cast<int>(code);
}

// The interpreter's exit code is already what a shell would say.
int commandExitCode(int waitStatus) { return waitStatus; }

// Notepad is part of every Windows; the default of the other builds is no program there.
const char* defaultEditor() { return "notepad"; }

}  // namespace platform
