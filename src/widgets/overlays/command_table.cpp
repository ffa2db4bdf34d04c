#include "widgets/overlays/command_table.h"

#include <algorithm>
#include <array>

namespace vesk {

namespace {

using C = CommandId;

constexpr uint8_t kAnyTime = kWhileRunning | kWhileCompacting;

constexpr CommandEntry kCommands[] = {
    // The lists and selectors take their own Ctrl keys (Ctrl+C cancels a selector, Ctrl+S saves
    // its choice), so the commands of those keys stand aside there; otherwise Ctrl+C on an empty
    // filter would end the program.
    {.id = C::ClearOrExit, .key = KeyAction::ClearEditorExit, .keyScope = KeyScope::NoListOverlay},
    // A key typed into the masked input never goes to a file another program opens.
    {.id = C::ExternalEditor,
     .key = KeyAction::ExternalEditor,
     .keyScope = KeyScope::NotInKeyInput},
    {.id = C::Search, .key = KeyAction::Search, .keyScope = KeyScope::NoListOverlay},
    // During a run the page keys scroll the transcript whatever is bound and whatever is open.
    {.id = C::ScrollPageUp,
     .key = KeyAction::ScrollPageUp,
     .runKeys = {{{KeyCode::PageUp}}},
     .keyScope = KeyScope::NoOverlay},
    {.id = C::ScrollPageDown,
     .key = KeyAction::ScrollPageDown,
     .runKeys = {{{KeyCode::PageDown}}},
     .keyScope = KeyScope::NoOverlay},
    // No key until keybindings.json gives one.
    {.id = C::ScrollHalfPageUp,
     .key = KeyAction::ScrollHalfPageUp,
     .keyScope = KeyScope::NoOverlay},
    {.id = C::ScrollHalfPageDown,
     .key = KeyAction::ScrollHalfPageDown,
     .keyScope = KeyScope::NoOverlay},
    {.id = C::ScrollLineUp, .key = KeyAction::ScrollLineUp, .keyScope = KeyScope::NoOverlay},
    {.id = C::ScrollLineDown, .key = KeyAction::ScrollLineDown, .keyScope = KeyScope::NoOverlay},
    {.id = C::ScrollTop,
     .key = KeyAction::ScrollTop,
     .runKeys = {{{KeyCode::CtrlHome}}},
     .keyScope = KeyScope::NoOverlay},
    {.id = C::ScrollBottom,
     .key = KeyAction::ScrollBottom,
     .runKeys = {{{KeyCode::CtrlEnd}}},
     .keyScope = KeyScope::NoOverlay},
    {.id = C::PromptNext, .key = KeyAction::PromptNext},
    {.id = C::PromptPrevious, .key = KeyAction::PromptPrevious},
    // The tool blocks of a run say "ctrl+o to expand": they expand while the run goes on, as
    // they scroll.
    {.id = C::ToggleTools, .key = KeyAction::ToggleTools, .keyScope = KeyScope::NoListOverlay},
    {.id = C::ToggleThinking, .key = KeyAction::ToggleThinking},
    {.id = C::CycleThinking, .key = KeyAction::ThinkingCycle},
    {.id = C::SaveThinkingDefault,
     .key = KeyAction::ThinkingSave,
     .keyScope = KeyScope::NoListOverlay},
    {.id = C::NextModel, .key = KeyAction::ModelNext, .keyScope = KeyScope::NoListOverlay},
    {.id = C::PreviousModel, .key = KeyAction::ModelPrev, .keyScope = KeyScope::NoListOverlay},
    // Its key runs "/model" as if typed, so a template named "model" answers it too.
    {.id = C::Model,
     .key = KeyAction::ModelSelect,
     .word = "/model",
     .offered = Offered::Word,
     .description = "Select model (opens selector UI)",
     .takesArgument = true,
     .helpUsage = "/model [name]",
     .helpText = "switch model (interactive selector)",
     .when = kWhileRunning},
    // Inside a list or a selector the overlay's own keys win (Ctrl+X scopes every model).
    {.id = C::CopyMessage, .key = KeyAction::CopyMessage, .keyScope = KeyScope::NoListOverlay},
    {.id = C::Paste, .keyCode = KeyCode::Paste, .runKeys = {{{KeyCode::Paste}}}},
    // The clipboard is read as a job of the loop (once per run during one). Its text goes where
    // a bracketed paste goes, into an open picker's filter too, so it acts whatever is open.
    {.id = C::PasteClipboard,
     .key = KeyAction::PasteClipboard,
     .runKeys = {{{KeyCode::Key, 'v', true, false}}}},
    // The stop happens when asked, during a run too: a stop sent from outside would not wait
    // either, and the run goes on once the shell continues the program.
    {.id = C::Suspend, .key = KeyAction::SuspendBg},
    {.id = C::ExitIfEmpty,
     .key = KeyAction::ExitEmpty,
     .when = kKeyDroppedDuringRun,
     .keyScope = KeyScope::NoListOverlay},
    // Escape interrupts the run, and the keys typed after it wait for the prompt at rest; Ctrl+C
    // interrupts and the keys go on. Both give the queued texts back to the editor. An open
    // picker or drop-down takes them first, as its cancel keys: a press meant to close it never
    // stops the run.
    {.id = C::StopRun, .runKeys = {{{KeyCode::Escape}}}, .when = kRunKeyAfterOverlays},
    {.id = C::InterruptRun,
     .runKeys = {{{KeyCode::Key, 'c', true, false}}},
     .when = kRunKeyAfterOverlays},
    {.id = C::QueueFollowUp,
     .runKeys = {{{KeyCode::Key, '\r', false, true}}},
     .when = kRunKeyAfterOverlays},
    {.id = C::RestoreQueued,
     .runKeys = {{{KeyCode::AltUp}, {KeyCode::Key, 'v', false, true}}},
     .when = kRunKeyAfterOverlays},
    {.id = C::Exit,
     .word = "/exit",
     .alias = "/quit",
     .offered = Offered::Alias,
     .description = "Quit",
     .helpUsage = "/exit",
     .helpText = "quit",
     .when = kAnyTime | kBeforeTemplates},
    {.id = C::Reload,
     .word = "/reload",
     .offered = Offered::Word,
     .description = "Reload keybindings, extensions, skills, prompts, themes, and context files",
     .when = kBeforeTemplates},
    {.id = C::Trust,
     .word = "/trust",
     .offered = Offered::Word,
     .description = "Save project trust decision for future sessions",
     .when = kBeforeTemplates},
    {.id = C::Mcp,
     .word = "/mcp",
     .offered = Offered::Word,
     .description = "Show MCP servers and their state",
     .helpUsage = "/mcp",
     .helpText = "list MCP servers and their state",
     .when = kBeforeTemplates},
    {.id = C::Help,
     .word = "/help",
     .helpUsage = "/help",
     .helpText = "show this help",
     .when = kAnyTime},
    {.id = C::Clear, .word = "/clear", .helpUsage = "/clear", .helpText = "clear conversation"},
    {.id = C::Hotkeys,
     .word = "/hotkeys",
     .offered = Offered::Word,
     .description = "Show all keyboard shortcuts",
     .when = kAnyTime},
    {.id = C::Themes,
     .word = "/themes",
     .offered = Offered::Word,
     .description = "Choose a theme (builtin dark/light + custom)",
     .helpUsage = "/themes",
     .helpText = "choose a theme (builtin dark/light + custom)",
     .when = kAnyTime},
    {.id = C::Login,
     .word = "/login",
     .offered = Offered::Word,
     .description = "Configure provider authentication",
     .takesArgument = true},
    {.id = C::Logout,
     .word = "/logout",
     .offered = Offered::Word,
     .description = "Remove provider authentication"},
    {.id = C::ScopedModels,
     .word = "/scoped-models",
     .offered = Offered::Word,
     .description = "Enable/disable models for Ctrl+P cycling"},
    {.id = C::Share,
     .word = "/share",
     .offered = Offered::Word,
     .description = "Share session via a dovra artifact or a GitHub gist",
     .when = kAnyTime},
    {.id = C::Bug,
     .word = "/bug",
     .offered = Offered::Word,
     .description = "Report a bug to the Mivo developers",
     .takesArgument = true,
     .when = kAnyTime},
    {.id = C::Changelog,
     .word = "/changelog",
     .offered = Offered::Word,
     .description = "Show changelog entries",
     .when = kAnyTime},
    {.id = C::Think,
     .word = "/think",
     .alias = "/thinking",
     .offered = Offered::Alias,
     .description = "Set thinking level",
     .takesArgument = true,
     .helpUsage = "/think [level]",
     .helpText = "show or set thinking level (off|low|medium|high|xhigh|max)",
     .when = kWhileRunning},
    {.id = C::Session,
     .word = "/session",
     .offered = Offered::Word,
     .description = "Show session info and stats",
     .helpUsage = "/session",
     .helpText = "show current session info",
     .when = kNeedsSession},
    {.id = C::Name,
     .word = "/name",
     .offered = Offered::Word,
     .description = "Set session display name",
     .helpUsage = "/name <name>",
     .helpText = "name this session",
     .when = kWhileRunning | kNeedsSession},
    {.id = C::Tree,
     .word = "/tree",
     .offered = Offered::Word,
     .description = "Navigate session tree (switch branches)",
     .helpUsage = "/tree",
     .helpText = "show session entry tree",
     .when = kNeedsSession},
    {.id = C::New,
     .word = "/new",
     .offered = Offered::Word,
     .description = "Start a new session",
     .helpUsage = "/new",
     .helpText = "start a new session"},
    {.id = C::Fork,
     .word = "/fork",
     .offered = Offered::Word,
     .description = "Create a new fork from a previous user message",
     .helpUsage = "/fork",
     .helpText = "fork current session into a new one",
     .when = kNeedsSession},
    {.id = C::Clone,
     .word = "/clone",
     .offered = Offered::Word,
     .description = "Duplicate the current session at the current position",
     .when = kNeedsSession},
    {.id = C::Import,
     .word = "/import",
     .offered = Offered::Word,
     .description = "Import a JSONL session, preserving its ID and working directory",
     .when = kNeedsSession},
    {.id = C::Resume,
     .word = "/resume",
     .offered = Offered::Word,
     .description = "Resume another session",
     .helpUsage = "/resume <id>",
     .helpText = "resume a session by (partial) id",
     .when = kNeedsSession},
    {.id = C::Export,
     .word = "/export",
     .offered = Offered::Word,
     .description = "Export session (HTML default, or specify path: .html/.jsonl)",
     .helpUsage = "/export [path]",
     .helpText = "export session to HTML (default: alongside)",
     .when = kNeedsSession},
    {.id = C::Compact,
     .word = "/compact",
     .offered = Offered::Word,
     .description = "Manually compact the session context",
     .helpUsage = "/compact [f]",
     .helpText = "compact the context now (optionally focused)",
     .when = kWhileCompacting | kNeedsSession},
    {.id = C::Copy,
     .word = "/copy",
     .offered = Offered::Word,
     .description = "Copy last agent message to clipboard",
     .helpUsage = "/copy",
     .helpText = "copy last assistant message to clipboard"},
    {.id = C::Settings,
     .word = "/settings",
     .offered = Offered::Word,
     .description = "Open settings menu"},
    {.id = C::Debug, .word = "/debug"},
};

// The drop-down shows the commands most often wanted first.
constexpr CommandId kOfferedOrder[] = {
    C::Settings, C::Model,  C::Tree,   C::Think, C::ScopedModels, C::Export,    C::Import,
    C::Share,    C::Bug,    C::Copy,   C::Name,  C::Session,      C::Changelog, C::Hotkeys,
    C::Fork,     C::Clone,  C::Trust,  C::Login, C::Logout,       C::New,       C::Compact,
    C::Resume,   C::Reload, C::Themes, C::Exit,  C::Mcp,
};

// /help lists the main commands, the thinking level again at the end.
constexpr CommandId kHelpOrder[] = {C::Exit, C::Help,   C::Clear,   C::Model, C::Think,  C::Session,
                                    C::Name, C::New,    C::Tree,    C::Fork,  C::Resume, C::Export,
                                    C::Mcp,  C::Themes, C::Compact, C::Copy,  C::Think};
constexpr size_t kHelpUsageColumns = 15;

constexpr const CommandEntry& entryOf(CommandId id) {
    for (const CommandEntry& e : kCommands)
        if (e.id == id)
            return e;
    return kCommands[0]; // unreachable: every id has an entry (checked below)
}

constexpr bool everyIdOnce() {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (static_cast<size_t>(kCommands[i].id) >= std::size(kCommands))
            return false;
    for (size_t i = 0; i < std::size(kCommands); ++i)
        for (size_t j = i + 1; j < std::size(kCommands); ++j)
            if (kCommands[i].id == kCommands[j].id)
                return false;
    return true;
}
static_assert(everyIdOnce() && static_cast<size_t>(kLastCommand) + 1 == std::size(kCommands),
              "one entry per command id");

// Each command the drop-down offers is in its order list exactly once, and nothing else is.
constexpr bool offeredOrderComplete() {
    size_t offered = 0;
    for (const CommandEntry& e : kCommands)
        offered += e.offered != Offered::No;
    if (offered != std::size(kOfferedOrder))
        return false;
    for (size_t i = 0; i < std::size(kOfferedOrder); ++i) {
        if (entryOf(kOfferedOrder[i]).offered == Offered::No)
            return false;
        for (size_t j = i + 1; j < std::size(kOfferedOrder); ++j)
            if (kOfferedOrder[i] == kOfferedOrder[j])
                return false;
    }
    return true;
}
static_assert(offeredOrderComplete(), "the drop-down order names every offered command once");

constexpr bool helpOrderComplete() {
    for (const CommandEntry& e : kCommands) {
        const bool listed =
            std::find(std::begin(kHelpOrder), std::end(kHelpOrder), e.id) != std::end(kHelpOrder);
        if (listed != !e.helpUsage.empty() || e.helpUsage.size() >= kHelpUsageColumns)
            return false;
    }
    return true;
}
static_assert(helpOrderComplete(), "/help lists exactly the commands with a help line");

constexpr std::array<SlashCommandEntry, std::size(kOfferedOrder)> kOfferedRows = [] {
    std::array<SlashCommandEntry, std::size(kOfferedOrder)> rows{};
    for (size_t i = 0; i < rows.size(); ++i) {
        const CommandEntry& e = entryOf(kOfferedOrder[i]);
        rows[i] = {e.offeredWord(), e.description, e.takesArgument};
    }
    return rows;
}();

} // namespace

std::span<const CommandEntry> commandTable() {
    return kCommands;
}

const CommandEntry& commandEntry(CommandId id) {
    return entryOf(id);
}

namespace {

bool keyActsIn(KeyScope scope, OverlayKind open) {
    switch (scope) {
    case KeyScope::Anywhere:
        return true;
    case KeyScope::NoListOverlay:
        return !isFullScreenOverlay(open);
    case KeyScope::NoOverlay:
        return open == OverlayKind::None;
    case KeyScope::NotInKeyInput:
        return open != OverlayKind::ApiKeyInput;
    }
    return false;
}

} // namespace

const CommandEntry* findKeyCommand(const KeyBindings& bindings, const KeyEvent& key,
                                   OverlayKind open) {
    for (const CommandEntry& e : kCommands) {
        const bool isItsKey = (e.key && matchKeyAction(bindings, key, *e.key)) ||
                              (e.keyCode && key.code == *e.keyCode);
        if (isItsKey && keyActsIn(e.keyScope, open))
            return &e;
    }
    return nullptr;
}

const CommandEntry* findRunKeyCommand(const KeyEvent& key, bool afterOverlays) {
    for (const CommandEntry& e : kCommands) {
        if (e.runsWhile(kRunKeyAfterOverlays) != afterOverlays)
            continue;
        for (const FixedKey& k : e.runKeys)
            if (k.matches(key))
                return &e;
    }
    return nullptr;
}

const CommandEntry* findCommand(std::string_view word) {
    if (word.empty())
        return nullptr;
    for (const CommandEntry& e : kCommands)
        if (e.word == word || e.alias == word)
            return &e;
    return nullptr;
}

std::span<const SlashCommandEntry> offeredCommands() {
    return kOfferedRows;
}

std::string commandHelpText() {
    std::string text = "Commands:";
    for (CommandId id : kHelpOrder) {
        const CommandEntry& e = entryOf(id);
        text.append("\n  ").append(e.helpUsage);
        text.append(kHelpUsageColumns - e.helpUsage.size(), ' ').append(e.helpText);
    }
    return text;
}

} // namespace vesk
