/*
 * Turns a submitted line that begins with a slash into an action, and runs the built-in commands.
 * sortSlashLine splits the line into its first word and the trimmed rest, then sorts it as a
 * skill, a prompt template, a built-in command or plain text. runSlashCommand acts on that sort at
 * idle; runBusySlashCommand decides what may run during an agent's run and refuses the rest with a
 * note. Built-in commands go through runCommand, which checks the session requirement and then
 * indexes kActions by command id, so the table must hold one handler per id in id order, as the
 * static_asserts enforce at build time. runCommandAndRender maps each handler's CommandEnd to a
 * render request and a quit flag.
 */
#include "interactive/commands/slash_commands.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "agent/agent.h"
#include "base/text.h"
#include "interactive/clipboard_jobs.h"
#include "interactive/commands/command_handler.h"
#include "interactive/commands/compaction_commands.h"
#include "interactive/commands/debug_report.h"
#include "interactive/commands/hotkeys.h"
#include "interactive/commands/key_commands.h"
#include "interactive/commands/login_commands.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/model_commands.h"
#include "interactive/commands/reload_command.h"
#include "interactive/commands/session_adoption.h"
#include "interactive/commands/session_commands.h"
#include "interactive/commands/settings_commands.h"
#include "interactive/commands/theme_commands.h"
#include "interactive/commands/tree_commands.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/key_dispatch.h"
#include "interactive/message_queues.h"
#include "interactive/prompt_run.h"
#include "interactive/selection_copy.h"
#include "platform/files.h"
#include "resources/frontmatter.h"
#include "resources/prompt_templates.h"
#include "resources/skills.h"
#include "resources/template_expansion.h"
#include "session/compaction.h"
#include "session/export_target.h"
#include "session/html_export.h"
#include "session/session_entries.h"
#include "session/session_stats.h"
#include "session/session_store.h"
#include "views/overlay_rows.h"
#include "views/screen.h"
#include "views/scroll_state.h"
#include "views/startup_header.h"
#include "views/transcript_scroll.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// The most bytes the ".jsonl" export reads of the session file: 1 << 30, which is 1 GiB; a read
// that does not succeed ends the export with a red note.
constexpr size_t kExportCopyLimit = size_t{1} << 30;

// The agent directory the templates and skills are read from; none without settings.
std::string_view agentDirOf(const InteractiveApp& ia) {
    // Settings must be present and the path non-empty; otherwise kNoAgentDir is used. The returned
    // view points into ia.agentDir, so it is valid only while that string is unchanged.
    return ia.settings.present && !ia.agentDir.empty() ? std::string_view(ia.agentDir)
                                                       : kNoAgentDir;
}

std::vector<PromptTemplate> promptTemplatesOf(std::string_view agentDir,
                                              const ProjectFacts& project) {
    // Called on every sort, so nothing is kept here between lines; the project's flag decides
    // whether the project's own templates count.
    return loadPromptTemplates(agentDir, project.cwd, project.projectResourcesAllowed);
}

// The line as the template its word names, when there is one and its expansion is not empty;
// false otherwise, and the line goes on to the built-in commands.
bool sortAsTemplate(const InteractiveApp& ia, std::string_view line, SlashLine& sorted)
    REQUIRES(ia.app.loopThread) {
    // A word shorter than two bytes leaves no name once its first byte, the slash, is dropped for
    // the lookup below.
    if (sorted.word.size() < 2)
        return false;
    const std::vector<PromptTemplate> templates = promptTemplatesOf(agentDirOf(ia), ia.app.project);
    if (!findPromptTemplate(templates, sorted.word.substr(1)))
        return false;
    // The whole line is expanded, not just the word, so the arguments typed after the word reach
    // the template.
    DetailedResult<std::string> expanded = expandPromptTemplate(line, templates);
    // Only a TooLarge failure is reported to the user. Any other failure, or an empty expansion,
    // falls through and the line is sorted as a built-in command or as text.
    if (!expanded && expanded.error().error == Error::TooLarge) {
        // Refused, not sent as typed: the user asked for the template.
        sorted.kind = SlashLineKind::SpentTemplate;
        // The error's detail becomes the red note that runSlashCommand or runBusySlashCommand
        // shows.
        sorted.text = std::move(expanded.error().detail);
        return true;
    }
    if (!expanded || expanded->empty())
        return false;
    sorted.kind = SlashLineKind::Template;
    sorted.text = std::move(*expanded);
    return true;
}

