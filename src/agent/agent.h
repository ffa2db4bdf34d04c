// The state a conversation runs on: one Agent per process, built by start-up and driven by
// runAgentLoop on one thread at a time (a run's worker in the interactive mode, the main thread
// in the others), reached from other threads only through its queues, its UI callback, the
// model selection and the process-wide abort flag.
//
// The conversation and the run's own records are the owner's: GUARDED_BY the role `owner`, which
// one thread plays at a time, by phase. The print, JSON and RPC modes play it on their one
// thread. In the interactive mode the loop's thread plays it between runs, only around what it
// reads or changes of them; a run's worker plays it for the whole run and a background
// compaction's thread for the compaction; each is started after the loop's last use and joined
// before its next. In the builds that keep assertions a second thread playing it while one does
// ends the process (base/thread_role.h), so a loop that touched the conversation during a run
// or a compaction would be caught in the tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_events.h"
#include "agent/conversation_log.h"
#include "agent/hook_listener.h"
#include "agent/image_attachment.h"
#include "agent/message.h"
#include "agent/model_stream.h"
#include "agent/queue_mode.h"
#include "agent/reasoning_details.h"
#include "agent/stream_event.h"
#include "agent/tool.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_role.h"
#include "models/thinking_level.h"
#include "platform/stdio.h"

namespace vesk {

class Io;
struct Model;   // models/model.h
class Provider; // models/provider.h
struct Agent;

// ---- The abort flag ---------------------------------------------------------------------------
// Asks everything that runs on behalf of the user of this agent to stop. Set by the interrupt key,
// the RPC abort command and shutdown; cleared by whoever starts a run for a new request (the
// interactive loop as it starts serving a run, the RPC mode before a command sent after the latest
// abort), never by the run itself. Safe from any thread.
bool isAbortRequested(const Agent& agent);
void requestAbort(Agent& agent);
void clearAbortRequest(Agent& agent);

// ---- Small records ----------------------------------------------------------------------------

// One of the four slots for running tool calls: call i of an answer uses slot min(i, 3).
struct ToolProgressSlot {
    std::optional<std::string> output; // everything reported so far; absent until the first report
    uint64_t lineFeeds = 0; // in everything reported, also in what the output no longer keeps
    int64_t lastForwardedMs = 0;
    std::optional<std::string> callId; // the call holding the slot
};
inline constexpr size_t kToolProgressSlots = 4;

// A tool call as it streams in: all three texts start empty.
struct StreamedToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    uint64_t reportedLength = 0; // bytes of the arguments that tool_args events carried
    std::optional<std::string> thoughtSignature = {};
};

// One block of the answer's reasoning as the service delimits it by its signatures; a redacted
// block holds its encrypted data in `text`.
struct StreamedThinking {
    std::string text;
    std::optional<std::string> signature = {};
    bool redacted = false;

    bool open() const { return !signature && !redacted; }
};

// The current request's answer as the stream sink grows it. Reset before every request.
struct AssistantStreamState {
    const Model* model = nullptr; // the request's model: its prices
    std::string text;
    std::optional<std::string> textSignature;
    std::string thinking; // all of the reasoning, as shown
    std::vector<StreamedThinking> thinkingBlocks;
    std::vector<StreamedToolCall> toolCalls;
    StreamedReasoningDetails reasoningDetails;
    std::optional<Usage> usage; // priced
    std::optional<StreamStopCode> stop;
    // A length stop for which the service named the output limit itself.
    bool stopAtNamedOutputLimit = false;
    std::string stopDetail;           // the service's explanation of the stop, when it gave one
    int64_t toolArgsEventMs = 0;      // when the view had taken the last tool_args event in
    uint64_t toolArgsEventLength = 0; // argument length reported by that event
    std::optional<size_t> toolArgsCall; // the call that event was for

    void reset() { *this = AssistantStreamState{}; }
};

// What the run reads of the model for one request; taken between requests only, so a switch made
// during a run applies from the next request and a provider stays alive while its request runs.
struct ModelSelection {
    const Model* model = nullptr;
    std::shared_ptr<Provider> provider;
    ThinkingLevel thinkingLevel = ThinkingLevel::Off;
};

// Figures the status line reads from another thread while a run goes on.
struct AgentStatus {
    Usage cumulativeUsage;
    uint64_t contextEstimate = 0; // of the conversation, as of the last change the agent saw
    bool compactedSinceUsage = false;
    // The usage of the latest assistant message that carries one, as of the same change.
    std::optional<Usage> latestUsage;
    uint64_t messageCount = 0; // of the conversation, as of the same change
};

