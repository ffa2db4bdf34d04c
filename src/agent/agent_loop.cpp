#include "agent/agent_loop.h"

#include <algorithm>
#include <new>

#include "agent/json_events.h"
#include "agent/model_stream.h"
#include "agent/recovery.h"
#include "agent/request_assembly.h"
#include "agent/stream_sink.h"
#include "agent/tool_execution.h"
#include "base/text.h"
#include "models/model.h"
#include "models/provider.h"
#include "platform/io.h"

namespace vesk {

std::vector<std::string> dequeueQueuedMessage(Agent& agent) {
    std::vector<std::string> taken;
    MutexLock lock(agent.queueMutex);
    if (agent.followUpQueue.empty())
        return taken;
    if (agent.followUpMode.load() == QueueMode::All) {
        for (auto& text : agent.followUpQueue)
            taken.push_back(std::move(text));
        agent.followUpQueue.clear();
    } else {
        taken.push_back(std::move(agent.followUpQueue.front()));
        agent.followUpQueue.pop_front();
    }
    return taken;
}

namespace {

// Several follow-ups taken at once are one prompt.
std::string joinFollowUps(const std::vector<std::string>& texts) {
    std::string prompt;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            prompt.append("\n\n");
        prompt.append(texts[i]);
    }
    return prompt;
}

} // namespace

std::optional<std::string> takeQueuedPrompt(Agent& agent) {
    {
        MutexLock lock(agent.queueMutex);
        if (!agent.steeringQueue.empty()) {
            std::string first = std::move(agent.steeringQueue.front());
            agent.steeringQueue.pop_front();
            return first;
        }
    }
    std::vector<std::string> followUps = dequeueQueuedMessage(agent);
    if (followUps.empty())
        return std::nullopt;
    return joinFollowUps(followUps);
}

namespace {

constexpr std::string_view kNudgeText =
    "Continue. Your previous response contained only reasoning — now perform the work (call the "
    "tools / write the files).";

constexpr std::string_view kDeclinedText = "The model declined to answer";

// After the service's reason for blocking a prompt: the user's message is kept, as every failed
// prompt's is, so the user learns that it goes with the next prompt too.
constexpr std::string_view kBlockedPromptAdvice =
    ". Rephrase it: the blocked message stays in the conversation and is sent again with the next "
    "prompt, which the service may block for it too.";

// Hands the stream of one request to the agent's sink.
class AgentStreamListener final : public StreamListener {
public:
    explicit AgentStreamListener(Agent& agent) : agent_(agent) {}
    // The provider calls back on the run's thread, the agent's owner.
    void onStreamEvent(const StreamEvent& event) override {
        agent_.owner.assertHeld();
        handleAssistantStreamEvent(agent_, event);
    }
    void onNotice(std::string_view text) override { sendNotice(agent_, text); }
    void onDiagnostic(std::string_view text) override { sendDiagnostic(agent_, text); }
    // A repeated attempt starts the answer anew: nothing of the failed attempt may stay in it.
    void onStreamReset() override {
        agent_.owner.assertHeld();
        const Model* model = agent_.stream.model;
        agent_.stream.reset();
        agent_.stream.model = model;
        sendAttemptStart(agent_);
    }
    bool isAbortRequested() const override { return vesk::isAbortRequested(agent_); }
    void onRequestBody(std::string_view body) override { agent_.bodyLog.write(body); }

private:
    Agent& agent_;
};

// How a turn ended: run another turn, end the prompt pass (take follow-ups), or end the run.
enum class TurnEnd { NextTurn, PassOver, RunOver };

struct TurnOutcome {
    TurnEnd end = TurnEnd::NextTurn;
    Result<void> result = {};
    std::optional<std::string> errorDetail = {}; // of a failure that ends the run
};

TurnOutcome endRun(Result<void> result) {
    return {TurnEnd::RunOver, std::move(result)};
}
// The run fails with what the user is shown of it (none when empty).
TurnOutcome failRun(Error error, std::string_view detail) {
    TurnOutcome outcome = endRun(fail(error));
    if (!detail.empty())
        outcome.errorDetail = std::string(utf8Prefix(detail, kErrorDetailLimit));
    return outcome;
}
TurnOutcome nextTurn() {
    return {TurnEnd::NextTurn, {}};
}

void pushTextEvent(Agent& agent, AgentUiEventKind kind, const std::string& text) {
    if (text.empty())
        return;
    AgentUiEvent event;
    event.kind = kind;
    event.text = text;
    pushAgentEvent(agent, std::move(event));
}

void showPartialAnswer(Agent& agent) REQUIRES(agent.owner) {
    if (!agent.uiEvents.load())
        return;
    pushTextEvent(agent, AgentUiEventKind::Thinking, agent.stream.thinking);
    pushTextEvent(agent, AgentUiEventKind::AssistantText, agent.stream.text);
}

void addToCumulativeUsage(Agent& agent, const Usage& u) {
    MutexLock lock(agent.statusMutex);
    addUsage(agent.cumulativeUsage, u);
}

bool callIdTaken(const std::vector<Message>& messages, const Message& answer, std::string_view id) {
    auto holds = [id](const Message& m) {
        return std::any_of(m.content.begin(), m.content.end(), [id](const ContentBlock& b) {
            const auto* call = std::get_if<ToolCall>(&b);
            return call && call->id == id;
        });
    };
    return holds(answer) || std::any_of(messages.begin(), messages.end(), holds);
}

// A call that streamed without an id (the generative dialect gives none) gets one as it is
// recorded, so that its result pairs with it in whichever dialect the session goes on: nine
// letters and digits, the one form every service takes, unique in the conversation.
std::string newToolCallId(Agent& agent, const Message& answer) REQUIRES(agent.owner) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kLength = 9;
    for (;;) {
        std::string id;
        while (id.size() < kLength) {
            uint8_t bytes[16];
            agent.io.randomBytes(bytes);
            for (uint8_t b : bytes)
                // Below 4 * 62, so that no character comes up more often than another.
                if (b < 4 * kAlphabet.size() && id.size() < kLength)
                    id.push_back(kAlphabet[b % kAlphabet.size()]);
        }
        if (!callIdTaken(agent.messages, answer, id))
            return id;
    }
}

