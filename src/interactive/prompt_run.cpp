#include "interactive/prompt_run.h"

#include <memory>
#include <optional>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/shell_command.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/git_branch.h"
#include "interactive/interactive_loop.h"
#include "interactive/message_queues.h"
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

void storeRunError(InteractiveApp& ia, Error error) {
    if (error == Error::NoModelSelected || !ia.session)
        return;
    std::string detail;
    if (ia.app.agent) {
        ThreadRoleScope owner(ia.app.agent->owner); // the run has ended
        if (ia.app.agent->lastErrorDetail)
            detail = *ia.app.agent->lastErrorDetail;
    }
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
    editorClear(ia.app.editor);
    return submitText(ia, std::move(text));
}

bool submitText(InteractiveApp& ia, std::string text, std::vector<ImageAttachment> images) {
    addToPromptHistory(ia.app.editor, text);
    if (inputBlockedByHooks(ia.app, text))
        return true;
    if (handleBangPrompt(ia, text))
        return true;
    if (text.starts_with("/"))
        return !runSlashCommand(ia, text);

    runPromptInteractive(ia, text, std::move(images));
    return true;
}

namespace {

// Who started a run decides how it is settled.
enum class RunOrigin : uint8_t { Editor, Command, AfterCompaction };

// The settling its origin asks for.
void settleRunAs(InteractiveApp& ia, const Result<void>& result, RunOrigin origin)
    REQUIRES(ia.app.loopThread) {
    switch (origin) {
    case RunOrigin::Editor:
        settleStreamedLeftovers(ia);
        if (!result) {
            showAgentError(ia, result.error());
            storeRunError(ia, result.error());
            if (transcriptAtBottom(ia.app.navigation.scroll))
                scrollToBottom(ia.app.navigation.scroll, ia.app.nowMs());
        }
        dropToolCallPreview(ia.app.streamed.toolCallPreview);
        stopBusyAnimation(ia);
        readGitBranch(ia.app.project, ia.app.status);
        if (ia.app.agent && isAbortRequested(*ia.app.agent)) {
            clearAbortRequest(*ia.app.agent);
            std::string note(ia.app.palette().fg(ThemeColor::Error));
            note.append("Operation aborted\x1b[0m");
            addNote(ia, std::move(note));
        }
        return;
    case RunOrigin::Command:
        settleStreamedLeftovers(ia);
        if (!result)
            showAgentError(ia, result.error());
        dropToolCallPreview(ia.app.streamed.toolCallPreview);
        stopBusyAnimation(ia);
        return;
    case RunOrigin::AfterCompaction:
        if (!result)
            showAgentError(ia, result.error());
        stopBusyAnimation(ia);
        return;
    }
}

// The end of a run, on the loop's thread once its work is over and everything it posted before
// has been applied (its end comes after it in the inbox): the settling, then what the run left
// queued.
// None: the work threw, which the loop has shown; the run settles as one that stopped.
void settleRun(InteractiveApp& ia, const std::optional<Result<void>>& result, RunOrigin origin)
    REQUIRES(ia.app.loopThread) {
    requestRender(ia.app);
    // Read before the settling clears it.
    const bool stopped =
        !result || !*result || (ia.app.agent && isAbortRequested(*ia.app.agent));
    settleRunAs(ia, result ? *result : Result<void>{}, origin);
    carryOnWithQueued(ia, stopped);
}

// Shows the prompt and starts the run; the loop settles it when its work is over. `images` go
// with the run's prompt only.
void startPromptRun(InteractiveApp& ia, std::string_view prompt, RunOrigin origin,
                    std::vector<ImageAttachment> images = {}) REQUIRES(ia.app.loopThread) {
    addUserMessageOrSkill(ia.app, prompt);
    scrollToBottom(ia.app.navigation.scroll, ia.app.nowMs());
    startBusyAnimation(ia);
    requestRender(ia.app);
    if (!ia.app.agent) {
        settleRun(ia, fail(Error::NoModelSelected), origin);
        return;
    }
    auto result = std::make_shared<std::optional<Result<void>>>();
    startRun(
        ia,
        [&ia, result, text = std::string(prompt), images = std::move(images)] {
            // The agent is the run's worker's until its work ends; the loop joins it first.
            ThreadRoleScope owner(ia.app.agent->owner);
            ia.app.agent->imageAttachments = images;
            *result = runAgentLoop(*ia.app.agent, text);
            ia.app.agent->imageAttachments.clear();
        },
        [&ia, result, origin]() {
            ia.app.assertLoopThread();
            settleRun(ia, *result, origin);
        });
}

} // namespace

void runPromptInteractive(InteractiveApp& ia, std::string_view prompt,
                          std::vector<ImageAttachment> images) {
    startPromptRun(ia, prompt, RunOrigin::Editor, std::move(images));
}

void runPromptFromCommand(InteractiveApp& ia, std::string_view prompt) {
    // The compaction owns the conversation: the prompt waits for it, as a typed one does.
    if (ia.app.compactionRunning) {
        queueMessageAfterCompaction(ia, prompt, false);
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

std::pair<std::string_view, std::string_view> splitCommandWord(std::string_view text) {
    const std::string_view trimmed = trimBytes(text, " \t\r\n");
    const size_t space = trimmed.find(' ');
    if (space == std::string_view::npos)
        return {trimmed, {}};
    return {trimmed.substr(0, space), trimBytes(trimmed.substr(space + 1), " \t\r\n")};
}

bool runBusySlashCommand(InteractiveApp& ia, std::string_view text) {
    const auto [word, rest] = splitCommandWord(text);
    // The others read or replace what the running agent is changing (its messages, its session
    // entries, its system prompt), or, as a skill, a template or an unknown word, would start a
    // second run of the same agent.
    const CommandEntry* command = findCommand(word);
    const bool refuse = !command || !command->runsWhile(kWhileRunning);
    if (refuse) {
        addNote(ia, std::string(word) + ": press Esc to stop the current turn first");
        requestRender(ia.app);
        return false;
    }
    return runSlashCommand(ia, text);
}

} // namespace vesk
