// wine_check.h: the harness of the Win32 layer's checks that run under wine
// (quarn_platform_check.exe): each case prints PASS or FAIL with the first failed
// expectation, and a case that must end a process runs this program again as a child,
// with the child's name as the only argument.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <winsock2.h>  // with windows.h, which must not come before it

namespace check {

// Records `what` as the current case's failure unless `ok` (the first one only).
void expect(bool ok, const std::string& what);

// Runs `body` as the case `name` and prints its line.
void runCase(const char* name, const std::function<void()>& body);

// Runs this program with `arg` and standard input `input`; returns its exit code and
// leaves its standard output in `out`. With `keepOpen` the input pipe stays open (and
// empty after `input`) until the child has ended.
DWORD runChild(const char* arg, const std::string& input, std::string& out, bool keepOpen = false);

double secondsSince(std::chrono::steady_clock::time_point t);

// Prints "N passed, N failed"; returns the exit status (0: no failure).
int summary();

// The cases of files, folders, libraries and streams (wine_check_files.cpp), and their
// children: fileChild returns the child's exit code, or -1 when `which` names none.
void fileCases();
int fileChild(const std::string& which);

}  // namespace check