// The answer's blocks in recorded order: the reasoning blocks, text, then the tool calls in
// stream order. A signed block is kept even without text: the service wants it back.
void appendStreamedContent(Agent& agent, Message& message) REQUIRES(agent.owner) {
    for (const auto& block : agent.stream.thinkingBlocks) {
        if (block.redacted)
            message.content.emplace_back(RedactedThinkingBlock{block.text});
        else if (!block.text.empty() || block.signature)
            message.content.emplace_back(ThinkingBlock{block.text, block.signature});
    }
    if (!agent.stream.text.empty() || agent.stream.textSignature)
        message.content.emplace_back(TextBlock{agent.stream.text, agent.stream.textSignature});
    for (const auto& call : agent.stream.toolCalls)
        message.content.emplace_back(
            ToolCall{call.id.empty() ? newToolCallId(agent, message) : call.id, call.name,
                     call.arguments, call.thoughtSignature});
    if (!agent.stream.reasoningDetails.empty())
        message.reasoningDetails = agent.stream.reasoningDetails.json();
}

bool hasToolCall(const Message& m) {
    for (const auto& block : m.content)
        if (std::holds_alternative<ToolCall>(block))
            return true;
    return false;
}

// An answer that holds nothing but signatures (or redacted reasoning) is as empty as one that
// holds nothing at all: there is nothing to show or to act on.
bool isEmptyAnswer(const Message& m) {
    for (const auto& block : m.content) {
        if (const auto* text = std::get_if<TextBlock>(&block); text && !text->text.empty())
            return false;
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block);
            thinking && !thinking->thinking.empty())
            return false;
        if (std::holds_alternative<ToolCall>(block))
            return false;
    }
    return true;
}

bool onlyThinking(const Message& m) {
    for (const auto& block : m.content)
        if (!std::holds_alternative<ThinkingBlock>(block) && !hasNothingToShow(block))
            return false;
    return !m.content.empty();
}

Result<void> recordUserText(Agent& agent, std::string_view text, int64_t timestamp)
    REQUIRES(agent.owner) {
    Message message = makeUserTextMessage(text);
    message.timestamp = timestamp;
    return appendMessageEntry(agent, message);
}

DetailedResult<> compact(Agent& agent, std::string_view reason) REQUIRES(agent.owner) {
    if (!agent.services.runCompaction)
        return {};
    DetailedResult<> result = agent.services.runCompaction(agent, reason);
    refreshContextEstimate(agent);
    return result;
}

