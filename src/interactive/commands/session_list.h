// The list of the working directory's saved sessions (the --resume picker and /resume): newest
// first with title, message count and age, narrowed by typing, Ctrl+D deletes a session file once
// its row's question "Delete NAME? (y/n)" is answered "y" (the open session never), and Enter
// resumes the selected one in place of the current conversation. Opened at start-up, closing it
// ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interactive/interactive_app.h"
#include "interactive/commands/session_adoption.h"

namespace vesk {

// "now", "5m", "3h", "2d", "1w", "4mo", "2y" for an age of `ms`.
std::string sessionAgeText(int64_t ms);

// Empties the filter and the editor, opens the list and fills it.
void openSessionSelector(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// A key while the list is open; false when the program must end (Escape on the start-up picker).
bool sessionListKey(InteractiveApp& ia, const KeyEvent& key) REQUIRES(ia.app.loopThread);
// A pasted line extends the filter as far as its 80 bytes allow (never inside a character); the
// list is filled again.
void sessionFilterPaste(InteractiveApp& ia, std::string_view line);
// Enter: the selected session replaces the current conversation.
void resumeSelectedSession(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// What adopting a store needs of this record.
SessionAdoption sessionAdoption(InteractiveApp& ia);
// The start-up offer of --resume; when there is nothing to resume, a new session is started so
// that the conversation is kept.
void offerStartupSessions(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
