#include "app/startup.h"

#include <limits>

#include "app/agent_assembly.h"
#include "app/command_line.h"
#include "app/interactive_start.h"
#include "app/non_interactive.h"
#include "app/paths.h"
#include "app/process_exit.h"
#include "app/prompt_input.h"
#include "app/session_stage.h"
#include "app/startup_context.h"
#include "app/termination_handoff.h"
#include "app/tool_assembly.h"
#include "models/model_lookup.h"
#include "models/model_registry.h"
#include "models/startup_model.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "resources/prompt_templates.h"
#include "resources/template_expansion.h"

namespace vesk {

std::optional<int64_t> parseTimeoutMs(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    bool lastWasDigit = false;
    for (char c : text) {
        if (c == '_') {
            if (!lastWasDigit)
                return std::nullopt;
            lastWasDigit = false;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        lastWasDigit = true;
    }
    if (!lastWasDigit)
        return std::nullopt;
    if (negative)
        return value == 0 ? std::optional<int64_t>(0) : std::nullopt;
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return static_cast<int64_t>(value);
}

void showConfigProblems(StartupContext& ctx) {
    if (ctx.configProblemsShown == ctx.configProblems.lines.size())
        return;
    writeStderr(ctx.configProblems.warningText(ctx.configProblemsShown));
    ctx.configProblemsShown = ctx.configProblems.lines.size();
}

namespace {

// The working directory. --cwd is made absolute once and becomes the process's current
// directory; every later path (project files, trust, sessions) uses that one absolute text.
Result<void> applyWorkingDirectory(StartupContext& ctx) {
    if (!ctx.options.cwd) {
        auto cwd = getCwd();
        if (!cwd)
            return fail(cwd.error());
        ctx.cwd = std::move(*cwd);
        return {};
    }
    const std::string& value = *ctx.options.cwd;
    auto report = [&](Error e) {
        writeStderr("error: cannot change to --cwd '" + value + "': " + std::string(errorName(e)) +
                    "\n");
        return fail(e);
    };
    if (value.empty() || value.find('\0') != std::string::npos)
        return report(Error::FileNotFound);
    // A relative agent directory was meant relative to where vesk was started.
    std::string& agentDir = ctx.settings.agentDir;
    if (!agentDir.empty() && !agentDir.starts_with('/')) {
        if (auto abs = resolveAbsolutePath(agentDir)) {
            agentDir = *abs;
            if (ctx.trustStore)
                ctx.trustStore = initTrustStore(agentDir);
        }
    }
    auto absolute = resolveAbsolutePath(value);
    if (!absolute)
        return report(absolute.error());
    if (auto changed = changeDirectory(*absolute); !changed)
        return report(changed.error());
    ctx.cwd = std::move(*absolute);
    return {};
}

// Both HTTP timeouts take the setting, then their variables when they parse.
void applyTimeouts(StartupContext& ctx) {
    ctx.httpIdleTimeoutMs = ctx.settings.httpIdleTimeoutMs;
    ctx.httpDataTimeoutMs = ctx.settings.httpIdleTimeoutMs;
    if (auto v = getEnvOwned(ctx.io, "VESK_HTTP_IDLE_TIMEOUT_MS"))
        if (auto ms = parseTimeoutMs(*v))
            ctx.httpIdleTimeoutMs = *ms;
    if (auto v = getEnvOwned(ctx.io, "VESK_HTTP_DATA_TIMEOUT_MS"))
        if (auto ms = parseTimeoutMs(*v))
            ctx.httpDataTimeoutMs = *ms;
    ctx.autoResizeImages = ctx.settings.images.autoResize;
    ctx.blockImages = ctx.settings.images.blockImages;
}

// The model the session starts with; with none to be had the process ends here, as the chooser
// already said why.
Result<void> chooseModel(StartupContext& ctx) {
    auto chosen = selectStartupModel(ctx.settings, startupModelOptions(ctx.options), ctx.io);
    if (!chosen)
        return fail(chosen.error());
    if (chosen->exitWithoutModel)
        exitProcessNow(1);
    ctx.model = std::move(chosen->model);
    ctx.provider = std::move(chosen->provider);
    return {};
}

// Loads the prompt templates (the project's only for a trusted project) for the expansion of the
// initial prompt.
PromptTemplateExpander loadPromptTemplateExpander(const StartupContext& ctx) {
    return [&ctx](std::string_view text) -> Result<std::optional<std::string>> {
        // Loaded for this one expansion and released with it; nothing is kept between uses.
        auto templates =
            loadPromptTemplates(ctx.settings.agentDir, ctx.cwd, ctx.trust.projectTrusted);
        auto expanded = expandPromptTemplate(text, templates);
        if (!expanded) {
            if (!expanded.error().detail.empty())
                writeStderr(expanded.error().detail + "\n");
            return fail(expanded.error().error);
        }
        return std::optional<std::string>(std::move(*expanded));
    };
}

// The first prompt: the words of the command line, piped input, or nothing for the interface.
Result<void> gatherPrompt(StartupContext& ctx) {
    if (ctx.settings.models.empty() && !ctx.options.rpcMode && !stdinIsTerminal()) {
        printNoModelsAvailable(ctx.settings.agentDir);
        exitProcessNow(1);
    }
    auto piped = readPipedInput(ctx.options.rpcMode);
    if (piped)
        ctx.options.print = true;
    auto attachments = loadPromptAttachments(ctx.cwd, ctx.options.attachmentPaths);
    if (!attachments)
        return fail(attachments.error());
    ctx.imageAttachments = std::move(attachments->images);
    auto prompt = composeInitialPrompt(piped, attachments->text, ctx.options.prompt,
                                       loadPromptTemplateExpander(ctx));
    if (!prompt)
        return fail(prompt.error());
    ctx.initialPrompt = std::move(*prompt);
    ctx.nonInteractive = ctx.options.print;
    // With neither side a terminal the interface would read no keys and write its escape
    // sequences into a file or a pipe. --list-sessions ends before the interface would start.
    if (!ctx.nonInteractive && !ctx.options.listSessions && !stdinIsTerminal() &&
        !stdoutIsTerminal()) {
        writeStderr("vesk: no terminal; use -p for print mode\n");
        exitProcessNow(1);
    }
    return {};
}

} // namespace

Result<void> runStartup(Io& io, std::span<const std::string_view> args) {
    // 1. Diagnostics switch and clock. Presence counts, whatever the value.
    StartupContext ctx(io, args, envVarIsSet(io, "VESK_DEBUG"));

    // 2. Command line: --help, --version and a bad --mode end here.
    auto outcome = parseCommandLine(args, ctx.options);
    if (!outcome)
        return fail(outcome.error());
    if (*outcome == CommandLineOutcome::Done)
        return {};
    // An interactive start takes the terminal's input now, before its slow steps: what is typed
    // meanwhile must reach the prompt as typed.
    const CommandLineOptions& o = ctx.options;
    if (!o.print && !o.listModels && !o.listSessions)
        ctx.startupInput.begin();

    // 3. The mcp subcommand was recognised before the command line was read (app/entry.cpp).

    // 4. Configuration: settings, the model list; then the agent directory and the trust store.
    auto settings = loadSettings(io, &ctx.configProblems);
    if (!settings)
        return fail(settings.error());
    ctx.settings = std::move(*settings);
    showConfigProblems(ctx);
    ctx.timer.lap("argparse+config");
    if (!ctx.settings.agentDir.empty())
        (void)makePath(ctx.settings.agentDir);
    ctx.trustStore = initTrustStore(ctx.settings.agentDir);

    // 5. Environment switches.
    ctx.homeDir = resolveHomeDir(io);
    ctx.debugBodyPath = getEnvOwned(io, "VESK_DEBUG_BODY");

    // 6. Working directory.
    if (auto r = applyWorkingDirectory(ctx); !r)
        return r;

    // 7. Project trust; a trusted project's settings are laid over the user's.
    ctx.trust = decideProjectTrust(ctx.options.approve, ctx.trustStore ? &*ctx.trustStore : nullptr,
                                   ctx.cwd, ctx.homeDir, ctx.settings.defaultProjectTrust,
                                   &ctx.configProblems);
    if (ctx.trust.projectTrusted) {
        applyProjectSettings(ctx.settings, ctx.cwd, &ctx.configProblems);
        ctx.trust.projectSettingsApplied = true;
    }
    showConfigProblems(ctx);

    // 8. HTTP timeouts and image switches.
    applyTimeouts(ctx);

    // 9. --list-models: the listing on standard output; any hint about it is a message, for
    // standard error.
    if (ctx.options.listModels) {
        writeResultOrEnd(formatModelList(ctx.settings));
        // An empty list alone would not say how to fill it.
        if (ctx.settings.models.empty())
            printNoModelsAvailable(ctx.settings.agentDir);
        return {};
    }

    // 10. The start-up model, its provider and thinking level.
    if (auto r = chooseModel(ctx); !r)
        return r;

    // 11. Tools, MCP start-up, hooks and command tools.
    if (auto r = assembleTools(ctx); !r)
        return r;
    showConfigProblems(ctx);

    // 12. Piped input, @file attachments and the prompt argument.
    if (auto r = gatherPrompt(ctx); !r)
        return r;

    // 13. System prompt and the agent.
    if (auto r = assembleAgent(ctx); !r)
        return r;

    // 14. Session.
    auto session = startSession(ctx);
    if (!session)
        return fail(session.error());
    if (*session == SessionStartOutcome::Done)
        return {};

    // 15. One mode. 16. The release is the destruction of ctx, in reverse order of building.
    TerminationHandoff handoff(*ctx.agent);
    if (ctx.nonInteractive)
        return runNonInteractive(ctx);
    return runInteractiveMode(ctx);
}

} // namespace vesk