// The text a "/skill:name args" line sends: the skill's instructions in a block the transcript
// shows as a skill, then the arguments. None when the skill is unknown or unreadable.
std::optional<std::string> skillPrompt(std::string_view agentDir, const ProjectFacts& project,
                                       std::string_view line) {
    // 7 is the length of "/skill:". The name runs from there to the first space: "/skill:lint
    // src/a.c" gives the name "lint" and the arguments "src/a.c".
    if (line.size() < 7 || !line.starts_with("/skill:"))
        return std::nullopt;
    const std::string_view rest = line.substr(7);
    const size_t space = rest.find(' ');
    const std::string_view name = rest.substr(0, space);
    std::string_view arguments;
    // Without a space the whole rest is the name and the arguments stay empty; the arguments are
    // trimmed of spaces only, not tabs.
    if (space != std::string_view::npos)
        arguments = trimBytes(rest.substr(space + 1), " ");
    SkillSources sources;
    sources.agentDir = agentDir;
    sources.cwd = project.cwd;
    // homeDir keeps its default when the project has no user base directory.
    if (!project.userBaseDir.empty())
        sources.homeDir = project.userBaseDir;
    sources.projectResourcesAllowed = project.projectResourcesAllowed;
    // Skills are loaded again on each call; a load failure gives none, and runSkill then reports
    // the skill as unknown.
    Result<SkillLoadResult> loaded = loadSkills(sources);
    if (!loaded)
        return std::nullopt;
    const Skill* skill = nullptr;
    // The first skill whose name matches byte for byte wins.
    for (const Skill& s : loaded->skills)
        if (s.name == name) {
            skill = &s;
            break;
        }
    if (!skill)
        return std::nullopt;
    // The read is capped at kSkillFileLimit; a failed read also makes the skill count as unknown.
    Result<std::string> file = readRegularFile(skill->filePath, kSkillFileLimit);
    if (!file)
        return std::nullopt;
    // The callback drops every frontmatter field; only the body after the frontmatter goes into
    // the prompt.
    const std::string_view body = readFrontmatter(*file, [](std::string_view, std::string_view) {});
    // The opening tag carries the skill's name and file path, followed by a line naming the base
    // directory that relative references resolve against.
    std::string text = "<skill name=\"" + skill->name + "\" location=\"" + skill->filePath +
                       "\">\nReferences are relative to " + skill->baseDir + ".\n\n";
    text.append(body).append("\n</skill>");
    // The arguments follow the closing tag after a blank line, and only when there are any.
    if (!arguments.empty())
        text.append("\n\n").append(arguments);
    return text;
}

// A found skill's text goes through runPromptFromCommand like a typed prompt, with followUp passed
// on; otherwise a note is added and a frame requested.
void runSkill(InteractiveApp& ia, std::string_view word, std::string_view line, bool followUp)
    REQUIRES(ia.app.loopThread) {
    if (std::optional<std::string> prompt = skillPrompt(agentDirOf(ia), ia.app.project, line)) {
        runPromptFromCommand(ia, *prompt, followUp);
        return;
    }
    // The note drops the "/skill:" prefix from the word; min(7, size) keeps substr in range for a
    // word shorter than 7 bytes. "/skill:foo" gives "Unknown skill: foo".
    addNote(ia, "Unknown skill: " + std::string(word.substr(std::min<size_t>(7, word.size()))));
    requestRender(ia.app);
}

// The note leads with the word as typed, e.g. "/compact: press Esc to stop the current turn
// first".
void noteCommandNeedsIdleAgent(InteractiveApp& ia, std::string_view word)
    REQUIRES(ia.app.loopThread) {
    addNote(ia, std::string(word) + ": press Esc to stop the current turn first");
    requestRender(ia.app);
}

CommandEnd showSessionStats(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    // Requires ia.session to be set. runCommand's session check is what stands in front of this
    // for commands whose entry requires a session.
    const SessionStore& store = *ia.session;
    addNote(ia, formatSessionStatsText(store.path(), store.id(), computeSessionStats(store)));
    return CommandEnd::Done;
}

