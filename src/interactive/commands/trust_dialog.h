// The project-trust dialog: opened at start-up when the project's resources need a decision, and
// by /trust. Enter carries out the selected choice (saved, parent folder, this session only, or
// distrust), Escape closes a dialog of /trust unchanged and declines the start-up dialog for this
// session. After a decision the skills, the system prompt and the resource commands are built
// again and, when start-up installed it, the trust hook reloads hooks and MCP servers. Text typed
// into the dialog is a prompt typed ahead of it, kept for the editor: it answers nothing.
#pragma once

#include <optional>
#include <string_view>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"

namespace vesk {

struct LoopEvent;

// Fills the rows for the folder, selects "Trust" for a saved true decision and "Do not trust"
// for a saved false one, opens the dialog and clears the editor. Renders only when opened by the
// command (start-up opens it before the terminal is set up).
void openTrustDialog(InteractiveApp& ia, std::string_view folder, std::optional<bool> saved,
                     bool fromCommand) REQUIRES(ia.app.loopThread);

// "/trust": the dialog for the working directory with trust.json's decision.
CommandEnd runTrustCommand(InteractiveApp& ia, std::string_view argument);

// Enter and Escape in the dialog.
void confirmTrustChoice(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
void dismissTrustPrompt(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The dialog's keys: the choices move, Enter and Escape as above. Text typed into it is a prompt
// typed ahead (keepTypedForPrompt), and so is an editing key or an Enter right after such text.
bool trustDialogKeys(InteractiveApp& ia, const LoopEvent& event);
// Keeps a key or a paste meant for the prompt while the question shows (InteractiveApp::
// keptForEditor), says so in the status line, and remembers whether it typed text.
void keepTypedForPrompt(InteractiveApp& ia, LoopEvent event) REQUIRES(ia.app.loopThread);
// The event types text (a character, a space, a paste).
bool typesText(const LoopEvent& event);

} // namespace vesk
