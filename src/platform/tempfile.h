// tempfile.h: a file that lives only for a moment and may hold secrets: made new and
// exclusively for its owner, and removed, also from a signal handler. It is read back
// with openTextFile (textfile.h) without following a link. Included through platform.h.
#pragma once

#include <cstdio>

namespace platform {

// Make a new file named after `name`, a template whose last six characters are "XXXXXX";
// they are replaced so that the name is new. The file is created exclusively (never an
// existing file, never through a link), readable and writable by its owner only (on
// POSIX: file modes have no Win32 meaning, paths.h), and
// opened for writing. Returns the stream (the caller closes it), with `name` holding the
// file's name. Returns null when no file could be made (`name` is then the template
// again), or when the file made could not be opened (it has been removed again, and
// `name` holds the name it had).
std::FILE* createTempFile(char* name);

// Remove the file `name`. Async-signal-safe and callable from any thread. Returns true
// when it was removed.
bool removeFile(const char* name);

}  // namespace platform