CommandEnd nameSession(InteractiveApp& ia, std::string_view name) {
    ia.app.assertLoopThread();
    if (name.empty()) {
        addNote(ia, "usage: /name <name>");
        return CommandEnd::Done;
    }
    // The name is written to the session as an info entry and kept in the status for display. An
    // empty argument never gets here because of the usage note above.
    appendSessionInfoEntry(*ia.session, name);
    ia.app.status.sessionName = std::string(name);
    flushTerminal(ia.app); // the console writes the title itself: what came before goes first
    ia.console.setTitle(name, ia.app.project.cwd);
    addWrappedNote(ia, "session named: " + std::string(name), "\x1b[90m");
    return CommandEnd::Done;
}

CommandEnd exportSession(InteractiveApp& ia, std::string_view argument) {
    ia.app.assertLoopThread();
    const SessionStore& store = *ia.session;
    // An empty argument means the default HTML path derived from the session file's path; a
    // failure to derive it ends with a red note.
    std::string target(argument);
    if (target.empty()) {
        Result<std::string> path = formatExportHtmlPath(store.path());
        if (!path) {
            addRedNote(ia.app.transcript, "[export failed]");
            return CommandEnd::Done;
        }
        target = std::move(*path);
    }
    // Every target, default or typed, passes the refusal check against the sessions root before
    // anything is read or written; the reason goes into the note.
    if (auto refused = refusedExportTarget(store, ia.sessionsRoot, target)) {
        addRedNote(ia.app.transcript, "[export refused: " + *refused + "]");
        return CommandEnd::Done;
    }
    // A ".jsonl" target gets a byte copy of the session file and any other target gets HTML:
    // "/export out.jsonl" copies, while "/export out.html" or "/export out" renders.
    if (target.size() >= 6 && target.ends_with(".jsonl")) {
        Result<std::string> content = readRegularFile(store.path(), kExportCopyLimit);
        if (!content) {
            addRedNote(ia.app.transcript, "[export failed: cannot read session file]");
            return CommandEnd::Done;
        }
        AtomicWriteOptions options;
        options.newFileMode = 0600; // a copy of the session, as private as the session
        if (!writeFileAtomic(target, *content, options)) {
            addRedNote(ia.app.transcript, "[export failed]");
            return CommandEnd::Done;
        }
    } else if (!exportSessionHtml(store, target)) {
        addRedNote(ia.app.transcript, "[export failed]");
        return CommandEnd::Done;
    }
    addWrappedNote(ia, "exported \xe2\x86\x92 " + target, "\x1b[90m");
    return CommandEnd::Done;
}

CommandEnd copyLastAnswer(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    // The copy key reaches here without the command dispatch; the conversation is the
    // compaction thread's until it ends.
    if (holdCommandDuringCompaction(ia, "/copy"))
        return CommandEnd::Done;
    // Stays empty without an agent, which leads to the grey "no assistant message" note.
    std::optional<std::string> text;
    if (ia.app.agent) {
        // The owner role is held only for the read of the messages.
        ThreadRoleScope owner(ia.app.agent->owner);
        text = lastAssistantText(ia.app.agent->messages);
    }
    if (!text) {
        addGreyNote(ia, "(no assistant message to copy)");
        return CommandEnd::Done;
    }
    copyTextToClipboards(ia, *text);
    // The count is text->size(), so it counts bytes, not characters: an answer of "é" reports 2.
    addGreyNote(ia, "copied " + std::to_string(text->size()) + " chars to clipboard");
    return CommandEnd::Done;
}

CommandEnd writeDebug(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    DebugReportInput input;
    input.terminalColumns = ia.app.terminal.width;
    input.terminalRows = ia.app.terminal.height;
    // The terminal's size and widths, the transcript texts and, below, the agent's messages are
    // gathered into the input before the report is written.
    input.widths = ia.app.terminal.widths;
    input.transcriptTexts = ia.app.transcript.texts;
    // Only an idle agent is asked: a run refuses this command, so the messages stand still.
    if (ia.app.agent) {
        ThreadRoleScope owner(ia.app.agent->owner);
        input.messages = ia.app.agent->messages;
    }
    // The report goes into the private temp folder, stamped with the current time in milliseconds;
    // each note the writer returns is added to the transcript in order.
    DebugReportOutcome outcome = writeDebugReport(input, privateTempFolder(), ia.app.io.nowMs());
    for (std::string& note : outcome.notes)
        addNote(ia, std::move(note));
    return CommandEnd::Done;
}

