// Which conversation a run continues: the start-up session selection from the session options
// of the command line, the adoption of the chosen store into the agent, and --list-sessions.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "base/error.h"
#include "platform/io.h"
#include "session/session_entries.h"
#include "session/session_store.h"

namespace vesk {

struct Model;

struct SessionStartOptions {
    std::string sessionsRoot; // --session-dir, else the agent directory + "/sessions"
    std::string cwd;
    bool interactive = false;
    bool noSession = false;
    bool continueSession = false;
    bool resume = false;
    std::optional<std::string> sessionId; // --session-id: an exact session id
    std::optional<std::string> session;   // --session: a path, else a piece of an id
    std::optional<std::string> fork;      // --fork: an absolute path, else a piece of an id
    std::optional<std::string> name;      // --name
    bool modelGiven = false;              // --model or --model-id: no model restore
};

struct SessionStartResult {
    std::unique_ptr<SessionStore> store; // null: the run goes on without a session
    // Interactive --resume: the user picks a session once the interactive application is up.
    bool offerPicker = false;
};

// Runs the selection rules in order (--no-session, --session-id, --session, --fork,
// --continue / non-interactive --resume, interactive --resume, a new session), writing every
// "[session: ...]" line to standard error. A session the command line names that cannot be
// found, opened or forked fails after its line (NotFound, UnsupportedFormat for a file that is
// no session, or the error of loading or forking); any other failure leaves no store.
Result<SessionStartResult> selectStartupSession(Io& io, const SessionStartOptions& options);

// What adoption found to restore when the command line named no model.
struct SessionRestore {
    std::optional<SessionModelRef> model;
    std::optional<std::string> thinkingLevel;
};

// Makes the store the agent's session: its branch becomes the conversation (a context that
// cannot be built is reported and leaves it empty), the usage of the restored answers is added
// to the agent's totals, --name is recorded, and the branch's latest model and thinking level are
// returned for the caller to apply (none when the command line chose a model).
SessionRestore adoptStartupSession(Agent& agent, SessionStore& store,
                                   const SessionStartOptions& options) REQUIRES(agent.owner);

// Applies a restored model: when the registry's model whose key is provider/id differs from the
// current one, it is copied into the run's model slot as the registry holds it (a start-up key or
// level is not carried over), and the slot becomes the agent's model with a new provider; a model
// missing from the registry changes nothing. Returns the slot when it switched, else null.
// Errors: those of building the provider, which end start-up.
Result<const Model*> restoreSessionModel(Agent& agent, std::span<const Model> models,
                                         const SessionModelRef& ref, Model& slot);

// Applies a restored thinking level when it is a level word: it becomes the agent's level and the
// default level of the run's model slot. True when applied.
bool restoreSessionThinkingLevel(Agent& agent, std::string_view level, Model& slot);

// The whole session phase of start-up: installs the session write path into the agent, runs the
// selection, adopts the chosen store and applies the restored model (from `models`, the registry)
// and thinking level to the agent and its model slot. The caller keeps the returned store alive
// for the run. Errors: those of the selection, and of building the provider of a restored model,
// which end start-up.
Result<SessionStartResult> runStartupSessionPhase(Agent& agent, const SessionStartOptions& options,
                                                  std::span<const Model> models, Model& slot);

// --list-sessions: the listing of the working directory's sessions, a result for standard output.
Result<std::string> sessionListText(Io& io, std::string_view sessionsRoot, std::string_view cwd);

} // namespace vesk
