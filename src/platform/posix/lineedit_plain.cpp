// lineedit_plain.cpp: the line editor's entry points in a build without libedit. Lines
// are always read plainly by the line reader, the caller prints its own prompt, and no
// history is kept; the terminal is never put into an editing mode, so there is nothing
// to restore.
#include "internal.h"
#include "platform.h"

namespace platform {

bool lineEditorActive() { return false; }

void setLinePrompt(const char*) {}

namespace detail {

bool editorReads() { return false; }
ReadOutcome editorReadLine(std::string&) { return ReadOutcome::kEnd; }
void editorEchoInterrupt() {}
void editorRestoreTerminal() {}
void editorReenterTerminal() {}
bool editorTakeSignal(int) { return false; }

}  // namespace detail
}  // namespace platform