// ---- The services of neighbouring modules the loop calls --------------------------------------
// Left empty, each has an in-memory default (below) or does nothing, which is what tests and
// --no-session runs need.
struct AgentServices {
    // Records one message the run produced (prompt, steering, nudge, answer, tool result,
    // interrupted answer): stamps a zero timestamp with the wall clock, writes the session entry
    // when the agent has a session, and appends a copy to agent.messages (see
    // appendMessageInMemory). The caller keeps its message. Implemented by the session module.
    // Called by the agent's owner (Agent::owner): the callee asserts it.
    std::function<Result<void>(Agent& agent, Message& message)> appendMessageEntry;
    // Compacts the conversation for the reason "threshold", "overflow" or "length"; on success
    // agent.messages holds the compacted context. A failure carries the detail the user is shown
    // when it ends the run. Implemented by the session module.
    std::function<DetailedResult<>(Agent& agent, std::string_view reason)> runCompaction;
    // One streamed model request (providers module).
    ModelStreamer streamer;
    // True when a provider's error detail names a quota or plan limit (providers module).
    std::function<bool(std::string_view detail)> isQuotaError;
};

// ---- The agent ----------------------------------------------------------------------------------
struct Agent {
    explicit Agent(Io& io);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    Io& io;
    AgentServices services;

    ThreadRole owner; // the records below marked GUARDED_BY(owner); see the top of the file
    uint64_t runCounter GUARDED_BY(owner) = 0;  // runs started; the turn_start index
    ConversationLog* conversationLog = nullptr; // the session, when the run keeps one
    // The tools offered to the model and run for it: the owner's alone, since a request's tool
    // list and a call's definition are read without a lock. It changes only where no request or
    // tool call reads it, at the tool gate (applyToolChanges): a run passes it before each model
    // request, a mode between runs. Set before the first run.
    ToolRegistry* tools PT_GUARDED_BY(owner) = nullptr;
    // What the gate asks first at each passage: brings the registry up to date with what changed
    // on its own (the MCP servers that connected meanwhile). Set before the first run.
    std::function<void(ToolRegistry& registry)> toolSync GUARDED_BY(owner);
    std::string systemPrompt GUARDED_BY(owner);
    // The conversation; grows only through appendMessageEntry.
    std::vector<Message> messages GUARDED_BY(owner);
    ToolContext toolContextTemplate; // io, cwd ".", isAborted = this agent's abort flag
    // Heard before and after every tool call (from tool workers too), on typed input and around
    // compaction. Replaced only while no run is in flight (start-up, a later trust decision).
    HookListenerList hookListeners GUARDED_BY(owner);

    // Outputs of a run.
    AgentUiCallback uiCallback;          // installed by the interactive loop before its first run
    std::atomic<bool> uiEvents{false};   // make AgentUiEvents for the UI callback
    std::atomic<bool> jsonEvents{false}; // write JSON event lines
    std::atomic<bool> echoSuppressed{false}; // never echo answer text to standard output
    // Where JSON event lines (and, without a callback, echoed answer text) go; standard output
    // when empty. Every write happens under the process-wide standard-output lock.
    std::function<WriteOutcome(std::string_view bytes)> output;
    // The errno of the first write to `output` that failed (0: none yet): its reader has gone or
    // it takes no more. Nobody reads what follows, so the run stops there as an abort stops it,
    // and nothing more is written: no half line lands in a file that finds room again. The mode
    // ends the program by it once the run is over.
    std::atomic<int> outputFailure{0};
    bool verbose = false; // --verbose: transport errors of failed runs on standard error
    // Print and JSON modes: the mode reports the run's own failure once, after it, so the lines a
    // failing request writes as it goes (sendDiagnostic) would only repeat it, or name a failure
    // the run got past. They go to standard error only with --verbose, marked as such. Set
    // before the first run.
    bool diagnosticsOnlyWhenVerbose = false;
    std::atomic<bool> blockImages{false}; // the settings menu may flip it at any time

    // Called on the run's thread once the run is over, just before its agent_settled line goes
    // out (for an aborted run the last line a client gets): a mode that tells whether a run goes
    // on must stop saying so here, or a client that asks the moment the line arrives could hear
    // that the finished run still streams. Set while no run is in flight.
    std::function<void()> runSettling;
    // Held by runAgentLoop for the whole run (taken alone): whoever ends the program on a signal
    // waits on it for the run to have recorded its end, and keeps it so that no run starts after.
    std::timed_mutex runMutex;
    // Read and written by several threads without a lock; only the flag itself is relied on.
    std::atomic<bool> abortRequested{false};
    // The program ends once the run stops (a SIGTERM or SIGHUP): the partial answer then keeps its
    // text and thinking but no tool call, whose arguments may be cut short and which never ran.
    std::atomic<bool> endingBySignal{false};
    // The watchdog limits of model requests; the settings menu may change them between requests.
    HttpTimeouts httpTimeouts;
    // Where the bodies of its model requests are copied, when start-up gave it a path.
    DebugBodyLog bodyLog;

    // Retry and compaction.
    uint64_t retryLimit = 3;
    // The run's own, for its current prompt pass: reset as each pass begins.
    uint64_t retryCounter GUARDED_BY(owner) = 0;
    uint32_t reserveTokens = 16384;
    uint32_t keepRecentTokens = 20000;
    std::atomic<bool> autoCompaction{false};
    bool lengthCompactionDone GUARDED_BY(owner) = false;
    bool reasoningNudgeSent GUARDED_BY(owner) = false;
    std::atomic<bool> compactedSinceUsage{false};

