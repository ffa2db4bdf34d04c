// The "/" commands of the interactive mode. A submitted line beginning with "/" is one built-in
// command, a prompt template to expand and run, or, for any other word, a prompt sent to the
// model exactly as typed. Every outcome is a transcript note, an overlay or a run of the agent;
// failures never reach the caller.
#pragma once

#include <string_view>

namespace vesk {

struct InteractiveApp;

// Runs one command line (first byte "/"); true when the user asked to quit.
bool runSlashCommand(InteractiveApp& ia, std::string_view line);

// Whether the word is one of the built-in command words (compared byte for byte).
bool isBuiltInSlashCommand(std::string_view word);

// The /help note.
extern const std::string_view kSlashHelpText;

// Gives the record the command layer's hooks: the keys and drawing of the model and thinking
// selectors, the copy key and the clipboard paste.
void installCommandHooks(InteractiveApp& ia);

} // namespace vesk
