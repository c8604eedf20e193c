// script.cpp: what changes when the session reads a script rather than a terminal (an
// -i file, or a standard input that is no terminal): the name batch lines carry into
// error messages. Part of the session; reads the settings.
#include <cstdio>

#include "platform.h"
#include "session.h"
#include "settings.h"

bool inputIsScript() {
  static const bool script = inputFileName[0] != '\0' || !platform::streamIsTerminal(stdin);
  return script;
}

const char* inputOriginName() {
  if (!inputIsScript()) return nullptr;
  return inputFileName[0] != '\0' ? inputFileName : "<stdin>";
}
