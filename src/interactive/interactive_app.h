// The interactive application's own record: the views' App (transcript, editor, overlays,
// screen) completed with what the loop and its runs keep. Start-up builds exactly one, fills it,
// hands it to runInteractive and shuts it down.
//
// The lock order is written once, in views/app.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "interactive/loop_inbox.h"
#include "models/model.h"
#include "models/model_settings.h"
#include "models/provider.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "resources/resource_commands.h"
#include "resources/resource_file_cache.h"
#include "session/compaction.h"
#include "terminal/clipboard.h"
#include "terminal/console.h"
#include "terminal/key_bindings.h"
#include "terminal/key_event.h"
#include "terminal/terminal_replies.h"
#include "views/agent_event_apply.h"
#include "views/app.h"
#include "widgets/overlays/autocomplete.h"
#include "widgets/overlays/model_selector.h"
#include "widgets/overlays/selector_overlays.h"
#include "widgets/settings/settings_menu.h"

namespace vesk {

class McpStartup;

class SessionStore;
struct InteractiveApp;

// What the second Escape on an empty editor opens.
enum class DoubleEscapeTarget : uint8_t { Tree, Fork, None };

// The settings the loop reads, copied from the configuration at start-up, and what it is given
// to change them: the interactive module sits below start-up and never reads settings files.
struct InteractiveSettings {
    bool present = true; // false: features that save settings report or do nothing
    std::optional<uint32_t> wheelScrollLines; // none: the automatic wheel speed
    DoubleEscapeTarget doubleEscape = DoubleEscapeTarget::Tree;
    std::string treeFilterMode = "default"; // the tree view's filter, as settings.json words it
    bool showTerminalProgress = false;
    bool copyOnSelect = true; // a transcript drag copies its selection when released
    // Saves the default thinking level; false when the write failed.
    std::function<bool(ThinkingLevel)> saveDefaultThinkingLevel;
    std::optional<ThinkingLevel> defaultThinkingLevel; // as last loaded or saved
    // The model list and the defaults the model selector reads and changes (none without a
    // configuration), and the write of settings.json after such a change.
    std::optional<ModelConfiguration> models;
    std::function<Result<void>()> save;
    // The agent directory, the model list and the defaults as start-up loaded them, which /login
    // and /logout change (none without a configuration).
    ModelSettings* modelSettings = nullptr;
    // The settings menu's view of the configuration (none: the menu shows the defaults and
    // changes nothing), and what start-up applies of a setting the menu changed and stored.
    std::shared_ptr<SettingsMenuValues> menuValues;
    std::function<void(SettingId)> applyMenuSetting;
};

// A project-trust choice as start-up's trust store carried it out.
struct TrustOutcome {
    bool trusted = false;
    std::string note;               // as for a successful save
    std::optional<Error> saveError; // the decision was meant to be saved and was not
};

// Project trust as start-up hands it down: trust.json belongs to the start-up module.
struct TrustServices {
    // The dialog's rows for a folder: the label, and the action word as the key.
    std::function<std::vector<OverlayRow>(std::string_view folder)> rows;
    // What trust.json decides for the folder or its nearest decided parent.
    std::function<std::optional<bool>(std::string_view folder)> savedDecision;
    // Carries out one action word for the folder.
    std::function<TrustOutcome(std::string_view folder, std::string_view action)> choose;
};

// The command-line parts of the system prompt, kept from start-up for a rebuild.
struct SystemPromptOptions {
    std::optional<std::string> replaceText; // --system-prompt
    std::string appendText;                 // --append-system-prompt
    bool contextFiles = true;               // false with --no-context-files
};

// One event of the loop: `key.code` is Resize for a size change, Paste with `paste` holding the
// text, Unknown for the idle tick.
struct LoopEvent {
    KeyEvent key;
    std::string paste;
    // When the loop read the bytes that made it (0: made by the loop itself). Presses that count
    // together (a double click, a second Escape or Ctrl+C) are timed by it, so that a loop slowed
    // down between handling them does not part them.
    int64_t arrivedAtMs = 0;
    bool idle() const { return key.code == KeyCode::Unknown; }
};

// The terminal input the loop has read but not decoded, and the replies it has seen.
struct InputState {
    static constexpr size_t kCapacity = 16384;
    std::array<char, kCapacity> buffer{};
    size_t length = 0;
    std::string paste;
    bool pasteActive = false;
    int64_t pasteInputAtMs = 0;         // when the paste in progress last brought bytes
    int64_t lastReadAtMs = 0;           // when the last bytes were read
    std::optional<uint32_t> kittyFlags; // a flags reply waiting to be acted on
    bool kittyFlagsNonZero = false;
    bool deviceAttributesPending = false;
    std::optional<CursorReport> cursorReport; // a position report waiting to be acted on
    // The frame writer asked for a position report that has not come yet: should it arrive
    // inside a paste (the request went out before the paste began), it is taken out of it.
    bool cursorReportOwed = false;
    bool replyConsumed = false;
    bool modifyOtherKeysOn = false;

