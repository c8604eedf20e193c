// fake_libpq.cpp: a libpq.dll with one entry point, for the smoke tests of quarn.exe under
// wine (scripts/test-win32): where the loader finds it, connecting says which entry
// point the library lacks; where it does not (the current folder), that libpq.dll is
// missing.
extern "C" __declspec(dllexport) int PQlibVersion() { return 160000; }
