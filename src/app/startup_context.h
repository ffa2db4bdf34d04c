// What the start-up sequence builds, phase by phase, and hands to the phases after it. Members
// are declared in the order they are built, so they are released in the reverse order.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/tool.h"
#include "app/command_line.h"
#include "app/settings.h"
#include "app/startup_input.h"
#include "app/startup_timer.h"
#include "app/trust_store.h"
#include "base/json/config_file.h"
#include "models/model.h"
#include "models/provider.h"
#include "platform/files.h"
#include "session/session_store.h"

namespace vesk {

class Io;
struct ToolRuntime;

struct StartupContext {
    StartupContext(Io& io, std::span<const std::string_view> args, bool debugLaps)
        : io(io), args(args), timer(io, debugLaps) {}

    Io& io;
    std::span<const std::string_view> args; // args[0] is the program path
    StartupTimer timer;

    // Command line.
    CommandLineOptions options;
    // The terminal's input for an interactive start, raw from just after the command line;
    // released last.
    StartupInput startupInput;

    // What cannot be used in the configuration files, in the order the phases read them; each
    // phase shows what it found on standard error before the next one runs (showConfigProblems),
    // and the interactive mode repeats them all in its transcript.
    ConfigProblems configProblems;
    size_t configProblemsShown = 0;

    // Configuration and environment.
    Settings settings;
    std::optional<TrustStore> trustStore; // none: no lookups, no saves
    std::optional<std::string> homeDir;
    std::optional<std::string> debugBodyPath; // VESK_DEBUG_BODY
    std::string cwd; // absolute
    StartupTrustDecision trust;
    int64_t httpIdleTimeoutMs = 300000;
    int64_t httpDataTimeoutMs = 300000;
    bool autoResizeImages = true;
    bool blockImages = false;

    // Model selection: the start-up model (its thinkingLevel is the start-up level) and its
    // provider. Without any model the interactive mode runs with the placeholder "No model" and
    // no provider.
    Model model;
    std::shared_ptr<Provider> provider;

    // The run's own folder for whole command outputs, removed at the end; shared by the bash tool,
    // the "!" commands and the RPC bash command.
    std::shared_ptr<ScratchFolder> scratchFolder = std::make_shared<ScratchFolder>();

    // Tools: the registry and what it needs beside it (see tool_assembly.h).
    ToolRegistry tools;
    std::shared_ptr<ToolRuntime> toolRuntime;

    // Prompt input: the first user message of a print or JSON run.
    std::optional<std::string> initialPrompt;
    std::vector<ImageAttachment> imageAttachments;
    bool nonInteractive = false;

    // Agent and session.
    std::unique_ptr<Agent> agent;
    std::unique_ptr<SessionStore> session; // none: the conversation is kept in memory only
    bool offerSessionPicker = false;       // interactive --resume
};

// Writes the configuration problems not yet shown to standard error, one warning line each.
void showConfigProblems(StartupContext& ctx);

} // namespace vesk