    std::string_view pending() const { return {buffer.data(), length}; }
    void drop(size_t n);
    // Appends what fits; false when the bytes would overflow (they are then discarded).
    bool append(std::string_view bytes);
};

// What start-up hands down to the loop and the commands, filled before the loop starts and not
// changed while it runs. Only what the interactive module cannot reach itself is here: trust.json,
// the MCP servers and the project's hooks and tools belong to start-up, the module above this
// one. The loop's own keys, overlays, mouse and pickups are direct calls, never entries here.
struct InteractiveServices {
    // Called once per pass of the loop, at idle and during a run: the MCP connects' progress
    // and notes, a project reload that waited for the start-up, the command line's prompt.
    std::function<void(InteractiveApp&)> tickHook;

    // Project trust: the store's operations, and what reloads the project's hooks, tools and MCP
    // servers after a decision (set only when start-up asked).
    TrustServices trust;
    std::function<void(InteractiveApp&, bool trusted)> trustDecisionHook;

    // The MCP client of the /mcp panel and of the start-up's progress (none with --no-mcp).
    McpStartup* mcp = nullptr;
};

// The pace of the busy animation, which the loop draws, and of the running shell tools' elapsed
// times: the loop's thread alone reads and writes it.
struct AnimationPace {
    int64_t lastProgressMs = 0;
    int64_t lastSpinnerMs = 0;
    int64_t nextAnimationMs = 0;
    int64_t lastElapsedRefreshMs = 0; // when the running shell tools last showed their time
};

// Work the loop hands to a thread of its own (a run's work, a clipboard read or write, a
// background compaction; see startJob in interactive_loop.h): the thread runs the work and, as
// its last act, however the work leaves, posts its end to the loop's inbox; the loop, taking that
// item, joins the thread and calls `onDone` on its own thread, after everything the work posted
// before. What the work produces travels in what the work and `onDone` share, never through the
// record. `cancel` (any thread; may be empty) makes the work end soon, killing what it waits on
// rather than waiting out its time-out: the loop calls it when it ends with the job still
// running, then joins the thread.
struct LoopJob {
    StackThread thread;
    std::function<void()> onDone;
    std::function<void()> cancel;
    // Started and its end not yet taken by the loop.
    bool running() const { return thread.joinable(); }
};

// A prompt's wait, before its run sends anything, for the MCP servers still connecting, so that
// it is offered the tools the user configured (prompt_run.h). Shared by the loop and the run's
// worker: the worker ends it when the connects are over (or the run is interrupted), the loop
// releases it (Escape: the prompt goes at once with the tools connected so far) or gives the
// prompt back (Ctrl+C, Alt+Up: the prompt is never sent and comes back to the editor). Whoever
// ends the wait first decides.
struct ToolWait {
    enum class State : uint8_t { Waiting, Released, Over, GivenBack };
    std::atomic<State> state{State::Waiting};
    // The prompt as typed, given back when the wait is cancelled (empty: nothing to give back),
    // and the transcript entries that show it. The loop's alone.
    std::string prompt;
    uint64_t firstEntry = 0;
    uint64_t entryCount = 0;
    // The prompt's pictures, which go where the prompt goes: the loop's until the wait ends, then
    // the loop takes them back with the prompt, or else the worker sends them.
    std::vector<ImageAttachment> images;

