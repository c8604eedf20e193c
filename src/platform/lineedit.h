// lineedit.h: line editing and history at a terminal. When standard input and standard
// output are both a terminal that can be driven (TERM set, and not "dumb"), readLine reads
// through the line editor, which draws the prompt, edits the line and keeps a history
// file; otherwise lines are read plainly and the caller prints its own prompt. Included
// through platform.h; nothing here depends on the rest of quarn.
#pragma once

#include <string>

namespace platform {

// Whether standard input and standard output are both terminals.
bool interactiveTerminal();

// Whether readLine reads through the line editor. Decided at the first call, which must
// come after any redirection of the standard streams, and fixed from then on. Always
// false in a build without the line editor.
bool lineEditorActive();

// The prompt that the line editor draws before the next line it reads (copied); "" for
// none. Only the line editor uses it: without it, the caller prints its own prompt.
void setLinePrompt(const char* text);

// The history file: $QUARN_HISTORY when set ("" when it is set but empty: no history
// file), else $XDG_STATE_HOME/quarn/history when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/quarn/history ("" when no home directory is known).
std::string historyFilePath();

}  // namespace platform
