// The commands that put another session file in place of the current one: /resume (the list, or
// a session named by a piece of its id), /clone (a copy of the current branch) and /import (a
// session file from elsewhere, copied under the sessions root). Each leaves the conversation,
// the transcript and the open store agreeing, and releases the store it leaves.
//
// They run on the main thread while no run is in progress, and only while a session is open (the
// dispatcher answers its absence).
#pragma once

#include <string>
#include <string_view>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"

namespace vesk {

CommandEnd runResumeCommand(InteractiveApp& ia, std::string_view idPiece);
CommandEnd runCloneCommand(InteractiveApp& ia, std::string_view argument);
CommandEnd runImportCommand(InteractiveApp& ia, std::string_view path);

// Where an imported file goes: the folder joined with the file name, or, while a file of that
// name exists, "stem-1.ext", "stem-2.ext", ... (a name whose only "." is its first byte has no
// extension). Empty when the source path names no file.
std::string importTargetPath(std::string_view folder, std::string_view sourcePath);

} // namespace vesk
