// dynlib.cpp: shared libraries loaded at run time on Win32 (LoadLibraryA) and their entry
// points (GetProcAddress). A DLL's name carries no version there: libpq is libpq.dll.
#include "dynlib.h"

#include <cstdint>

#include "internal.h"

namespace platform {

namespace detail {

std::string systemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "error " + std::to_string(error);
  return message;
}

}  // namespace detail

std::string sharedLibraryName(const char* base, int /*version*/) {
  return std::string("lib") + base + ".dll";
}

namespace {

// Takes the current folder out of the DLL search, so that a DLL left in the folder where
// quarn was started is never loaded in place of the one on the search path: the folder
// of SetDllDirectory stands where the current folder stood. That folder is quarn.exe's
// own, which is searched first anyway. (SetDllDirectory("") would say the same on
// Windows, but wine goes on searching the current folder then.)
void searchWithoutCurrentFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  std::string folder(path, n);
  const std::size_t sep = folder.find_last_of("\\/");
  if (sep == std::string::npos) return;
  folder.resize(sep);
  SetDllDirectoryA(folder.c_str());
}

}  // namespace

SharedLibrary SharedLibrary::open(const char* name, std::string& error) {
  static const bool searchSet = (searchWithoutCurrentFolder(), true);
  (void)searchSet;
  SharedLibrary lib;
  lib.handle_ = reinterpret_cast<void*>(LoadLibraryA(name));
  if (lib.handle_ == nullptr) {
    error = std::string(name) + ": " + detail::systemMessage(GetLastError());
  }
  return lib;
}

void* SharedLibrary::find(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  FARPROC entry = GetProcAddress(static_cast<HMODULE>(handle_), symbol);
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(entry));
}

}  // namespace platform