// The partial answer of an interrupted request is kept, and its calls answered as aborted.
void handleAbort(Agent& agent) REQUIRES(agent.owner) {
    Message message;
    message.role = MessageRole::Assistant;
    message.timestamp = agent.io.nowMs();
    message.stopReason = "aborted";
    if (agent.stream.usage) {
        message.usage = agent.stream.usage;
        addToCumulativeUsage(agent, *agent.stream.usage);
    }
    showPartialAnswer(agent);
    appendStreamedContent(agent, message);
    if (agent.endingBySignal.load())
        std::erase_if(message.content,
                      [](const ContentBlock& b) { return std::holds_alternative<ToolCall>(b); });
    if (!message.content.empty()) {
        if (appendMessageEntry(agent, message))
            recordAbortedToolCalls(agent, message.content);
    }
    sendNotice(agent, "\n[interrupted]\n");
}

// A request ended with a failure: repair and retry, or end the run.
TurnOutcome handleRequestError(Agent& agent, const ErrorDetail& failure,
                               bool& overflowCompactionDone) REQUIRES(agent.owner) {
    const Error error = failure.error;
    const std::string& detail = failure.detail;
    if (error == Error::Aborted) {
        handleAbort(agent);
        return endRun({});
    }
    // A prompt the service blocked is blocked again however it is sent: neither compacted (its
    // reason may read like an overflow) nor asked again.
    const bool blocked = error == Error::PromptBlocked;
    const std::string_view checked = failure.checkedText();
    if (!blocked && !overflowCompactionDone && !checked.empty() && isContextOverflowText(checked)) {
        sendNotice(agent, "\n[auto-compact: context overflow — compacting and retrying]\n");
        (void)compact(agent, "overflow");
        overflowCompactionDone = true;
        return nextTurn();
    }
    const bool quota = agent.services.isQuotaError && agent.services.isQuotaError(checked);
    if (isRetryableError(error) && !isFinalHttpStatus(failure.httpStatus) &&
        agent.retryCounter < agent.retryLimit && !quota) {
        const uint64_t n = ++agent.retryCounter;
        sendNotice(agent, connectionLostNotice(error, detail, n, agent.retryLimit));
        if (waitUnlessAborted(agent, kConnectionRetryUnits * retryWaitUnitMs(agent.io)
                                         << std::min<uint64_t>(n - 1, 20)))
            return endRun(fail(Error::Aborted));
        return nextTurn();
    }

    showPartialAnswer(agent);
    std::string transport = "transport error: " + std::string(errorName(error));
    if (agent.verbose)
        printVerboseTransportError(errorName(error));
    const std::string& shown = detail.empty() ? transport : detail;
    // The advice survives a reason as long as the limit.
    const std::string_view advice = blocked ? kBlockedPromptAdvice : std::string_view();
    return failRun(error, std::string(utf8Prefix(shown, kErrorDetailLimit - advice.size())) +
                              std::string(advice));
}

// Compacts first when the conversation and the reserve no longer fit the model's window.
DetailedResult<> compactNearTheWindow(Agent& agent, const Model& model) REQUIRES(agent.owner) {
    refreshContextEstimate(agent);
    const uint64_t estimate = agentStatus(agent).contextEstimate;
    if (!agent.autoCompaction.load() || estimate + agent.reserveTokens <= model.contextWindow)
        return {};
    sendNotice(agent, "\n[auto-compact: context ~" + std::to_string(estimate) + " tokens]\n");
    return compact(agent, "threshold");
}

// The queued steering messages to deliver now: all, or the first in one-at-a-time mode.
std::vector<std::string> takeSteering(Agent& agent) {
    std::vector<std::string> steering;
    {
        MutexLock lock(agent.queueMutex);
        steering.assign(std::make_move_iterator(agent.steeringQueue.begin()),
                        std::make_move_iterator(agent.steeringQueue.end()));
        agent.steeringQueue.clear();
    }
    if (steering.size() >= 2 && agent.steeringMode.load() == QueueMode::OneAtATime) {
        MutexLock lock(agent.queueMutex);
        agent.steeringQueue.insert(agent.steeringQueue.begin(),
                                   std::make_move_iterator(steering.begin() + 1),
                                   std::make_move_iterator(steering.end()));
        steering.resize(1);
    }
    return steering;
}