    bool waiting() const { return state.load() == State::Waiting; }
    // Leaves Waiting for `to`; false when it had already left.
    bool end(State to) {
        State from = State::Waiting;
        return state.compare_exchange_strong(from, to);
    }
};

// The record also draws the views' full overlays: the command module that owns the open
// overlay's kind appends its rows (commands/full_overlays.cpp).
struct InteractiveApp final : FullOverlayPainter {
    InteractiveApp(Io& io, Console& console, App::Output output, FrameDump* dump = nullptr);
    InteractiveApp(const InteractiveApp&) = delete;
    InteractiveApp& operator=(const InteractiveApp&) = delete;
    ~InteractiveApp();

    App app;
    Console& console;
    SessionStore* session = nullptr; // the open session, when there is one
    // Owns the open session (start-up's); adopting another session replaces it there.
    std::unique_ptr<SessionStore>* sessionOwner = nullptr;
    std::string sessionsRoot; // the folder of every working directory's session folder
    KeyBindings keyBindings;
    InteractiveSettings settings;

    InteractiveServices services;

    std::vector<ResourceCommand> resourceCommands;
    std::string agentDir;
    // What /reload builds the system prompt from besides the skills and the instruction files.
    SystemPromptOptions systemPromptOptions;
    // Skill and template files as the last scan read them: /reload and the completion list scan
    // again and read only the files that changed.
    ResourceFileCache resourceFiles GUARDED_BY(app.loopThread);

    // Terminal input of the loop, and what wakes it when another thread has news for it (a post
    // to the inbox) or a resize or continue signal came: it sleeps in one poll on both.
    InputState input GUARDED_BY(app.loopThread);
    WakeChannel wake;
    // What other threads report, in the order they posted it (the agent's deltas, events, notices
    // and diagnostics, failed session writes, a job's end); the loop's thread applies it
    // (applyInbox in prompt_run.h).
    LoopInbox inbox{wake};
    bool quitRequested GUARDED_BY(app.loopThread) = false; // the loop ends after this pass
    bool startupPickerRequested GUARDED_BY(app.loopThread) = false;
    // Keys meant for the prompt that came while the project-trust question showed: typed while
    // the program started (read when the question first showed) and text typed into the question
    // (keepTypedForPrompt), never answers to a question not yet read. They go to the editor once
    // no overlay is open any more (typeKeysIntoEditor).
    std::deque<LoopEvent> keptForEditor GUARDED_BY(app.loopThread);

    // When the first Escape of a double Escape came (0: none waiting).
    int64_t lastEscapeAtMs GUARDED_BY(app.loopThread) = 0;
    // When the event being dispatched arrived (0 outside a dispatch); see pressTimeMs.
    int64_t dispatchedAtMs GUARDED_BY(app.loopThread) = 0;
    // A first Ctrl+C on an empty editor, which a second one soon after makes an exit.
    std::optional<int64_t> exitPressAtMs GUARDED_BY(app.loopThread);
    // When Escape, and Ctrl+C, last interrupted a run: the same key pressed again soon after is
    // part of that interruption, and does nothing once the run is over.
    std::optional<int64_t> escapeInterruptAtMs GUARDED_BY(app.loopThread);
    std::optional<int64_t> ctrlCInterruptAtMs GUARDED_BY(app.loopThread);

    // A run in progress, a state of the loop (interactive_loop.h): its work is a job of the loop
    // (`job`, whose onDone ends the run); everything else is the loop's thread's alone. The keys
    // come through the same decoder and dispatch as at idle, under the run's rules. What the run
    // does not use is held, as events in the order they came, for the loop after the run; once
    // Escape has interrupted it (`stopping`) every key is held but a further Escape or Ctrl+C.
    // When the terminal input ends the run reads no more (`reading`).
    struct RunState {
        bool active = false;
        bool reading = true;
        bool stopping = false;
        bool clipboardAsked = false; // a run reads the clipboard once
        std::deque<LoopEvent> held;
        LoopJob job;
        // The prompt's wait for the MCP servers still connecting, when its run makes one.
        std::shared_ptr<ToolWait> toolWait;
    };
    RunState run;
    // The desktop clipboard's helper program at work (interactive/clipboard_jobs.h), and the
    // newest copy that waits for it.
    LoopJob clipboard;
    std::optional<std::string> clipboardCopyWaiting GUARDED_BY(app.loopThread);

