// Selections made with the mouse as plain text, and what reaches the clipboard: the selection at
// the end of a drag, the copy key (the selection, else the newest answer), and a drag whose
// release never arrived.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interactive/interactive_app.h"
#include "views/app.h"

namespace vesk {

struct Message;
struct PromptEditor;

// The transcript selection's text: each row's selected columns without styling, trimmed of spaces
// and tabs, rows joined by LF; the scrollbar column is never part of it. None when nothing is
// selected or nothing but blanks is.
std::optional<std::string> transcriptSelectedText(App& app) REQUIRES(app.loopThread);

// The editor selection's bytes, lines joined by LF (an empty part adds no line break).
std::optional<std::string> editorSelectedText(const PromptEditor& editor);

// Puts the text on the terminal's clipboard (OSC 52, written with the pass's frame) and on the
// desktop's (its helper program, a job of the loop).
void copyTextToClipboards(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);

// Copies and flashes "Copied!" (asks for a frame).
void copyWithFlash(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);

// The copy key: the transcript selection, else the editor selection, else the newest answer;
// "Nothing to copy" when there is none. Selections stay. Main thread, no run active.
void copyMessageOrSelection(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Ends a drag whose release never arrived (the next click, pointer move or wheel event calls it):
// the selection is copied whatever the copy-on-select setting says, and a transcript selection
// is cleared.
void endSelectionDrag(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