// Each steering text becomes a user message of its own, shown as the view shows a prompt.
Result<void> recordSteering(Agent& agent, const std::vector<std::string>& steering)
    REQUIRES(agent.owner) {
    for (const auto& text : steering) {
        if (auto recorded = recordUserText(agent, text, agent.io.nowMs()); !recorded)
            return recorded;
        AgentUiEvent event;
        event.kind = AgentUiEventKind::UserMessage;
        event.text = text;
        pushAgentEvent(agent, std::move(event));
    }
    return {};
}

// One model request for the conversation as it stands, streamed into fresh partial buffers.
DetailedResult<> streamAnswer(Agent& agent, const ModelSelection& selection) REQUIRES(agent.owner) {
    const Model& model = *selection.model;
    AssembledRequest request;
    assembleRequest(request, agent.systemPrompt, agent.messages, agent.tools, model.images,
                    agent.blockImages, &model);
    ModelRequest modelRequest;
    modelRequest.model = &model;
    modelRequest.messages = request.messages;
    modelRequest.toolsJson = request.toolsJson;
    modelRequest.thinkingLevel = selection.thinkingLevel;
    modelRequest.timeouts = &agent.httpTimeouts;

    agent.stream.reset();
    agent.stream.model = &model;
    sendAttemptStart(agent);
    formatMessageStart(agent, MessageRole::Assistant);

    AgentStreamListener listener(agent);
    if (!agent.services.streamer)
        return failWith(Error::Unexpected);
    return agent.services.streamer(selection.provider.get(), modelRequest, listener);
}

// The assistant message of the streamed answer; its usage counts towards the run's.
Message takeStreamedAnswer(Agent& agent, const Model& model) REQUIRES(agent.owner) {
    Message answer;
    answer.role = MessageRole::Assistant;
    answer.timestamp = agent.io.nowMs();
    answer.provider = model.provider;
    answer.model = model.id;
    answer.api = std::string(apiKindWord(apiKindFromText(model.api)));
    if (agent.stream.usage) {
        answer.usage = agent.stream.usage;
        addToCumulativeUsage(agent, *agent.stream.usage);
        agent.compactedSinceUsage = false;
    }
    if (agent.uiEvents.load()) {
        pushTextEvent(agent, AgentUiEventKind::Thinking, agent.stream.thinking);
        pushTextEvent(agent, AgentUiEventKind::AssistantText, agent.stream.text);
    }
    appendStreamedContent(agent, answer);
    return answer;
}

// An answer without content is asked for again, after a growing wait, up to the retry limit.
TurnOutcome retryEmptyAnswer(Agent& agent) REQUIRES(agent.owner) {
    if (agent.retryCounter >= agent.retryLimit)
        return endRun(fail(Error::EmptyResponse));
    const uint64_t n = ++agent.retryCounter;
    sendNotice(agent, emptyResponseNotice(n, agent.retryLimit));
    if (waitUnlessAborted(agent, kEmptyAnswerRetryUnits * retryWaitUnitMs(agent.io)
                                     << std::min<uint64_t>(n - 1, 20)))
        return endRun({});
    return nextTurn();
}

// An answer cut off by the output limit before the model's own cap compacts the conversation,
// once per prompt, and is asked for again: local servers report a full context as such a stop.
// When the service named the output limit itself, the count proves nothing and the answer is
// kept. True when it compacted.
bool compactAfterLengthCut(Agent& agent, const Model& model) REQUIRES(agent.owner) {
    if (agent.stream.stop != StreamStopCode::Length || agent.stream.stopAtNamedOutputLimit ||
        agent.lengthCompactionDone)
        return false;
    const uint64_t out = agent.stream.usage ? agent.stream.usage->output : 0;
    if (out >= model.maxTokens)
        return false;
    agent.lengthCompactionDone = true;
    sendNotice(agent, "\n[length-truncated response — compacting and retrying]\n");
    (void)compact(agent, "length");
    return true;
}

// An answer is in the conversation: the run has answered with text when it holds some.
void noteRecordedAnswer(RunOutcome& run, const Message& answer) {
    for (const auto& block : answer.content)
        if (std::holds_alternative<TextBlock>(block) && !hasNothingToShow(block))
            run.answeredText = true;
}

