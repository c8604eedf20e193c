// wine_check_files.cpp: checks of the Win32 layer's files, folders, libraries and
// streams under wine: the profile, configuration and data folders, path kinds and folder
// creation, DLL loading, the temporary file, text files read as they are, standard-stream
// redirection (reaching a shell command, and no handle for children to inherit), the fast
// stream write and the ending events' cleanup.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "platform.h"
#include "wine_check.h"

namespace check {
namespace {

// The whole content of `name`, read in binary mode; "" when it cannot be read.
std::string fileContent(const char* name) {
  // An unreadable file and an empty one both give "", so a caller must compare with a text that is
  // not empty to learn anything. Binary mode keeps each "\r" visible to the cases that check line
  // ends.
  std::string text;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Binary mode stores the bytes exactly as given, so a case decides its own line ends. The close is
// part of the result because buffered bytes may reach the disk only then, and the file is closed
// even after a short write.
bool writeFile(const char* name, const std::string& text) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// A handle that cannot be queried also gives false, so a false result alone does not show that the
// handle is valid.
bool inheritable(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Sets (or, with "", removes) an environment variable for getenv and for children.
void setEnv(const char* name, const char* value) { _putenv_s(name, value); }

// The lines of `name` as openTextFile and TextLines give them, each in brackets, and
// "(NUL)" where the reading stopped at a NUL byte.
std::string linesOf(const char* name) {
  std::FILE* f = platform::openTextFile(name);
  if (f == nullptr) return "(not opened)";
  std::string all, line;
  {
    // The inner block destroys the line reader before the stream it was given is closed.
    platform::TextLines lines(f);
    platform::LineRead got;
    while ((got = lines.next(line)) == platform::LineRead::kLine) all += "[" + line + "]";
    // Any other outcome that ends the loop leaves no mark, so only the bracketed lines tell a full
    // reading from a short one.
    if (got == platform::LineRead::kNul) all += "(NUL)";
  }
  std::fclose(f);
  return all;
}

// ---- Children ---------------------------------------------------------------------------

// Output redirected to a file: our text and a shell command's both go there, in order,
// and the new standard handle is not one a child inherits; the output the process
// started with is still written to by writeStartingOutput.
int childRedirectOutput() {
  // The parent expects this line ahead of "in its place" in the pipe, so text still buffered in
  // stdout has to go out before writeStartingOutput writes.
  std::printf("to the console\n");
  if (!platform::writeStartingOutput("in its place\n")) return 45;
  // Each step that fails has its own exit code, which the parent prints: "child code 41", for
  // example, means the shell command did not return 0.
  if (!platform::redirectStandardOutput("redirected-out.txt")) return 40;
  std::printf("ours\n");
  if (!platform::writeStartingOutput("to the starting output\n")) return 46;
  // The shell writes through its own handle, so "ours" must have left this process's buffer before
  // the command runs, or the file would hold "theirs" first.
  if (platform::runShellCommand("echo theirs") != 0) return 41;
  std::printf("ours again\n");
  std::fflush(stdout);
  if (inheritable(GetStdHandle(STD_OUTPUT_HANDLE))) return 42;
  // The Win32 standard handle and C descriptor 1 must name the same handle, or API calls and
  // printf would write to different places.
  if (GetStdHandle(STD_OUTPUT_HANDLE) != reinterpret_cast<HANDLE>(_get_osfhandle(1))) return 43;
  // The refused redirection comes last, after the flush, so the file's expected content does not
  // depend on what this call does to stdout.
  if (platform::redirectStandardOutput("no-such-folder\\out.txt")) return 44;
  return 0;
}

// Input from a file: the line reader reads it; a missing file leaves the input as it was.
int childRedirectInput() {
  if (platform::redirectStandardInput("no-such-input.txt")) return 50;
  if (!platform::redirectStandardInput("redirected-in.txt")) return 51;
  platform::resetReader();
  if (inheritable(GetStdHandle(STD_INPUT_HANDLE))) return 52;
  std::string line;
  // Brackets with no line end between them make the output exact: two lines read as "first" and
  // "second" print as "[first][second]".
  while (platform::readLine(line) == platform::ReadOutcome::kLine)
    std::printf("[%s]", line.c_str());
  std::fflush(stdout);
  return 0;
}

// ---- Cases ------------------------------------------------------------------------------

void pathCases() {
  runCase("Paths.FoldersFromTheEnvironmentElseTheSystems", [] {
    setEnv("APPDATA", "C:\\roaming");
    // The trailing backslash is deliberate: both this value and APPDATA, which has none, must be
    // joined with exactly one separator, and the "/" in the argument must come out as "\".
    setEnv("LOCALAPPDATA", "C:\\local\\");
    setEnv("USERPROFILE", "C:\\profile");
    expect(platform::configPath("quarn/servers") == "C:\\roaming\\quarn\\servers",
           "servers file: " + platform::configPath("quarn/servers"));
    expect(platform::dataPath("quarn/local.db") == "C:\\local\\quarn\\local.db",
           "local database: " + platform::dataPath("quarn/local.db"));
    expect(platform::statePath("quarn/history") == "C:\\local\\quarn\\history",
           "history: " + platform::statePath("quarn/history"));
    expect(platform::homeDirectory() == "C:\\profile", "home: " + platform::homeDirectory());
    // These results under the made-up variables are kept so that the later ones can be shown to
    // differ, which a value remembered from the first calls would not.
    const std::string config = platform::configPath("quarn"), data = platform::dataPath("quarn");
    // The variables stay removed for the cases that follow and for the children they start.
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) setEnv(name, "");
    const std::string systemConfig = platform::configPath("quarn");
    const std::string systemData = platform::dataPath("quarn");
    // "C:\quarn" has 8 characters and "C:\x\quarn" has 10, so a size above 9 asks for a folder
    // between the drive and the name. The size test also has to come before the index.
    expect(systemConfig.size() > 9 && systemConfig[1] == ':' && systemConfig != config,
           "the system's roaming folder without APPDATA: " + systemConfig);
    expect(systemData.size() > 9 && systemData[1] == ':' && systemData != data &&
               systemData != systemConfig,
           "the system's local folder without LOCALAPPDATA: " + systemData);
    expect(platform::homeDirectory().size() > 3, "the system's profile folder");
  });

  runCase("Paths.KindsAndFoldersWithTheirParents", [] {
    expect(platform::makePrivateDirectories("made\\one/two\\three") == 0, "nested folders made");
    // The separators are swapped against those of the call that made the folders, so both kinds
    // must lead to the same place.
    expect(platform::pathKind("made/one\\two/three") == platform::PathKind::kDirectory,
           "the innermost is a folder");
    expect(platform::makePrivateDirectories("made\\one") == 0, "a folder already there is fine");
    expect(writeFile("plain.txt", "x"), "a plain file");
    expect(platform::pathKind("plain.txt") == platform::PathKind::kOther, "a file is kOther");
    expect(platform::pathKind("nothing-here") == platform::PathKind::kMissing, "missing");
    // The result is 0 or an errno value. A file in the way gives ENOTDIR whether it stands at the
    // end of the path or, as in the next check, in the middle.
    expect(platform::makePrivateDirectories("plain.txt") == ENOTDIR, "a file in the place");
    expect(platform::makePrivateDirectories("plain.txt\\below") == ENOTDIR, "a file as parent");
  });
}

void libraryCases() {
  runCase("SharedLibrary.LoadFindAndFailure", [] {
    // The version number 5 does not appear in the DLL's name.
    expect(platform::sharedLibraryName("pq", 5) == "libpq.dll", "libpq's DLL name");
    std::string error;
    const platform::SharedLibrary kernel = platform::SharedLibrary::open("kernel32.dll", error);
    expect(kernel.valid() && error.empty(), "kernel32.dll loads");
    auto tick = reinterpret_cast<DWORD(WINAPI*)()>(kernel.find("GetTickCount"));
    // The null test guards the call: if the DLL had not loaded, find would give null and the case
    // would fail without jumping through it.
    expect(tick != nullptr && tick() != 0, "an entry point found and called");
    expect(kernel.find("NoSuchEntryPoint") == nullptr, "a missing entry point is null");
    const platform::SharedLibrary none = platform::SharedLibrary::open("quarn-none.dll", error);
    // rfind with position 0 is a prefix test. The prefix is 16 characters long, so a size above 17
    // asks for at least two characters of reason after it.
    expect(!none.valid() && error.rfind("quarn-none.dll: ", 0) == 0 && error.size() > 17,
           "a missing DLL is named with the system's reason: " + error);
    expect(none.find("GetTickCount") == nullptr, "nothing is found in no library");
  });
}

void fileCasesOfTempAndText() {
  runCase("TempFile.NewNamesWrittenAsTextAndRemoved", [] {
    // The templates are arrays because createTempFile writes the new name into them.
    char first[] = "qtmpXXXXXX";
    char second[] = "qtmpXXXXXX";
    std::FILE* a = platform::createTempFile(first);
    std::FILE* b = platform::createTempFile(second);
    expect(a != nullptr && b != nullptr, "two files made");
    // expect only records a failure and lets the case run on, so the case itself must leave before
    // using a null stream.
    if (a == nullptr || b == nullptr) return;
    // "qtmp" and six replaced characters make 10. No "X" may remain anywhere, so a generated name
    // must not contain that letter either.
    expect(std::strcmp(first, second) != 0 && std::strncmp(first, "qtmp", 4) == 0 &&
               std::strlen(first) == 10 && std::strchr(first, 'X') == nullptr,
           std::string("new names: ") + first + " " + second);
    std::fputs("select 1\nselect 2\n", a);
    std::fclose(a);
    std::fclose(b);
    expect(fileContent(first) == "select 1\r\nselect 2\r\n", "text mode: " + fileContent(first));
    expect(linesOf(first) == "[select 1][select 2]", "read back: " + linesOf(first));
    expect(platform::removeFile(first) && platform::removeFile(second), "removed");
    expect(!platform::removeFile(first), "removing again fails");
    expect(platform::pathKind(first) == platform::PathKind::kMissing, "gone");
    char missing[] = "no-such-folder\\qtmpXXXXXX";
    expect(platform::createTempFile(missing) == nullptr, "no file in a missing folder");
    // A failed call must restore the template, so that the caller can use it again.
    expect(std::strcmp(missing, "no-such-folder\\qtmpXXXXXX") == 0, "the template given back");
    char noTail[] = "qtmp";
    expect(platform::createTempFile(noTail) == nullptr, "a template without XXXXXX");
  });

  runCase("TempFile.RemovedWhileOpen", [] {
    char name[] = "qopenXXXXXX";
    std::FILE* f = platform::createTempFile(name);
    expect(f != nullptr, "made");
    if (f == nullptr) return;
    // Windows refuses to delete an open file unless it was opened with delete sharing, so this
    // checks how createTempFile opens it.
    expect(platform::removeFile(name), "removed while still open (as the ending cleanup does)");
    std::fclose(f);
    // The name is tested only after the close because a deleted file can keep its name until its
    // last handle is gone.
    expect(platform::pathKind(name) == platform::PathKind::kMissing, "gone once closed");
  });

  runCase("TextFile.LinesAsInTheFile", [] {
    using namespace std::string_literals;
    // One file covers five rules: the byte order mark is dropped, "\r\n" and "\n" both end a line,
    // an empty line is kept, Ctrl+Z is ordinary data, and a last line without a line end still
    // counts.
    expect(writeFile("lines.txt", "\xEF\xBB\xBFone\r\ntwo\n\n\x1a after Ctrl+Z\nlast"s), "written");
    expect(linesOf("lines.txt") == "[one][two][][\x1a after Ctrl+Z][last]",
           "lines: " + linesOf("lines.txt"));
    // The s suffix keeps the length of the literal; as a plain C string it would end at the NUL
    // and the case would test nothing. The unfinished "nul" must not be given as a line.
    expect(writeFile("with-zero.txt", "before\nnul\0byte\nafter\n"s), "written");
    expect(linesOf("with-zero.txt") == "[before](NUL)",
           "stops at a NUL byte: " + linesOf("with-zero.txt"));
    std::string longLine(100000, 'x');
    expect(writeFile("long.txt", longLine + "\n" + longLine), "long lines written");
    expect(linesOf("long.txt") == "[" + longLine + "][" + longLine + "]", "lines of any length");
    expect(platform::makePrivateDirectories("a-folder") == 0, "a folder");
    expect(platform::openTextFile("a-folder") == nullptr, "a folder is refused");
    expect(platform::openTextFile("a-folder", true) == nullptr, "also without following links");
    expect(platform::openTextFile("nothing-here") == nullptr, "a missing file");
    std::FILE* f = platform::openTextFile("lines.txt", true);
    expect(f != nullptr, "a plain file opens without following links");
    if (f != nullptr) std::fclose(f);
  });
}

void wholeFileCases() {
  runCase("TextFile.ReadWholeAndWhatIsNoFile", [] {
    using platform::WholeRead;
    platform::WholeFile file;
    expect(writeFile("whole.txt", "a\r\nb"), "written");
    expect(platform::readWholeFile("whole.txt", 100, file) == WholeRead::kRead &&
               file.text == "a\r\nb" && file.mode == 0,
           "read whole, mode 0: " + file.text);
    // The file has 4 bytes, so a limit of 3 is the nearest one that must be refused.
    expect(platform::readWholeFile("whole.txt", 3, file) == WholeRead::kTooLarge, "too large");
    expect(platform::readWholeFile("nothing-here", 100, file) == WholeRead::kMissing, "missing");
    expect(platform::readWholeFile("no-folder\\x", 100, file) == WholeRead::kMissing,
           "missing folder");
    expect(platform::makePrivateDirectories("whole-folder") == 0, "a folder");
    expect(platform::readWholeFile("whole-folder", 100, file) == WholeRead::kDirectory, "folder");
    // NUL names the null device in whatever folder the program runs.
    expect(platform::readWholeFile("NUL", 100, file) == WholeRead::kNotRegular, "a device");
  });
}

void streamCases() {
  runCase("StdStreams.OutputToAFileReachesTheShellsCommands", [] {
    std::string out;
    const DWORD code = runChild("redirect-output", "", out);
    expect(code == 0, "child code " + std::to_string(code));
    expect(out == "to the console\r\nin its place\r\nto the starting output\r\n",
           "the starting output: " + out);
    expect(fileContent("redirected-out.txt") == "ours\r\ntheirs\r\nours again\r\n",
           "the file: " + fileContent("redirected-out.txt"));
  });

  runCase("StdStreams.InputFromAFile", [] {
    expect(writeFile("redirected-in.txt", "first\r\nsecond\n"), "written");
    std::string out;
    // The pipe carries different text, so a child still reading its starting input would show
    // "[from the pipe]".
    const DWORD code = runChild("redirect-input", "from the pipe\n", out);
    expect(code == 0 && out == "[first][second]",
           "child code " + std::to_string(code) + ": " + out);
  });

  runCase("FastOutput.InOrderAndNoTerminal", [] {
    std::FILE* f = std::fopen("fast.txt", "wb");
    expect(f != nullptr, "opened");
    if (f == nullptr) return;
    std::fputs("a", f);
    // Stdio calls surround the fast write, so it must keep its place among bytes already buffered
    // in the stream. The write of length 0 must add nothing.
    platform::streamWrite(f, "bc", 2);
    platform::streamWrite(f, "", 0);
    std::fputs("d", f);
    expect(!platform::streamIsTerminal(f), "a file is no terminal");
    std::fclose(f);
    expect(fileContent("fast.txt") == "abcd", "in order: " + fileContent("fast.txt"));
    // NUL is a character device, for which _isatty gives nonzero, so that test alone would take it
    // for a terminal.
    std::FILE* nul = std::fopen("NUL", "w");
    expect(nul != nullptr && !platform::streamIsTerminal(nul), "NUL is no terminal");
    if (nul != nullptr) std::fclose(nul);
  });
}

// At namespace scope because the cleanups are passed as plain function pointers, which cannot
// capture a local counter.
std::atomic<int> cleanups{0};

void endingCases() {
  runCase("EndSignals.CleanupThenTheDefaultAction", [] {
    platform::cleanupOnEndingSignals(+[] { ++cleanups; });
    platform::cleanupOnEndingSignals(+[] { cleanups += 100; });  // later calls change nothing
    for (DWORD event :
         {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
      cleanups = 0;
      // The event is delivered by a direct call, so this process lives on to check the result.
      // FALSE tells Windows to go on to the next handler, in the end the default one.
      expect(platform::detail::deliverCtrlEvent(event) == FALSE,
             "event " + std::to_string(event) + " keeps the default action");
      // A count of 1 shows that the first cleanup ran once; the second would have added 100.
      expect(cleanups == 1, "event " + std::to_string(event) + " ran the cleanup once");
    }
    // An event a handler accepts is that handler's: no cleanup, no ending.
    auto takesClose = +[](std::uint32_t event) -> int { return event == CTRL_CLOSE_EVENT; };
    platform::setConsoleCtrlHandler(takesClose, true);
    cleanups = 0;
    expect(platform::detail::deliverCtrlEvent(CTRL_CLOSE_EVENT) == TRUE, "handled close");
    expect(cleanups == 0, "no cleanup for a handled event");
    // The handler is removed, but the cleanup registered above stays in place for the rest of the
    // process.
    platform::setConsoleCtrlHandler(takesClose, false);
  });
}

}  // namespace

// The cases share the current folder and leave most of their files there, so names must not clash:
// no case may create "nothing-here", which several expect to be missing.
void fileCases() {
  pathCases();
  libraryCases();
  fileCasesOfTempAndText();
  wholeFileCases();
  streamCases();
  endingCases();
}

int fileChild(const std::string& which) {
  if (which == "redirect-output") return childRedirectOutput();
  if (which == "redirect-input") return childRedirectInput();
  return -1;
}

}  // namespace check
