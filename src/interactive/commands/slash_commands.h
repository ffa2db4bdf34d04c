// The "/" commands of the interactive mode. A submitted line beginning with "/" is sorted one
// way wherever it is submitted (the prompt at rest, Enter, a drop-down row or a command's key
// during a run, a submit during a compaction): a skill, a prompt template to expand, a built-in
// command, or text for the model exactly as typed. Each road then acts by its state, so that a
// line never means one thing at rest and another while the agent works. Every outcome is a
// transcript note, an overlay or a run of the agent; failures never reach the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"
#include "widgets/overlays/command_table.h"

namespace vesk {

// The text trimmed of spaces, tabs, LF and CR at both ends: its first word (up to the first
// space; a tab does not separate) and the rest, trimmed the same way.
std::pair<std::string_view, std::string_view> splitCommandWord(std::string_view text);

// What a "/" line is.
enum class SlashLineKind : uint8_t {
    Skill,    // a "/skill:" word: runs the skill of that name, or says that there is none
    Template, // a prompt template's expansion, in `text`
    // A prompt template whose expansion was refused for its size: used up, never sent as typed;
    // `text` is the note that says so.
    SpentTemplate,
    BuiltIn, // `command`, whose row says whether a run or a compaction lets it run
    Text,    // any other line ("/" alone, a path, a word in another case): a prompt as typed
};

struct SlashLine {
    SlashLineKind kind = SlashLineKind::Text;
    std::string_view word; // both views of the line sorted
    std::string_view argument;
    const CommandEntry* command = nullptr; // BuiltIn
    std::string text;                      // Template, SpentTemplate
};

// Sorts a line, the first rule that matches deciding: "/exit" and "/quit"; a "/skill:" word; a
// prompt template named by the word, unless the word is a built-in tested before the templates
// ("/exit", "/quit", "/reload", "/trust", "/mcp"), and only when its expansion with the line's
// arguments is not empty (a template holding only "$@" gives "/model" to the built-in and takes
// "/model gpt"); a word that no built-in has is text; else the built-in. The templates are read
// afresh, so an edited file counts at once.
SlashLine sortSlashLine(const InteractiveApp& ia, std::string_view line)
    REQUIRES(ia.app.loopThread);

// Acts on one line (first byte "/") at rest: a built-in runs, a skill or a template runs its
// prompt, and text runs as typed. While a compaction runs (a command's key, or a line submitted
// then) a prompt the line makes waits for it, a follow-up when `followUp`, and a built-in the
// compaction does not let through is held with a note. True when the user asked to quit.
bool runSlashCommand(InteractiveApp& ia, std::string_view line, bool followUp = false)
    REQUIRES(ia.app.loopThread);

// What became of a "/" line during a run.
enum class BusyCommandEnd : uint8_t {
    Ran,
    Quit,    // it asked to quit
    Refused, // it cannot run while the agent works; a note says why
    // The line is text for the model, as at rest.
    NoCommand,
};
// Acts on one line (first byte "/") during a run: a built-in the run lets through runs; one that
// needs an idle agent, a skill and a template (whose prompt would start a second run) are
// refused with the note "WORD: press Esc to stop the current turn first"; a template used up by
// its size gives its own note; text is left to the caller.
BusyCommandEnd runBusySlashCommand(InteractiveApp& ia, std::string_view line)
    REQUIRES(ia.app.loopThread);

// Runs the command of the table with its argument: what a "/" command was given, or the text a
// paste brought (empty for none). A command that needs a session says that there is none
// instead. The caller asks for the frame of a command that ran.
CommandEnd runCommand(InteractiveApp& ia, CommandId id, std::string_view argument = {})
    REQUIRES(ia.app.loopThread);
// runCommand, then a frame asked for unless it quits; true when it asks to quit.
bool runCommandAndRender(InteractiveApp& ia, CommandId id, std::string_view argument = {})
    REQUIRES(ia.app.loopThread);

} // namespace vesk