// A fresh session file for the working directory becomes the current one; the model and the
// thinking level stay, the conversation and the transcript start empty, the old store is released.
CommandEnd startNewSession(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    // Without a session owner or a sessions root the command only adds a grey note.
    if (!ia.sessionOwner || ia.sessionsRoot.empty()) {
        addGreyNote(ia, "/new is not available yet");
        return CommandEnd::Done;
    }
    auto created = createSession(ia.app.io, ia.sessionsRoot, ia.app.project.cwd);
    if (!created) {
        addRedNote(ia.app.transcript, "[new: create failed]");
        return CommandEnd::Done;
    }
    // The id is read before *created is moved into applySessionState, so the closing note can
    // still name it.
    const std::string id = (*created)->id();
    SessionAdoption adoption;
    adoption.owner = ia.sessionOwner;
    // Makes the new store the current one and points the agent's conversation log at it, when
    // there is an agent.
    adoption.adopted = [&ia](SessionStore* store) {
        useSession(ia, store);
        if (ia.app.agent)
            ia.app.agent->conversationLog = store;
    };
    // Passing nullopt sets a title with no session name, only the working directory; the terminal
    // is flushed first, as in nameSession.
    adoption.setTitle = [&ia]() {
        ia.app.assertLoopThread();
        flushTerminal(ia.app);
        ia.console.setTitle(std::nullopt, ia.app.project.cwd);
    };
    applySessionState(ia.app, adoption, std::move(*created));
    addGreyNote(ia, "new session " + id);
    return CommandEnd::Done;
}

CommandEnd clearConversation(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    // Starts true, so that with no agent the view is cleared without the red note.
    bool recorded = true;
    if (ia.app.agent) {
        ThreadRoleScope owner(ia.app.agent->owner); // a run refuses the commands that clear
        // recorded is false when clearAgentConversation returns no value; the chat view is cleared
        // either way.
        recorded = clearAgentConversation(*ia.app.agent).has_value();
    }
    clearChatView(ia.app);
    // Then a resume of this session would give the model the cleared conversation again.
    if (!recorded)
        addRedNote(ia.app.transcript, "[clear not saved in the session: a resume brings it back]");
    return CommandEnd::Done;
}

using C = CommandId;
using Arg = std::string_view;

// What a command does. The caller asks for the frame of a command that ran. The analysis does not
// follow a call through the pointer: each handler that uses the record checks the loop's thread
// at its entry.
using CommandHandler = CommandEnd (*)(InteractiveApp& ia, std::string_view argument);

// Pairs an id with its handler; an entry's position in kActions must equal its id.
struct CommandAction {
    CommandId id;
    CommandHandler run;
};

// One template serves all six scroll commands: step is Page, HalfPage or Line, and direction is -1
// for up, 1 for down.
template <ScrollStep step, int direction> CommandEnd scrollCommand(InteractiveApp& ia, Arg) {
    ia.app.assertLoopThread();
    scrollTranscriptBy(ia, step, direction);
    return CommandEnd::Done;
}

