// The "/" commands of the interactive mode. A submitted line beginning with "/" is one built-in
// command, a prompt template to expand and run, or, for any other word, a prompt sent to the
// model exactly as typed. Every outcome is a transcript note, an overlay or a run of the agent;
// failures never reach the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"
#include "widgets/overlays/command_table.h"

namespace vesk {

// Runs one command line (first byte "/"); true when the user asked to quit.
bool runSlashCommand(InteractiveApp& ia, std::string_view line) REQUIRES(ia.app.loopThread);

// A "/skill:" word: the line runs a skill, or says that no skill has that name.
bool isSkillCommandWord(std::string_view word);
// True when a prompt template is named by the word without its "/" ("/" alone names none).
bool isPromptTemplateCommand(const InteractiveApp& ia, std::string_view word)
    REQUIRES(ia.app.loopThread);
// Whether a template of the same name runs in place of the word's command (none: no command has
// the word): only the commands tested before the templates keep their word.
bool templateMayReplace(const CommandEntry* command);

// Runs the command of the table with its argument: what a "/" command was given, or the text a
// paste brought (empty for none). A command that needs a session says that there is none
// instead. The caller asks for the frame of a command that ran.
CommandEnd runCommand(InteractiveApp& ia, CommandId id, std::string_view argument = {})
    REQUIRES(ia.app.loopThread);
// runCommand, then a frame asked for unless it quits; true when it asks to quit.
bool runCommandAndRender(InteractiveApp& ia, CommandId id, std::string_view argument = {})
    REQUIRES(ia.app.loopThread);

} // namespace vesk
