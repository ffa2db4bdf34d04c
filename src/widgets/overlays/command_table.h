// Every command of the interactive mode in one table: its id, the key that runs it at the idle
// prompt, the fixed keys that run it while a run is in progress, its "/" word, what the completion
// drop-down offers for it, its /help line and when it may run. The order of the table is the
// order in which a key is tested against the commands' keys, so the first command bound to a key
// wins; the drop-down and /help present the commands in orders of their own (the lists in
// command_table.cpp). The keys of the overlays, the find bar and the editor are not commands.
//
// What each command does is the interactive module's: one handler per id (`runCommand`), which
// does not build while a command lacks one. This table sits below it so that the completion
// drop-down reads the same rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "terminal/key_bindings.h"
#include "terminal/key_event.h"
#include "widgets/overlays/overlay_list.h"

namespace vesk {

enum class CommandId : uint8_t {
    // Run by keys only.
    ClearOrExit,
    ExternalEditor,
    Search,
    ScrollPageUp,
    ScrollPageDown,
    ScrollHalfPageUp,
    ScrollHalfPageDown,
    ScrollLineUp,
    ScrollLineDown,
    ScrollTop,
    ScrollBottom,
    PromptNext,
    PromptPrevious,
    ToggleTools,
    ToggleThinking,
    CycleThinking,
    SaveThinkingDefault,
    NextModel,
    PreviousModel,
    CopyMessage,
    Paste,
    PasteClipboard,
    Suspend,
    ExitIfEmpty,
    // Run by keys during a run only.
    StopRun,
    InterruptRun,
    QueueFollowUp,
    RestoreQueued,
    // "/" commands.
    Exit,
    Reload,
    Trust,
    Mcp,
    Help,
    Clear,
    Hotkeys,
    Themes,
    Model,
    Login,
    Logout,
    ScopedModels,
    Share,
    Bug,
    Changelog,
    Think,
    Session,
    Name,
    Tree,
    New,
    Fork,
    Clone,
    Import,
    Resume,
    Export,
    Compact,
    Copy,
    Settings,
    Debug,
};
inline constexpr CommandId kLastCommand = CommandId::Debug;

// Which of a command's words the completion drop-down offers.
enum class Offered : uint8_t { No, Word, Alias };

// Where a command may run besides the idle prompt, and what it needs; flags of `when`.
enum CommandRule : uint8_t {
    // Runs while an answer is being written; every other word is refused then with a note.
    kWhileRunning = 1 << 0,
    // Touches nothing a background compaction changes; every other word waits for it.
    kWhileCompacting = 1 << 1,
    // Says that there is no session instead of running without a session store.
    kNeedsSession = 1 << 2,
    // Tested before the prompt templates: a template of the same name never replaces it.
    kBeforeTemplates = 1 << 3,
    // During a run its key gives way to the keys of the overlays a run serves (the model,
    // thinking and theme selectors, the command and path completions).
    kRunKeyAfterOverlays = 1 << 4,
    // Its idle key quits: during a run it is dropped, so that it never ends the program at a
    // later moment than the one it was pressed at. Every other command's key acts at once during
    // a run too (its handler says so when what it does must wait for the run's end), and no key
    // is kept to act after the run.
    kKeyDroppedDuringRun = 1 << 5,
};

// A key that runs a command while a run is in progress, whatever the bindings say: a code, and
// for Key its character and modifiers (shift is not compared).
struct FixedKey {
    KeyCode code = KeyCode::Unknown;
    char ch = 0;
    bool ctrl = false;
    bool alt = false;

    constexpr bool matches(const KeyEvent& key) const {
        if (code == KeyCode::Unknown || key.code != code)
            return false;
        return code != KeyCode::Key || (key.ch == ch && key.ctrl == ctrl && key.alt == alt);
    }
};

// Where a command's key acts at the idle prompt.
enum class KeyScope : uint8_t {
    Anywhere,
    NoListOverlay, // stands aside for the full-screen lists and selectors, whose own keys win
    NoOverlay,     // only while no overlay is open
    NotInKeyInput, // not while the masked key input is open
};

// Every member has its own default: the table leaves most of them out, and GCC warns for a
// designated initializer that leaves out a member without one.
struct CommandEntry {
    CommandId id;
    std::optional<KeyAction> key{};    // the bound action that runs it at the idle prompt
    std::optional<KeyCode> keyCode{};  // or the key that does, whatever the bindings say
    std::array<FixedKey, 2> runKeys{}; // the keys that run it during a run
    std::string_view word{};           // with its "/"
    std::string_view alias{};          // a second word for the same command, or empty
    Offered offered = Offered::No;
    std::string_view description{}; // the drop-down row's detail
    bool takesArgument = false;     // Enter on its row completes "word " and runs it
    std::string_view helpUsage{};   // the /help line's command column; empty: not listed
    std::string_view helpText{};
    uint8_t when = 0; // CommandRule flags
    KeyScope keyScope = KeyScope::Anywhere;

    constexpr bool runsWhile(CommandRule rule) const { return (when & rule) != 0; }
    // The word the drop-down offers, or empty.
    constexpr std::string_view offeredWord() const {
        return offered == Offered::Word ? word : offered == Offered::Alias ? alias : "";
    }
};

// One row of the completion drop-down's fixed part.
struct SlashCommandEntry {
    std::string_view name; // with its "/"
    std::string_view description;
    bool takesArgument; // Enter completes "name " and runs it
};

std::span<const CommandEntry> commandTable();
const CommandEntry& commandEntry(CommandId id);
// The command whose word or alias is exactly `word`, or none.
const CommandEntry* findCommand(std::string_view word);

// The first command, in table order, that the key runs with `open` the open overlay; none when
// the key is no command's there.
const CommandEntry* findKeyCommand(const KeyBindings& bindings, const KeyEvent& key,
                                   OverlayKind open);

// The first command, in table order, that one of its run keys runs during a run: before the
// served overlays' keys (`afterOverlays` false) or after them (true).
const CommandEntry* findRunKeyCommand(const KeyEvent& key, bool afterOverlays);

// The drop-down's command rows, in the order it shows them.
std::span<const SlashCommandEntry> offeredCommands();
// The /help note: "Commands:" and one line per listed command, joined by LF.
std::string commandHelpText();

} // namespace vesk
