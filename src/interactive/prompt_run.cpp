#include "interactive/prompt_run.h"

#include <memory>
#include <optional>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/key_commands.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/shell_command.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/editor_pictures.h"
#include "interactive/git_branch.h"
#include "interactive/interactive_loop.h"
#include "interactive/message_queues.h"
#include "mcp/mcp_startup.h"
#include "models/provider.h"
#include "session/session_entries.h"
#include "session/session_store.h"
#include "views/agent_event_apply.h"
#include "views/screen.h"
#include "views/transcript_layout.h"
#include "widgets/editor/editor_keys.h"

namespace vesk {

namespace {

constexpr size_t kSessionDetailLimit = 2048;

// Streamed text that no event turned into an item: thinking first, then the answer.
void settleStreamedLeftovers(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    StreamedState& streamed = ia.app.streamed;
    if (!streamed.pendingThinking.empty()) {
        addThinkingItem(ia.app, streamed.pendingThinking);
        clearPendingThinking(streamed);
    }
    if (!streamed.pendingText.empty()) {
        postMarkdownNotice(ia.app, streamed.pendingText);
        clearPendingText(streamed);
    }
}

void storeRunError(InteractiveApp& ia, Error error, std::string_view detail) {
    if (error == Error::NoModelSelected || !ia.session)
        return;
    appendErrorEntry(*ia.session, sessionErrorText(detail, error));
}

bool transcriptAtBottom(const ScrollState& scroll) {
    return scroll.following || scroll.offset >= scrollBottom(scroll);
}

} // namespace

std::string sessionErrorText(std::string_view detail, Error error) {
    const std::string_view trimmed = trimBytes(detail, " \t\r\n");
    if (trimmed.empty() || trimmed.size() > kSessionDetailLimit)
        return formatErrorText(errorName(error));
    return formatErrorText(trimmed);
}

bool submitPrompt(InteractiveApp& ia) {
    std::string text = editorGetText(ia.app.editor);
    if (text.empty())
        return true;
    std::vector<ImageAttachment> pictures = takeEditorPictures(ia.app);
    editorClear(ia.app.editor);
    return submitText(ia, std::move(text), std::move(pictures));
}

bool submitText(InteractiveApp& ia, std::string text, std::vector<ImageAttachment> images) {
    addToPromptHistory(ia.app.editor, text);
    const bool blocked = inputBlockedByHooks(ia.app, text);
    // Only a prompt carries pictures.
    if (blocked || text.starts_with("!") || text.starts_with("/"))
        notePicturesDropped(ia, images);
    if (blocked || handleBangPrompt(ia, text))
        return true;
    if (text.starts_with("/"))
        return !runSlashCommand(ia, text);

    runPromptInteractive(ia, text, std::move(images));
    return true;
}

namespace {

// Who started a run decides how much of the settling it gets.
enum class RunOrigin : uint8_t { Editor, Command, AfterCompaction };

// What the settling of a run does beside what it does for every run (show its error, stop the
// busy animation, end an interruption with its note, carry on with what was queued).
struct SettleSteps {
    // Streamed text that no event turned into an item becomes items; the tool-call preview goes.
    bool leftovers;
    bool storeError; // the error goes into the session
    bool scroll;     // after an error, a transcript that was at its bottom stays there
    bool gitBranch;  // the branch is read again: the run may have changed it
};

// By RunOrigin. A prompt typed in the editor gets the whole settling; one a command started (a
// skill, a template, an unknown "/" word) and the first prompt queued behind a compaction get
// less, their streamed leftovers waiting for the next settling that takes them.
constexpr SettleSteps kSettleSteps[] = {
    {.leftovers = true, .storeError = true, .scroll = true, .gitBranch = true},
    {.leftovers = true, .storeError = false, .scroll = false, .gitBranch = false},
    {.leftovers = false, .storeError = false, .scroll = false, .gitBranch = false},
};

void showRunError(InteractiveApp& ia, const RunOutcome& outcome, const SettleSteps& steps)
    REQUIRES(ia.app.loopThread) {
    const Error error = outcome.result.error();
    const std::string_view detail =
        outcome.errorDetail ? std::string_view(*outcome.errorDetail) : std::string_view();
    showAgentError(ia, error, detail);
    if (steps.storeError)
        storeRunError(ia, error, detail);
    if (steps.scroll && transcriptAtBottom(ia.app.navigation.scroll))
        scrollToBottom(ia.app.navigation.scroll, ia.app.nowMs());
}

// The end of a run, on the loop's thread once its work is over and everything it posted before
// has been applied (its end comes after it in the inbox): the settling its origin asks for, then
// what the run left queued. It goes by what the run returned, never by what the agent holds.
// None: the work threw, which the loop has shown; the run settles as one that stopped.
void settleRun(InteractiveApp& ia, const std::optional<RunOutcome>& outcome, RunOrigin origin)
    REQUIRES(ia.app.loopThread) {
    requestRender(ia.app);
    const SettleSteps& steps = kSettleSteps[static_cast<size_t>(origin)];
    if (steps.leftovers)
        settleStreamedLeftovers(ia);
    if (outcome && !outcome->result)
        showRunError(ia, *outcome, steps);
    if (steps.leftovers)
        dropToolCallPreview(ia.app.streamed.toolCallPreview);
    stopBusyAnimation(ia);
    const bool givenBack =
        ia.run.toolWait && ia.run.toolWait->state.load() == ToolWait::State::GivenBack;
    ia.run.toolWait.reset();
    followMcpStartup(ia);
    if (steps.gitBranch)
        readGitBranch(ia.app.project, ia.app.status);
    // A stop asked for during the run ends with it, whoever started the run, also one asked for
    // after the run had looked for the last time: left set, it would cancel the next compaction.
    if (ia.app.agent)
        clearAbortRequest(*ia.app.agent);
    const bool aborted = outcome && outcome->aborted;
    // A prompt given back before it was sent stopped nothing the user has to be told of.
    if (aborted && !givenBack) {
        std::string note(ia.app.palette().fg(ThemeColor::Error));
        note.append("Operation aborted\x1b[0m");
        addNote(ia, std::move(note));
    }
    carryOnWithQueued(ia, !outcome || !outcome->result || aborted);
}

// Shows the prompt and starts the run; the loop settles it when its work is over. `images` go
// with the run's prompt only.
void startPromptRun(InteractiveApp& ia, std::string_view prompt, RunOrigin origin,
                    std::vector<ImageAttachment> images = {}) REQUIRES(ia.app.loopThread) {
    const uint64_t firstEntry = ia.app.transcript.texts.size();
    addUserMessageOrSkill(ia.app, prompt);
    scrollToBottom(ia.app.navigation.scroll, ia.app.nowMs());
    startBusyAnimation(ia);
    requestRender(ia.app);
    if (!ia.app.agent) {
        settleRun(ia, RunOutcome{fail(Error::NoModelSelected)}, origin);
        return;
    }
    // The prompt is offered the tools the user configured: it waits for the MCP servers still
    // connecting (a run without a model ends at once and waits for nothing).
    McpStartup* mcp = ia.services.mcp;
    std::shared_ptr<ToolWait> wait;
    if (mcp && mcp->connecting() && agentSelection(*ia.app.agent).model) {
        wait = std::make_shared<ToolWait>();
        // A prompt a command made is no text the user typed: the command is in the history.
        if (origin != RunOrigin::Command) {
            wait->prompt = std::string(prompt);
            wait->images.swap(images);
            wait->firstEntry = firstEntry;
            wait->entryCount = ia.app.transcript.texts.size() - firstEntry;
        }
    }
    ia.run.toolWait = wait;
    auto outcome = std::make_shared<std::optional<RunOutcome>>();
    startRun(
        ia,
        [&ia, outcome, mcp, wait,
         request = RunRequest{std::string(prompt), std::move(images)}]() mutable {
            // The agent is the run's worker's until its work ends; the loop joins it first.
            ThreadRoleScope owner(ia.app.agent->owner);
            if (wait) {
                // An interruption only sets a flag: the wait looks again in short slices. The
                // run registers what connected at its tool gate, before its request.
                (void)mcp->waitForConnects(
                    [&ia, &wait] { return isAbortRequested(*ia.app.agent) || !wait->waiting(); });
                const bool givenBack = !wait->end(ToolWait::State::Over) &&
                                       wait->state.load() == ToolWait::State::GivenBack;
                postMcpProgress(ia); // the status line says "Working" again
                // The prompt went back to the editor: nothing of it is sent or recorded.
                if (givenBack) {
                    outcome->emplace();
                    (*outcome)->aborted = true;
                    return;
                }
                if (!wait->images.empty())
                    request.images = std::move(wait->images);
            }
            *outcome = runAgentLoop(*ia.app.agent, std::move(request));
        },
        [&ia, outcome, origin]() {
            ia.app.assertLoopThread();
            settleRun(ia, *outcome, origin);
        });
    followMcpStartup(ia);
}

} // namespace

bool runWaitsForTools(const InteractiveApp& ia) {
    return ia.run.active && ia.run.toolWait && ia.run.toolWait->waiting();
}

bool sendWithoutWaiting(InteractiveApp& ia) {
    const std::shared_ptr<ToolWait>& wait = ia.run.toolWait;
    if (!ia.run.active || !wait)
        return false;
    const int64_t at = pressTimeMs(ia);
    if (!wait->end(ToolWait::State::Released)) {
        // A hurried double Escape must not send the prompt and stop it at once: the second
        // press is part of the first.
        if (wait->state.load() == ToolWait::State::Released && ia.escapeInterruptAtMs &&
            at - *ia.escapeInterruptAtMs < kEscapeAfterInterruptMs)
            return true;
        // The screen said that the prompt waits: the key was meant for that, though the wait
        // may have ended a moment before.
        if (ia.app.status.runWaiting.empty())
            return false;
    }
    // And once the run is over, as after an interrupt.
    ia.escapeInterruptAtMs = at;
    ia.app.status.runWaiting.clear();
    wantFrame(ia.app);
    followMcpStartup(ia);
    return true;
}

std::optional<std::string> giveBackWaitingPrompt(InteractiveApp& ia) {
    const std::shared_ptr<ToolWait>& wait = ia.run.toolWait;
    if (!ia.run.active || !wait || wait->prompt.empty() || !wait->end(ToolWait::State::GivenBack))
        return std::nullopt;
    // Never sent: it leaves the transcript, where it would read as a prompt the model was given.
    TranscriptModel& transcript = ia.app.transcript;
    for (uint64_t i = wait->entryCount; i-- > 0;)
        removeTranscriptEntry(transcript, wait->firstEntry + i);
    wait->entryCount = 0;
    attachEditorPictures(ia.app, std::move(wait->images));
    // The run is over for the user, who may go on at once: what is typed now is meant for the
    // prompt at rest, as after Escape (Enter there sends the prompt with its pictures, rather
    // than queue its text as steering for a run that sends nothing).
    ia.run.stopping = true;
    ia.app.status.runWaiting.clear();
    wantFrame(ia.app);
    followMcpStartup(ia);
    return wait->prompt;
}

void runPromptInteractive(InteractiveApp& ia, std::string_view prompt,
                          std::vector<ImageAttachment> images) {
    startPromptRun(ia, prompt, RunOrigin::Editor, std::move(images));
}

void runPromptFromCommand(InteractiveApp& ia, std::string_view prompt, bool followUp) {
    // The compaction owns the conversation: the prompt waits for it, as a typed one does.
    if (ia.app.compactionRunning) {
        queueMessageAfterCompaction(ia, prompt, followUp);
        return;
    }
    startPromptRun(ia, prompt, RunOrigin::Command);
}

void runQueuedAfterCompaction(InteractiveApp& ia, std::string_view prompt) {
    startPromptRun(ia, prompt, RunOrigin::AfterCompaction);
}

namespace {

void showNotice(InteractiveApp& ia, std::string_view notice) REQUIRES(ia.app.loopThread) {
    std::string note(ia.app.palette().fg(ThemeColor::Muted));
    note.append("\xc2\xb7 ").append(notice).append("\x1b[0m");
    addNote(ia, std::move(note));
    flashStatus(ia, notice);
}

void postText(InteractiveApp& ia, InboxItem::Kind kind, std::string_view text) {
    InboxItem item;
    item.kind = kind;
    item.text = text;
    ia.inbox.post(std::move(item));
}

} // namespace

void appUiCallback(InteractiveApp& ia, UiCallbackKind kind, std::string_view text,
                   AgentUiEvent* event) {
    switch (kind) {
    case UiCallbackKind::TextDelta:
        ia.inbox.postDelta(InboxItem::Kind::TextDelta, text);
        return;
    case UiCallbackKind::ThinkingDelta:
        ia.inbox.postDelta(InboxItem::Kind::ThinkingDelta, text);
        return;
    case UiCallbackKind::Notice:
        if (const std::string_view notice = trimBytes(text, "\r\n"); !notice.empty())
            postText(ia, InboxItem::Kind::Notice, notice);
        return;
    case UiCallbackKind::Diagnostic:
        postText(ia, InboxItem::Kind::Diagnostic, text);
        return;
    case UiCallbackKind::AttemptStart:
        postText(ia, InboxItem::Kind::AttemptStart, {});
        return;
    case UiCallbackKind::Event:
        if (event) {
            InboxItem item;
            item.kind = InboxItem::Kind::AgentEvent;
            item.event = std::move(*event);
            ia.inbox.post(std::move(item));
        }
        return;
    }
}

void applyInbox(InteractiveApp& ia) {
    std::vector<InboxItem> items = ia.inbox.take();
    if (items.empty())
        return;
    // Events that follow one another are applied as one batch: a burst of a tool's output
    // redraws its view once, and the footer takes the agent's figures once.
    std::vector<AgentUiEvent> events;
    StreamedState& streamed = ia.app.streamed;
    for (InboxItem& item : items) {
        if (item.kind == InboxItem::Kind::AgentEvent) {
            events.push_back(std::move(item.event));
            continue;
        }
        (void)applyAgentEvents(ia.app, events);
        switch (item.kind) {
        case InboxItem::Kind::TextDelta:
            streamed.pendingText.append(item.text);
            break;
        case InboxItem::Kind::ThinkingDelta:
            streamed.pendingThinking.append(item.text);
            break;
        case InboxItem::Kind::Notice:
            showNotice(ia, item.text);
            break;
        case InboxItem::Kind::Diagnostic:
            showDiagnostic(ia, item.text);
            break;
        case InboxItem::Kind::WriteFailure:
            showError(ia, item.text);
            break;
        case InboxItem::Kind::JobEnded:
            endJob(ia, *item.job);
            break;
        case InboxItem::Kind::McpProgress:
            followMcpStartup(ia);
            break;
        case InboxItem::Kind::AttemptStart:
            // A broken attempt's text is no part of the answer the retry streams, nor of the
            // one a final failure shows.
            clearPendingThinking(streamed);
            clearPendingText(streamed);
            dropToolCallPreview(streamed.toolCallPreview);
            break;
        case InboxItem::Kind::AgentEvent:
            break; // batched above
        }
    }
    (void)applyAgentEvents(ia.app, events);
    wantFrame(ia.app);
}

Result<void> switchModelByIndex(InteractiveApp& ia, uint64_t index) {
    if (!ia.settings.present || !ia.app.view.settings)
        return fail(Error::NoConfig);
    const std::vector<Model>& models = ia.app.view.settings->models;
    if (index >= models.size())
        return fail(Error::BadIndex);
    const Model& model = ia.modelSlots.emplace_back(models[index]);
    auto provider = createProvider(ia.app.io, model);
    if (!provider)
        return fail(provider.error());
    const ThinkingLevel level = model.savedThinkingLevel.value_or(model.thinkingLevel);
    if (ia.app.agent) {
        // The agent's selection shares the provider: a request in flight keeps the old one.
        setAgentModel(*ia.app.agent, &model, std::move(*provider));
        setAgentThinkingLevel(*ia.app.agent, level);
    }
    ia.currentModelName = model.name;
    if (ia.session)
        appendModelChangeEntry(*ia.session, model.provider, model.id);
    std::string note = "Switched to " + model.name;
    if (model.reasoning && level != ThinkingLevel::Off)
        note.append(" (thinking: ").append(thinkingLevelWord(level)).append(")");
    addGreyNote(ia, note);
    return {};
}

} // namespace vesk
