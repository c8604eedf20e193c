// pg_loader.h: the PostgreSQL client library is loaded when the first PostgreSQL
// connection is opened, not at program start, so a session on the embedded database
// neither pays for loading it (and the libraries it needs) nor needs it installed.
// pg_loader.cpp defines the client library's entry points the backend uses; each
// forwards to the loaded library.
#pragma once

#include <string>

namespace vtlib {

// Load the client library once (later calls give the first call's answer). On failure
// `why` gets a one-line reason and false is returned; no entry point may then be called.
bool pgLoadLibrary(std::string& why);

}  // namespace vtlib
