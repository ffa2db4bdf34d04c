// The RPC mode: another program drives the agent with one JSON command per line on standard input
// and reads one JSON line per response and per agent event on standard output.
//
// Two threads. The reader thread reads standard input in blocks, cuts it into lines, parses each
// and queues the command; it answers malformed lines itself, and it handles the commands that act
// on the running prompt the moment they arrive (abort, steer, follow_up and clear_queue), so a
// client can stop or steer the prompt that is running and the commands that change the queues
// keep the order they were sent in. The calling thread handles every other command one at a time
// in arrival order; a prompt holds up the commands behind it until its response is written. Every
// line either thread writes, the agent's event lines included, goes whole with its line feed
// through the agent's output under the process-wide standard-output lock, so no two lines ever
// interleave.
//
// A get_state answer describes the state after the commands sent before it and none sent after.
// When nothing but prompts waits in the queue and the loop is idle or in a run (a prompt, a
// compaction, a shell command), the reader answers it on arrival with the state as it is then
// (isStreaming and isCompacting tell which run goes on; a prompt queued counts as streaming).
// Otherwise it waits its turn, and the queue commands that arrive while it waits queue behind
// it, keeping their order, instead of acting at once.
//
// A prompt that arrives while MCP servers still connect waits for them (waitForTools) before its
// run, so that it is offered the tools the user configured: meanwhile it counts as streaming,
// the commands above are answered on arrival, and an abort ends it as an aborted run, without a
// request.
//
// An abort ends everything sent before it that can be stopped: the prompt running, and prompts
// and compactions still waiting in the queue (a waiting prompt settles as aborted without
// running). It never reaches a command sent after it: the abort flag is cleared before such a
// command starts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "modes/rpc_command.h"
#include "modes/rpc_line_splitter.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "tools/shell_runner.h"

namespace vesk {

struct Agent;
struct Model;
class SessionStore;

struct RpcState {
    RpcState(Agent& agent, std::unique_ptr<SessionStore>& session)
        : agent(agent), session(session) {}
    RpcState(const RpcState&) = delete;
    RpcState& operator=(const RpcState&) = delete;

    // Every command acts on this agent. Its output (standard output unless replaced) carries
    // every line of the mode; the caller switches its JSON event lines on.
    Agent& agent;
    // The owner of the agent's current session (empty: none). Session commands replace it.
    std::unique_ptr<SessionStore>& session;
    // The model registry: set_model, cycle_model and get_available_models search it, and the
    // agent's model points into it after a switch, so it must outlive the mode.
    std::span<const Model> models;
    // Where new and cloned sessions go.
    std::string sessionsRoot;
    std::string cwd;

    int inputFd = 0; // standard input
    size_t lineCap = kRpcLineCap;
    // The bash command's shell and time limit, and where a long output is kept whole.
    ShellSpec shell = {"bash", {"-c"}};
    double bashTimeoutSeconds = 30;
    std::shared_ptr<ScratchFolder> scratchFolder = std::make_shared<ScratchFolder>();
    // A prompt's wait, before its run, for the tools still coming (the MCP servers that
    // connect): returns once they have come, or when `stop` answers true (an abort). None: a
    // prompt never waits. The run registers what came at its tool gate.
    std::function<void(const std::function<bool()>& stop)> waitForTools;

    // ---- Filled while the mode runs --------------------------------------------------------
    // Guards queue, inputEnded, lastSequence, abortSequence, activity, heldCommands and the abort
    // flag's changes by the mode; taken alone, never while a line is written or a command runs.
    Mutex queueMutex;
    CondVar queueChanged;
    std::deque<RpcCommand> queue GUARDED_BY(queueMutex);
    bool inputEnded GUARDED_BY(queueMutex) = false;
    uint64_t lastSequence GUARDED_BY(queueMutex) = 0;
    // What the loop is handling.
    enum class Activity { Idle, Prompt, Compaction, Shell, Other };
    Activity activity GUARDED_BY(queueMutex) = Activity::Idle;
    // The get_state and queue commands in the queue or in the loop's hands: while there are any,
    // a queue command that arrives queues behind them instead of acting at once.
    size_t heldCommands GUARDED_BY(queueMutex) = 0;
    // The arrival number of the latest abort (0: none yet): commands numbered below it are the
    // ones it stops.
    uint64_t abortSequence GUARDED_BY(queueMutex) = 0;
    // Reads the input. Last, so that it is joined before what it uses goes away.
    StackThread reader;
};

// Writes the session header line when the agent has a session, runs the reader thread and the
// command loop until standard input has ended and every queued command has been handled, then
// joins the reader and returns 0. Every failure is answered on the wire, but one: a line that
// cannot be written (the agent's outputFailure). The client has gone then; everything it sent is
// aborted as an abort command would, no further command runs, and the errno of that write is
// returned at once, without waiting for the reader, which may be blocked on an input still open:
// the caller ends the program (or, in a test, closes the input, and the state joins the reader).
[[nodiscard]] int runRpcMode(RpcState& state);

// Entry of the reader thread: reads state.inputFd to its end, then marks the input ended.
void rpcStdinThread(RpcState& state);
// One line from the reader: parsed and queued (or handled at once, see above), or answered with
// the parse error.
void parseRpcCommand(RpcState& state, std::string_view line);
// Runs the handler of one command on the calling thread.
void dispatchRpcCommand(RpcState& state, const RpcCommand& command);
// What the loop is handling as a get_state reports it: a prompt queued before the loop has taken
// it counts as the prompt it is about to run.
RpcState::Activity reportedActivity(const RpcState& state) REQUIRES(state.queueMutex);
// The loop's prompt or compaction is over, and its last line goes out next: from now on a
// get_state hears that nothing streams or compacts. A client may ask the moment that line
// arrives, before the loop has come back from the handler.
void endRpcActivity(RpcState& state);

// One whole line, its line feed included, through the agent's output under the standard-output
// lock. A line that cannot be written aborts everything received so far and ends the mode (see
// runRpcMode), from whichever thread wrote it.
void writeRpcLine(RpcState& state, std::string_view line);
void sendRpcOk(RpcState& state, const RpcCommand& command);
void sendRpcData(RpcState& state, const RpcCommand& command, std::string_view data);
void sendRpcError(RpcState& state, const RpcCommand& command, std::string_view message);

} // namespace vesk
