// "/reload": the skills are scanned again and the agent's system prompt is rebuilt from them, the
// active tools and the project instruction files, without a restart; the "/skill:" and template
// entries of the command completion follow. Key bindings, themes and MCP servers stay as they are.
#pragma once

#include "base/error.h"
#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"

namespace vesk {

// Rebuilds the system prompt and the resource commands, then notes how many skills the model is
// offered. Without settings nothing is reloaded. On an error the agent keeps its prompt.
Result<void> reloadResources(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// The command: reloadResources, its failure as the note "reload failed: " and the error's name,
// then a render.
CommandEnd runReloadCommand(InteractiveApp& ia, std::string_view argument);

// Lists the skill and template commands of the completion again (through the record's file
// cache).
void rebuildResourceCommands(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