// A refusal ends the run at once, as an error of its own: asking again would be declined again.
// The answer is kept with its stop reason, without the calls it may have begun, which never run.
TurnOutcome recordRefusal(Agent& agent, Message& answer, RunOutcome& run) REQUIRES(agent.owner) {
    std::erase_if(answer.content,
                  [](const ContentBlock& b) { return std::holds_alternative<ToolCall>(b); });
    answer.stopReason = "refusal";
    if (auto recorded = appendMessageEntry(agent, answer); !recorded)
        return endRun(recorded);
    noteRecordedAnswer(run, answer);
    formatAssistantMessageEnd(agent, answer);
    std::string detail(kDeclinedText);
    if (!agent.stream.stopDetail.empty())
        detail += ": " + agent.stream.stopDetail;
    return failRun(Error::ModelDeclined, detail);
}

// An answer the output limit cut is a length stop whatever it holds: its tool calls are cut
// too (a call's arguments may end in mid-value), and a call kept without its result would be
// refused by every service, so none is kept or run; the prompt pass ends with the answer as it
// is.
TurnOutcome recordLengthStop(Agent& agent, Message& answer, RunOutcome& run) REQUIRES(agent.owner) {
    const size_t before = answer.content.size();
    std::erase_if(answer.content,
                  [](const ContentBlock& b) { return std::holds_alternative<ToolCall>(b); });
    const bool droppedCalls = answer.content.size() != before;
    answer.stopReason = "length";
    if (auto recorded = appendMessageEntry(agent, answer); !recorded)
        return endRun(recorded);
    noteRecordedAnswer(run, answer);
    formatAssistantMessageEnd(agent, answer);
    sendNotice(agent, droppedCalls
                          ? "\n[answer cut by the output limit — its tool calls were not run]\n"
                          : "\n[answer cut by the output limit]\n");
    return {TurnEnd::PassOver, {}};
}

// Records the answer, then: one nudge after an answer of reasoning only, the end of the prompt
// pass after an answer without tool calls, or the tool calls (answered as aborted when the user
// interrupted as the answer ended).
TurnOutcome recordAnswer(Agent& agent, Message& answer, bool abortedAfterAnswer, RunOutcome& run)
    REQUIRES(agent.owner) {
    const bool calls = hasToolCall(answer);
    answer.stopReason = calls ? "toolUse" : "stop";
    if (auto recorded = appendMessageEntry(agent, answer); !recorded)
        return endRun(recorded);
    noteRecordedAnswer(run, answer);
    formatAssistantMessageEnd(agent, answer);

    if (!calls) {
        if (onlyThinking(answer) && !agent.reasoningNudgeSent) {
            agent.reasoningNudgeSent = true;
            sendNotice(agent, "\n[round produced reasoning only — continuing]\n");
            if (auto recorded = recordUserText(agent, kNudgeText, 0); !recorded)
                return endRun(recorded);
            return nextTurn();
        }
        return {TurnEnd::PassOver, {}};
    }

    if (abortedAfterAnswer) {
        recordAbortedToolCalls(agent, answer.content);
        return endRun({});
    }
    if (auto ran = runToolCalls(agent, answer); !ran)
        return endRun(ran);
    if (isAbortRequested(agent))
        return endRun({});
    return nextTurn();
}

// One model request and what follows from its answer. `deliverSteering` false: the steering
// this request carries was delivered as its prompt pass began.
TurnOutcome runTurn(Agent& agent, bool& overflowCompactionDone, bool deliverSteering,
                    RunOutcome& run) REQUIRES(agent.owner) {
    // A model switch made while the run goes on applies from this request; the selection holds
    // the provider alive until the request has returned.
    const ModelSelection selection = agentSelection(agent);
    if (!selection.model || selection.model->id.empty())
        return endRun(fail(Error::NoModelSelected));
    const Model& model = *selection.model;

    if (auto compacted = compactNearTheWindow(agent, model); !compacted)
        return failRun(compacted.error().error, compacted.error().detail);
    if (deliverSteering)
        if (auto delivered = recordSteering(agent, takeSteering(agent)); !delivered)
            return endRun(delivered);

    // What changed in the tools meanwhile (an MCP server that connected) is offered from this
    // request on: the calls of the answer before have all ended.
    applyToolChanges(agent);
    if (auto streamed = streamAnswer(agent, selection); !streamed)
        return handleRequestError(agent, streamed.error(), overflowCompactionDone);

    Message answer = takeStreamedAnswer(agent, model);
    const bool abortedAfterAnswer = isAbortRequested(agent);
    if (agent.stream.stop == StreamStopCode::Refusal)
        return recordRefusal(agent, answer, run);
    if (isEmptyAnswer(answer))
        return retryEmptyAnswer(agent);
    agent.retryCounter = 0;
    if (compactAfterLengthCut(agent, model))
        return nextTurn();
    if (agent.stream.stop == StreamStopCode::Length)
        return recordLengthStop(agent, answer, run);
    return recordAnswer(agent, answer, abortedAfterAnswer, run);
}