// One handler per command, in the order of the ids, so that a command's handler is found by its
// id and a command added without one does not build (checked below).
constexpr CommandAction kActions[] = {
    {C::ClearOrExit,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // When clearEditorOrExit returns false the command quits.
         return clearEditorOrExit(ia) ? CommandEnd::Done : CommandEnd::Quit;
     }},
    {C::ExternalEditor,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // While a run is active the external editor is not opened; a note tells the user it has
         // to wait.
         if (ia.run.active)
             noteExternalEditorWaits(ia);
         else
             openExternalEditor(ia);
         return CommandEnd::Done;
     }},
    {C::Search,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         openFindBar(ia);
         return CommandEnd::Done;
     }},
    {C::ScrollPageUp, scrollCommand<ScrollStep::Page, -1>},
    {C::ScrollPageDown, scrollCommand<ScrollStep::Page, 1>},
    {C::ScrollHalfPageUp, scrollCommand<ScrollStep::HalfPage, -1>},
    {C::ScrollHalfPageDown, scrollCommand<ScrollStep::HalfPage, 1>},
    {C::ScrollLineUp, scrollCommand<ScrollStep::Line, -1>},
    {C::ScrollLineDown, scrollCommand<ScrollStep::Line, 1>},
    {C::ScrollTop,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         scrollToTop(ia.app.navigation.scroll, ia.app.nowMs());
         return CommandEnd::Done;
     }},
    {C::ScrollBottom,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         jumpToLatest(ia.app.navigation, ia.app.io);
         return CommandEnd::Done;
     }},
    {C::PromptNext,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // true goes to the next user message, false to the previous one.
         jumpToUserMessage(ia, true);
         return CommandEnd::Done;
     }},
    {C::PromptPrevious,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         jumpToUserMessage(ia, false);
         return CommandEnd::Done;
     }},
    {C::ToggleTools,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // Toggles by passing the negation of the current flag.
         setToolsExpanded(ia.app, !ia.app.view.toolsExpanded);
         return CommandEnd::Done;
     }},
    {C::ToggleThinking,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         toggleHiddenThinking(ia.app.view);
         return CommandEnd::Done;
     }},
    // The footer and the "[Thinking: ...]" badge show the new level now, not at the next key.
    {C::CycleThinking,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         cycleThinkingLevel(ia);
         return CommandEnd::Done;
     }},
    {C::SaveThinkingDefault,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         saveThinkingDefault(ia);
         return CommandEnd::Done;
     }},
    {C::NextModel,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         cycleModel(ia, 1);
         return CommandEnd::Done;
     }},
    {C::PreviousModel,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         cycleModel(ia, -1);
         return CommandEnd::Done;
     }},
    {C::CopyMessage,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         copyMessageOrSelection(ia);
         return CommandEnd::Done;
     }},
    {C::Paste,
     [](InteractiveApp& ia, Arg text) {
         ia.app.assertLoopThread();
         pasteText(ia, text);
         return CommandEnd::Done;
     }},
    {C::PasteClipboard,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         pasteFromClipboard(ia);
         return CommandEnd::Done;
     }},
    {C::Suspend,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         (void)stopForTheShell(ia);
         return CommandEnd::Done;
     }},
    {C::ExitIfEmpty,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // Quits only with an empty editor; otherwise the key does nothing beyond the render that
         // Done requests.
         return editorIsEmpty(ia.app.editor) ? CommandEnd::Quit : CommandEnd::Done;
     }},
    {C::StopRun,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // StopRun passes true and InterruptRun passes false; what that flag changes is decided
         // inside interruptRun.
         interruptRun(ia, true);
         return CommandEnd::Done;
     }},
    {C::InterruptRun,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         interruptRun(ia, false);
         return CommandEnd::Done;
     }},
    {C::QueueFollowUp,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         queueFollowUp(ia);
         return CommandEnd::Done;
     }},
    {C::RestoreQueued,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // Unused when nothing was restored, so runCommandAndRender neither renders nor quits.
         return restoreUnsentToEditor(ia) ? CommandEnd::Done : CommandEnd::Unused;
     }},
    {C::Exit,
     [](InteractiveApp&, Arg) {
         // The only handler without the thread check: it touches nothing of ia.
         return CommandEnd::Quit;
     }},
    {C::Reload, runReloadCommand},
    {C::Trust, runTrustCommand},
    {C::Mcp, runMcpCommand},
    {C::Help,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         addNote(ia, commandHelpText());
         return CommandEnd::Done;
     }},
    {C::Clear, clearConversation},
    {C::Hotkeys,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         addNote(ia, hotkeysText(ia.keyBindings));
         return CommandEnd::Done;
     }},
    {C::Themes,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         openThemeSelector(ia);
         return CommandEnd::Done;
     }},
    {C::Model,
     [](InteractiveApp& ia, Arg argument) {
         ia.app.assertLoopThread();
         beginModelSelection(ia, argument);
         return CommandEnd::Done;
     }},
    {C::Login,
     [](InteractiveApp& ia, Arg argument) {
         ia.app.assertLoopThread();
         openLoginSelector(ia, argument);
         return CommandEnd::Done;
     }},
    {C::Logout,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         openLogoutSelector(ia);
         return CommandEnd::Done;
     }},
    {C::ScopedModels,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         openScopedModelsSelector(ia);
         return CommandEnd::Done;
     }},
    {C::Share,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         addGreyNote(
             ia, "share is not available yet (needs a dovra/gist backend \xe2\x80\x94 planned)");
         return CommandEnd::Done;
     }},
    {C::Bug,
     [](InteractiveApp& ia, Arg argument) {
         ia.app.assertLoopThread();
         addNote(ia, bugReportNote(argument));
         return CommandEnd::Done;
     }},
    {C::Changelog,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         // No changelog is published anywhere; the source tree's history is the record.
         addNote(ia, "vesk v" VESK_VERSION "\nchangelog: none published; the source tree's git "
                     "log lists every change");
         return CommandEnd::Done;
     }},
    {C::Think,
     [](InteractiveApp& ia, Arg argument) {
         ia.app.assertLoopThread();
         // "/think" alone opens the selector; "/think high" sets the level directly from the
         // argument.
         if (argument.empty()) {
             openThinkingSelector(ia);
             return CommandEnd::Done;
         }
         setThinkingLevelFromCommand(ia, argument);
         return CommandEnd::Done;
     }},
    {C::Session, showSessionStats},
    {C::Name, nameSession},
    {C::Tree, runTreeCommand},
    {C::New, startNewSession},
    {C::Fork, runForkCommand},
    {C::Clone, runCloneCommand},
    {C::Import, runImportCommand},
    {C::Resume, runResumeCommand},
    {C::Export, exportSession},
    {C::Compact,
     [](InteractiveApp& ia, Arg argument) {
         ia.app.assertLoopThread();
         startBackgroundCompaction(ia, argument);
         return CommandEnd::Done;
     }},
    {C::Copy, copyLastAnswer},
    {C::Settings,
     [](InteractiveApp& ia, Arg) {
         ia.app.assertLoopThread();
         openSettingsOverlay(ia);
         return CommandEnd::Done;
     }},
    {C::Debug, writeDebug},
};

