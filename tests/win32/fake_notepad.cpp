// fake_notepad.cpp: a stand-in for notepad in the smoke tests of quarn.exe under wine
// (scripts/test-win32), where the real one needs a display. Run as "notepad FILE", it
// notes FILE's name in notepad-ran.txt and adds the line ", 'notepad' as editor" to
// FILE, as a person editing the batch would. Exits 1 when FILE cannot be changed.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  if (std::FILE* note = std::fopen("notepad-ran.txt", "w")) {
    std::fprintf(note, "%s\n", argv[1]);
    std::fclose(note);
  }
  std::FILE* file = std::fopen(argv[1], "a");
  if (file == nullptr) return 1;
  const bool written = std::fputs(", 'notepad' as editor\n", file) >= 0;
  return std::fclose(file) == 0 && written ? 0 : 1;
}
