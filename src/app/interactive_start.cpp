// The interactive branch of start-up: what the terminal can do, the application record filled
// from the settings and the start-up state, the transcript rebuilt from the session, the loop,
// and the shutdown order (threads stopped and joined before the terminal is restored).
#include "app/interactive_start.h"

#include "agent/agent.h"
#include "app/project_reload.h"
#include "app/session_stage.h"
#include "app/setting_table.h"
#include "app/settings.h"
#include "app/settings_menu_values.h"
#include "app/startup_context.h"
#include "app/tool_assembly.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/reload_command.h"
#include "interactive/commands/transcript_rebuild.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/interactive_app.h"
#include "interactive/interactive_loop.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "models/model_lookup.h"
#include "platform/http_client.h"
#include "platform/thread.h"
#include "platform/tty.h"
#include "resources/resource_commands.h"
#include "terminal/console.h"
#include "terminal/console_device.h"
#include "terminal/frame_dump.h"
#include "terminal/input_log.h"
#include "terminal/terminal_capabilities.h"
#include "views/screen.h"

namespace vesk {

namespace {

constexpr size_t kHttpClientLoadStackBytes = 1u << 20;

// True when the configured models come from more than one provider.
bool severalProviders(const std::vector<Model>& models) {
    for (const Model& m : models)
        if (m.provider != models.front().provider)
            return true;
    return false;
}

ViewSettings viewSettingsOf(const StartupContext& ctx) {
    const Settings& s = ctx.settings;
    ViewSettings v;
    v.showImages = s.showImages;
    v.imageWidthCells = s.imageWidthCells;
    v.editorPaddingX = s.editorPaddingX;
    v.quietStartup = s.quietStartup == QuietStartup::True     ? HeaderQuietness::Quiet
                     : s.quietStartup == QuietStartup::Header ? HeaderQuietness::Header
                                                              : HeaderQuietness::Full;
    v.agentDir = s.agentDir;
    v.models = s.models;
    return v;
}

void fillFromSettings(InteractiveApp& ia, StartupContext& ctx) REQUIRES(ia.app.loopThread) {
    const Settings& s = ctx.settings;
    ia.app.view.settings = viewSettingsOf(ctx);
    ia.app.status.showProvider = severalProviders(s.models);
    ia.app.view.hideThinking = s.hideThinkingBlock;
    ia.app.navigation.scroll.scrollbarMode =
        s.fullscreenScrollbar == FullscreenScrollbar::Hidden   ? 0
        : s.fullscreenScrollbar == FullscreenScrollbar::Always ? 2
                                                               : 1;
    ia.settings.present = true;
    ia.settings.wheelScrollLines = s.fullscreenWheelScrollLines;
    ia.settings.doubleEscape = s.doubleEscapeAction == DoubleEscapeAction::Fork ? DoubleEscapeTarget::Fork
                               : s.doubleEscapeAction == DoubleEscapeAction::None
                                   ? DoubleEscapeTarget::None
                                   : DoubleEscapeTarget::Tree;
    ia.settings.showTerminalProgress = s.showTerminalProgress;
    ia.settings.treeFilterMode = std::string(settingsWord(s.treeFilterMode));
    ia.settings.copyOnSelect = s.fullscreenCopyOnSelect;
    ia.settings.saveDefaultThinkingLevel = [&ctx](ThinkingLevel level) {
        ctx.settings.defaultThinkingLevel = level;
        return saveSettings(ctx.settings).has_value();
    };
    ia.settings.defaultThinkingLevel = s.defaultThinkingLevel;
    ia.settings.models.emplace(ModelConfiguration{ctx.settings.models, ctx.settings.enabledModels,
                                                  ctx.settings.defaultProvider,
                                                  ctx.settings.defaultModel});
    ia.settings.save = [&ctx] { return saveSettings(ctx.settings); };
    ia.settings.modelSettings = &ctx.settings;
    ia.settings.menuValues = std::make_shared<SettingsRecordMenuValues>(&ctx.settings);
    std::atomic<bool>* autoResize =
        ctx.toolRuntime && ctx.toolRuntime->imageAutoResize ? ctx.toolRuntime->imageAutoResize.get()
                                                            : nullptr;
    ia.settings.applyMenuSetting = [&ia, &ctx, autoResize](SettingId id) {
        ia.app.assertLoopThread();
        applySettingToProgram(ia, ctx.settings, autoResize, id);
    };
    ia.agentDir = s.agentDir;
    if (ctx.agent) {
        ctx.agent->steeringMode = s.steeringMode;
        ctx.agent->followUpMode = s.followUpMode;
    }
}

// trust.json as the dialog and /trust use it.
TrustServices trustServices(StartupContext& ctx) {
    TrustServices t;
    t.rows = [](std::string_view folder) {
        std::vector<OverlayRow> rows;
        for (const TrustChoice& c : trustChoices(folder))
            rows.push_back(makeOverlayRow(c.label, "", c.action));
        return rows;
    };
    t.savedDecision = [&ctx](std::string_view folder) -> std::optional<bool> {
        if (!ctx.trustStore)
            return std::nullopt;
        return lookupTrustDecision(*ctx.trustStore, folder);
    };
    t.choose = [&ctx](std::string_view folder, std::string_view action) {
        TrustChoiceResult r =
            applyTrustChoice(ctx.trustStore ? &*ctx.trustStore : nullptr, folder, action);
        TrustOutcome outcome{r.projectTrusted, std::move(r.note), std::nullopt};
        if (!r.saved)
            outcome.saveError = r.saved.error();
        return outcome;
    };
    return t;
}

void applyCapabilities(Io& io, TerminalFacts& terminal, StatusState& status) {
    const TerminalCapabilities caps = detectTerminalCapabilities(io, queryTmuxClientFeatures);
    terminal.hyperlinksDisabled = caps.noHyperlinks;
    terminal.hyperlinksSupported = caps.hyperlinks;
    terminal.graphicsSupported = caps.graphics;
    if (!caps.spinnerFrames.empty())
        status.spinnerFrames.assign(caps.spinnerFrames.begin(), caps.spinnerFrames.end());
}

// The prompt of the command line (its @file attachments included), held until the interface
// can take it as typed: after the trust question and the session picker. Sent then, it waits as
// a typed prompt does for the MCP servers still connecting (and the connects of the reload a
// trusted project starts, which take their place), shown in the transcript meanwhile.
struct InitialPrompt {
    std::optional<std::string> text;
    std::vector<ImageAttachment> images;
};

void submitInitialPrompt(InteractiveApp& ia, InitialPrompt& initial) REQUIRES(ia.app.loopThread) {
    if (!initial.text || ia.run.active || ia.app.compactionRunning ||
        ia.app.overlay.overlayKind != OverlayKind::None)
        return;
    std::string text = std::move(*initial.text);
    initial.text.reset();
    if (!submitText(ia, std::move(text), std::move(initial.images))) {
        // "/quit" given as the prompt: the loop ends at the pass this wakes.
        ia.quitRequested = true;
        ia.wake.post();
    }
    requestRender(ia.app);
}

// The loop has stopped and joined every job, a background compaction among them.
void shutDown(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    stopBusyAnimation(ia);
    restoreTerminal(ia);
    clearResizeFlag();
}

} // namespace

Result<void> runInteractiveMode(StartupContext& ctx) {
    Io& io = ctx.io;
    TtyConsoleDevice device;
    InputLog inputLog(io.getEnv("VESK_INPUT_LOG"));
    FrameDump dump(io.getEnv("VESK_DEBUG_DUMP"));
    Console console(device, io, &inputLog);
    console.addTypedAhead(ctx.startupInput.takeTypedAhead());
    console.chooseLayout(ctx.settings.tuiMode == TuiMode::Regular ? ScreenLayout::Regular
                                                                  : ScreenLayout::Fullscreen);
    InteractiveApp ia(
        io, console, [&device](std::string_view bytes) { (void)device.write(bytes); }, &dump);
    // This thread fills the record and then runs its loop: from here on it is the loop's thread.
    ThreadRoleScope loopThread(ia.app.loopThread);
    ia.app.editor.log.open(io.getEnv("VESK_EDITOR_LOG"));

    // The display directory shortens the home folder only at a path boundary.
    ia.app.project.cwd = ctx.cwd;
    ia.app.project.scratchFolder = ctx.scratchFolder;
    ia.app.project.homeDir = ctx.homeDir.value_or("");
    ia.app.status.displayCwd = ctx.homeDir ? tildeHomePath(ctx.cwd, *ctx.homeDir) : ctx.cwd;
    ia.keyBindings = loadKeyBindings(ctx.settings.agentDir, &ctx.configProblems);
    showConfigProblems(ctx);
    applyCapabilities(ia.app.io, ia.app.terminal, ia.app.status);
    ia.app.agent = ctx.agent.get();
    useSession(ia, ctx.session.get());
    ia.sessionOwner = &ctx.session;
    ia.sessionsRoot = sessionsRootOf(ctx);
    if (ia.session) {
        ia.app.status.currentSessionPath = ia.session->path();
        ia.app.status.sessionName = ia.session->name();
    }
    ia.app.project.userBaseDir = ia.app.project.homeDir;
    ia.app.project.projectResourcesAllowed = ctx.trust.projectTrusted;
    ia.app.project.sessionTrusted = ctx.trust.projectTrusted;
    ia.currentModelName = ctx.model.name;
    fillFromSettings(ia, ctx);
    ia.services.trust = trustServices(ctx);

    ia.systemPromptOptions.replaceText = ctx.options.systemPrompt;
    ia.systemPromptOptions.appendText = ctx.options.appendSystemPrompt.value_or("");
    ia.systemPromptOptions.contextFiles = !ctx.options.noContextFiles;
    rebuildResourceCommands(ia);
    ctx.timer.lap("session+TUI init");

    if (ctx.settings.theme) {
        std::optional<std::string_view> agentDir;
        if (!ctx.settings.agentDir.empty())
            agentDir = ctx.settings.agentDir;
        (void)loadTheme(ia.app.view.theme, agentDir, *ctx.settings.theme);
    }
    ProjectReload projectReload(ctx);
    McpStartup* mcp = ctx.toolRuntime ? ctx.toolRuntime->mcp.get() : nullptr;
    ia.services.mcp = mcp;
    InitialPrompt initial{std::move(ctx.initialPrompt), std::move(ctx.imageAttachments)};
    if (mcp || initial.text) {
        ia.services.tickHook = [mcp, &projectReload, &initial](InteractiveApp& ia) {
            ia.app.assertLoopThread();
            if (mcp) {
                followMcpStartup(ia);
                // A reload that waited for the start-up begins before a prompt is sent here, so
                // that the prompt waits for its servers too.
                projectReload.tick(ia);
            }
            submitInitialPrompt(ia, initial);
        };
    }
    if (ctx.trust.askTrust) {
        ia.services.trustDecisionHook = [&projectReload](InteractiveApp& ia, bool trusted) {
            ia.app.assertLoopThread();
            projectReload.onDecision(ia, trusted);
        };
        openTrustDialog(ia, ctx.cwd, std::nullopt, false);
    }
    rebuildChatFromBranch(ia.app);
    // The interface clears the screen those lines were written on.
    for (const std::string& problem : ctx.configProblems.lines)
        showWarning(ia, "Warning: " + problem);
    // Said before the first prompt, not only once one fails.
    if (ctx.settings.models.empty())
        addNote(ia, std::string(trimBytes(noModelsAvailableText(ctx.settings.agentDir,
                                                                 AdviceReader::Interactive),
                                          "\n")));
    ctx.timer.lap("replay session");
    ia.startupPickerRequested = ctx.offerSessionPicker;
    ctx.timer.lap("first frame + enter loop");

    // Each connect's end reaches the loop through its inbox; never after the record is gone.
    struct McpProgressReports {
        McpStartup* mcp;
        ~McpProgressReports() {
            if (mcp)
                mcp->setProgressListener(nullptr);
        }
    } mcpProgressReports{ia.services.mcp};
    if (ia.services.mcp)
        ia.services.mcp->setProgressListener([&ia] { postMcpProgress(ia); });
    // The HTTP client and its TLS library load while the user writes the first prompt, not after
    // it is sent: loading them costs more than streaming a long answer does.
    StackThread httpClientLoad;
    (void)ctx.io.startThread(
        httpClientLoad, [] { (void)httpClientUnavailable(); }, kHttpClientLoadStackBytes);
    runInteractive(ia);
    shutDown(ia);
    return {};
}

} // namespace vesk
