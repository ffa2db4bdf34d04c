// The desktop clipboard's helper programs (wl-paste, xclip, xsel and their copy sides) run as a
// job of the loop, at idle and during a run alike, so a helper that hangs never holds up a key:
// one at a time. A paste asked for while one runs does nothing; a copy asked for then waits for
// it, only the newest. What a paste read goes where a bracketed paste would go when the read
// ends (the editor at its cursor then, or the open picker's filter).
#pragma once

#include <string>

#include "interactive/interactive_app.h"

namespace vesk {

// Reads the clipboard's text, or its picture into a file whose path is pasted; during a run at
// most once.
void pasteFromClipboard(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Puts the text on the desktop clipboard through its helper program.
void copyToDesktopClipboard(InteractiveApp& ia, std::string text) REQUIRES(ia.app.loopThread);

} // namespace vesk