// True only when each entry's id equals its index and each handler is non-null. If Search were
// listed before ExternalEditor, entry 1 would carry Search's id and the build would fail.
constexpr bool oneHandlerPerIdInOrder() {
    for (size_t i = 0; i < std::size(kActions); ++i)
        if (static_cast<size_t>(kActions[i].id) != i || kActions[i].run == nullptr)
            return false;
    return true;
}
// With the order check, this ensures that each id from 0 to kLastCommand has exactly one entry, so
// the index at runCommand is in range.
static_assert(static_cast<size_t>(kLastCommand) + 1 == std::size(kActions),
              "every command id has a handler");
static_assert(oneHandlerPerIdInOrder(), "the handlers are in the order of the command ids");

} // namespace

CommandEnd runCommand(InteractiveApp& ia, CommandId id, std::string_view argument) {
    // Commands whose entry requires a session end with a grey note when there is none; Done still
    // makes the caller request a frame.
    if (commandEntry(id).runsWhile(kNeedsSession) && !ia.session) {
        addGreyNote(ia, "(no session active \xe2\x80\x94 started with --no-session)");
        return CommandEnd::Done;
    }
    // A direct index by id, valid because of the static_asserts above.
    return kActions[static_cast<size_t>(id)].run(ia, argument);
}

std::pair<std::string_view, std::string_view> splitCommandWord(std::string_view text) {
    // Trims spaces, tabs, CR and LF, then splits at the first space only: "  /model  fast x "
    // gives "/model" and "fast x", while "/model\tx" stays one word.
    const std::string_view trimmed = trimBytes(text, " \t\r\n");
    const size_t space = trimmed.find(' ');
    if (space == std::string_view::npos)
        return {trimmed, {}};
    return {trimmed.substr(0, space), trimBytes(trimmed.substr(space + 1), " \t\r\n")};
}