// A prompt pass begins with its prompt (the run's own, recorded here with its pictures, or
// follow-ups), or with steering texts the previous pass left, already recorded (no prompt). The
// result of the run; its detail and answer go into `run` as they come.
Result<void> runPasses(Agent& agent, RunRequest& request, RunOutcome& run) REQUIRES(agent.owner) {
    std::optional<std::string> prompt = std::move(request.prompt);
    // The pictures belong to the prompt they were attached to: the first pass's message alone.
    std::vector<ImageAttachment> images = std::move(request.images);
    for (;;) {
        agent.retryCounter = 0;
        agent.lengthCompactionDone = false;
        agent.reasoningNudgeSent = false;

        if (prompt) {
            Message user = makeUserTextMessage(*prompt);
            for (auto& image : images)
                user.content.emplace_back(
                    ImageBlock{std::move(image.data), std::move(image.mimeType)});
            images.clear();
            if (auto recorded = appendMessageEntry(agent, user); !recorded)
                return recorded;
        }

        bool overflowCompactionDone = false;
        bool deliverSteering = prompt.has_value();
        TurnOutcome outcome;
        do {
            outcome = runTurn(agent, overflowCompactionDone, deliverSteering, run);
            deliverSteering = true;
        } while (outcome.end == TurnEnd::NextTurn);
        if (outcome.end == TurnEnd::RunOver) {
            run.errorDetail = std::move(outcome.errorDetail);
            return outcome.result;
        }
        // Interrupted as its last answer ended: the run stops here, and nothing queued is
        // recorded as a prompt that no request would carry.
        if (isAbortRequested(agent))
            return {};

        if (agent.steeringBecomesPrompts.load()) {
            const std::vector<std::string> steering = takeSteering(agent);
            if (!steering.empty()) {
                if (auto recorded = recordSteering(agent, steering); !recorded)
                    return recorded;
                prompt.reset();
                continue;
            }
        }

        std::vector<std::string> next = dequeueQueuedMessage(agent);
        if (next.empty())
            return {};
        prompt = joinFollowUps(next);
        // A follow-up becomes a prompt of its own: the view shows it as it shows a steering text.
        AgentUiEvent event;
        event.kind = AgentUiEventKind::UserMessage;
        event.text = *prompt;
        pushAgentEvent(agent, std::move(event));
    }
}

// Every prompt pass of the run, and what the run ended with.
RunOutcome runPrompts(Agent& agent, RunRequest request) REQUIRES(agent.owner) {
    RunOutcome run;
    try {
        run.result = runPasses(agent, request, run);
    } catch (const std::bad_alloc&) {
        run.result = fail(Error::OutOfMemory);
        run.errorDetail.reset();
    }
    return run;
}

} // namespace

RunOutcome runAgentLoop(Agent& agent, RunRequest request) {
    std::lock_guard running(agent.runMutex);
    {
        const ModelSelection selection = agentSelection(agent);
        if (!selection.model || selection.model->id.empty())
            return RunOutcome{fail(Error::NoModelSelected)};
    }
    formatAgentStart(agent);
    formatTurnStart(agent, agent.runCounter);
    ++agent.runCounter;

    // The abort flag is left as the caller found it: an abort that came before the run could
    // start was meant for it, and the run ends before it records or sends anything.
    RunOutcome outcome;
    if (!isAbortRequested(agent))
        outcome = runPrompts(agent, std::move(request));
    agent.stream.reset();

    formatTurnEnd(agent);
    formatAgentEnd(agent);
    // Read once: the flag may be set from another thread at any time, and a caller that
    // answers the run must go by what agent_settled said.
    outcome.aborted = isAbortRequested(agent);
    if (agent.runSettling)
        agent.runSettling();
    formatAgentSettled(agent, outcome.aborted);
    return outcome;
}

} // namespace vesk