    // The current request.
    AssistantStreamState stream GUARDED_BY(owner);

    std::atomic<QueueMode> steeringMode{QueueMode::All};
    std::atomic<QueueMode> followUpMode{QueueMode::All};
    // The interactive mode's: steering texts still queued when a prompt pass ends are taken as
    // prompts of their own before the follow-ups. Otherwise they would wait, undelivered, for a
    // run that may never take them (the user typed them while the last answer streamed).
    std::atomic<bool> steeringBecomesPrompts{false};

    // The order of these locks among the interface's is written in views/app.h. Outside the
    // interactive mode: progressMutex, then the standard-output lock. No agent lock is held while
    // calling out, except that a progress report writes its line and pushes its event (which, in
    // the interactive mode, the callback posts to the loop's inbox) under progressMutex.
    Mutex progressMutex; // guards progressSlots
    std::array<ToolProgressSlot, kToolProgressSlots> progressSlots GUARDED_BY(progressMutex);
    Mutex toolChangesMutex; // guards toolChanges; taken alone
    // Changes of the registry asked for by other threads, made at the owner's next passage of
    // the tool gate, in the order they came.
    std::vector<std::function<void(ToolRegistry& registry)>>
        toolChanges GUARDED_BY(toolChangesMutex);
    Mutex queueMutex; // guards steeringQueue and followUpQueue
    std::deque<std::string> steeringQueue GUARDED_BY(queueMutex);
    std::deque<std::string> followUpQueue GUARDED_BY(queueMutex);
    mutable Mutex selectionMutex; // guards selection
    ModelSelection selection GUARDED_BY(selectionMutex);
    // Guards cumulativeUsage, contextEstimate, latestUsage and messageCount.
    mutable Mutex statusMutex;
    Usage cumulativeUsage GUARDED_BY(statusMutex);
    uint64_t contextEstimate GUARDED_BY(statusMutex) = 0;
    std::optional<Usage> latestUsage GUARDED_BY(statusMutex);
    uint64_t messageCount GUARDED_BY(statusMutex) = 0;
};

// ---- Operations -------------------------------------------------------------------------------

// Queue a copy of the text at the end of the steering / follow-up queue. Callable from any thread.
void enqueueSteering(Agent& agent, std::string_view text);
void enqueueFollowUp(Agent& agent, std::string_view text);

// ---- The tool gate ------------------------------------------------------------------------------
// Any thread: `change` is made to the registry at the owner's next passage of the gate.
void changeTools(Agent& agent, std::function<void(ToolRegistry& registry)> change);
// The gate: toolSync, then the changes asked for, in order. Its owner calls it where nothing
// reads the registry: a run before each model request (after joining the tool calls of the
// answer before), the modes between runs (the RPC loop before each command, the interactive
// loop at idle). Without a registry the changes are dropped.
void applyToolChanges(Agent& agent) REQUIRES(agent.owner);

// Model, provider and thinking level. Setters may run on any thread at any time; the run reads
// the selection once per request.
void setAgentModel(Agent& agent, const Model* model, std::shared_ptr<Provider> provider);
void setAgentThinkingLevel(Agent& agent, ThinkingLevel level);
ModelSelection agentSelection(const Agent& agent);

// Status-line figures, safe from any thread.
AgentStatus agentStatus(const Agent& agent);
// Recomputes the context estimate and the latest answer's usage that the status line shows, so
// that no other thread reads the conversation; called by the run thread after the conversation
// was replaced (a compaction).
void refreshContextEstimate(Agent& agent) REQUIRES(agent.owner);

// Replaces the whole conversation (a session adopted or rebuilt) and recomputes the context
// estimate. Run thread only, between runs.
void replaceAgentMessages(Agent& agent, std::vector<Message> messages) REQUIRES(agent.owner);
// Adds one answer's usage to the accumulated totals the status line shows; safe from any thread.
void addAgentUsage(Agent& agent, const Usage& usage);

// The default of appendMessageEntry: stamps a zero timestamp with the wall clock and appends a
// copy of the message to agent.messages. The session module's append calls it after writing.
Result<void> appendMessageInMemory(Agent& agent, Message& message) REQUIRES(agent.owner);

// Goes through services.appendMessageEntry when set, else appendMessageInMemory.
Result<void> appendMessageEntry(Agent& agent, Message& message) REQUIRES(agent.owner);

// The context estimate: the last usable assistant usage plus ceil(chars / 4) of every later
// message (an image counts 4800 characters).
uint64_t estimateContextTokens(const std::vector<Message>& messages);
// ceil(chars / 4) of one message (an image counts 4800 characters). Compaction's cut point and
// the branch summaries' budget use it too.
uint64_t estimateMessageTokens(const Message& message);

// Writes bytes to the agent's output (standard output unless a test replaced it) under the
// process-wide standard-output lock. The first write that fails is recorded in outputFailure and
// requests the abort; from then on nothing is written and every write fails with that errno.
WriteOutcome writeAgentOutput(Agent& agent, std::string_view bytes);

} // namespace vesk