SlashLine sortSlashLine(const InteractiveApp& ia, std::string_view line) {
    SlashLine sorted;
    std::tie(sorted.word, sorted.argument) = splitCommandWord(line);
    // "/skill:" words are sorted as skills before any lookup, so neither a built-in nor a template
    // can take them.
    if (sorted.word.starts_with("/skill:")) {
        sorted.kind = SlashLineKind::Skill;
        return sorted;
    }
    // A template is tried when the word names no built-in, or a built-in without kBeforeTemplates;
    // a built-in carrying that flag is never replaced by a template of the same name.
    sorted.command = findCommand(sorted.word);
    if ((!sorted.command || !sorted.command->runsWhile(kBeforeTemplates)) &&
        sortAsTemplate(ia, line, sorted))
        return sorted;
    // With no built-in and no template the line is Text and goes to the model as typed.
    sorted.kind = sorted.command ? SlashLineKind::BuiltIn : SlashLineKind::Text;
    return sorted;
}

bool runSlashCommand(InteractiveApp& ia, std::string_view line, bool followUp) {
    // Returns true only when a built-in command asks to quit; every other kind returns false.
    const SlashLine sorted = sortSlashLine(ia, line);
    // A skill's, a template's or a text's prompt waits for a running compaction
    // (runPromptFromCommand), as a typed prompt does; a built-in command is held with a note.
    switch (sorted.kind) {
    case SlashLineKind::Skill:
        runSkill(ia, sorted.word, line, followUp);
        return false;
    case SlashLineKind::Template:
        runPromptFromCommand(ia, sorted.text, followUp);
        return false;
    case SlashLineKind::SpentTemplate:
        addRedNote(ia.app.transcript, sorted.text);
        requestRender(ia.app);
        return false;
    case SlashLineKind::Text:
        // Reaches the model exactly as typed.
        runPromptFromCommand(ia, line, followUp);
        return false;
    case SlashLineKind::BuiltIn:
        // Built-ins are held while a compaction runs, and the holder adds its own note.
        if (holdCommandDuringCompaction(ia, sorted.word))
            return false;
        return runCommandAndRender(ia, sorted.command->id, sorted.argument);
    }
    // Reached only for a kind outside the enum's cases.
    return false;
}

BusyCommandEnd runBusySlashCommand(InteractiveApp& ia, std::string_view line) {
    const SlashLine sorted = sortSlashLine(ia, line);
    switch (sorted.kind) {
    case SlashLineKind::Text:
        return BusyCommandEnd::NoCommand; // "/etc/hosts is wrong" is a path, not a command
    case SlashLineKind::SpentTemplate:
        // Stopping the run would not make it fit: its own note says why, and the line stays
        // with the user to shorten.
        addRedNote(ia.app.transcript, sorted.text);
        requestRender(ia.app);
        return BusyCommandEnd::Refused;
    case SlashLineKind::Skill:
    case SlashLineKind::Template:
        // Its prompt would start a second run of the agent.
        noteCommandNeedsIdleAgent(ia, sorted.word);
        return BusyCommandEnd::Refused;
    case SlashLineKind::BuiltIn:
        // The other commands read or replace what the running agent is changing (its messages,
        // its session entries, its system prompt).
        if (!sorted.command->runsWhile(kWhileRunning)) {
            noteCommandNeedsIdleAgent(ia, sorted.word);
            return BusyCommandEnd::Refused;
        }
        // Ran unless the command asked to quit.
        return runCommandAndRender(ia, sorted.command->id, sorted.argument) ? BusyCommandEnd::Quit
                                                                            : BusyCommandEnd::Ran;
    }
    return BusyCommandEnd::NoCommand;
}

bool runCommandAndRender(InteractiveApp& ia, CommandId id, std::string_view argument) {
    // Quit returns true without a frame, Done requests a frame and returns false, and Unused does
    // neither.
    switch (runCommand(ia, id, argument)) {
    case CommandEnd::Quit:
        return true;
    case CommandEnd::Done:
        requestRender(ia.app);
        return false;
    case CommandEnd::Unused:
        return false;
    }
    return false;
}

} // namespace vesk