    // The MCP connects the user asked for, each a job of the loop (commands/mcp_panel.h): the
    // /mcp panel's, one per server by name, and a trusted reload's. What a connect brings is
    // registered at the agent's tool gate, where no request or tool call reads the registry.
    struct McpConnects {
        std::map<std::string, LoopJob, std::less<>> servers;
        LoopJob reload;
    };
    McpConnects mcpConnects;

    AnimationPace pace GUARDED_BY(app.loopThread);
    // A background compaction. App::compactionRunning and App::afterCompactionQueue stay with
    // the views, which draw them.
    LoopJob compaction;

    // The model chosen by the last switch; the agent's selection shares its provider, so a
    // request in flight keeps the old one alive until it ends.
    std::string currentModelName GUARDED_BY(app.loopThread);
    // Every model the agent was switched to, each kept for the life of the record: the agent, a
    // request in flight and a background compaction point at one of these, so the configured
    // list may grow (a login adds models) and a key may change without moving what they read.
    std::deque<Model> modelSlots GUARDED_BY(app.loopThread);

    CompletionContext completionContext() REQUIRES(app.loopThread);
    // Every job the record holds, running or not.
    std::vector<LoopJob*> jobs();

    // Called by the views with `app`, this record's own.
    bool drawFullOverlay(App&, std::vector<std::string>& rows) override;
};

// The list overlays: settings and the row lists (not the drop-downs or the selectors).
bool isListOverlay(OverlayKind kind);
// Rows a page key scrolls the transcript: the view's height less 4, at least 1.
int64_t transcriptPageRows(const RenderCache& render);

// Recomputes the "/" and "@" drop-downs from the editor text (the editor and overlay lock
// discipline is the caller's: this takes none).
void updateCompletions(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// ---- Notes and errors ---------------------------------------------------------------------------

// "\e[90m" text "\e[0m" as one plain note.
void addGreyNote(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);
// A plain note, stored as given.
void addNote(InteractiveApp& ia, std::string text) REQUIRES(ia.app.loopThread);
// A note that may run longer than the width (a path, an explanation), wrapped to the terminal
// width as warnings and errors are, in `colour` (an SGR sequence, "\e[90m" for grey; empty for
// the default colour). The text is sanitised.
void addWrappedNote(InteractiveApp& ia, std::string_view text, std::string_view colour)
    REQUIRES(ia.app.loopThread);
// "Error: " + text.
std::string formatErrorText(std::string_view text);
// Adds the error of a failed run to the transcript, wrapped to the terminal width: "Error: " and
// the run's own detail (trimmed; the error's name when that is empty or over 4096 bytes).
void showAgentError(InteractiveApp& ia, Error error, std::string_view detail)
    REQUIRES(ia.app.loopThread);
// Adds an error (outside text: sanitised) to the transcript, wrapped to the terminal width.
void showError(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);
// The same in the warning colour, for what the program works around (a configuration file it
// cannot use).
void showWarning(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);
// Adds the diagnostic lines of a failing request (an HTTP status and its body, a stream cut
// short) to the transcript, muted and wrapped: in the interactive mode they never go to the
// terminal straight.
void showDiagnostic(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);
// The open session becomes `store` (none: no session). A write of it that fails becomes one
// error note, never text written over the screen.
void useSession(InteractiveApp& ia, SessionStore* store);
// Replaces the transient status; it shows for `forMs` (1500 ms).
void flashStatus(InteractiveApp& ia, std::string_view text, int64_t forMs = 1500)
    REQUIRES(ia.app.loopThread);
// When the key being handled was pressed: the time its bytes were read during a dispatch, else
// now. Presses that count together (a double Escape, Ctrl+C twice, a double click) compare these
// times, so that a loop slowed down between handling them does not part them.
int64_t pressTimeMs(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The lines of the message shown when a run has no model: how to connect a provider, then to
// choose a model.
std::string noModelSelectedText(std::string_view agentDir);

} // namespace vesk
