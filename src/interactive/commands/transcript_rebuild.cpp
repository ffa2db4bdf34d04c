/*
 * Rebuilds the transcript from the session's current branch on the loop thread. The header comes
 * first; the branch entries are then parsed 512 at a time on 4 threads and drawn strictly in
 * branch order. Tool calls and their results are paired through RunningCalls, a per-id queue of
 * running tool item indices that starts from the running items already in the transcript.
 * Compaction entries become notices, or the cleared note for a clear, and non-clear ones are
 * counted into a closing note. Custom error entries are drawn in the error colour, and other entry
 * kinds add nothing.
 */
#include "interactive/commands/transcript_rebuild.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/message_json.h"
#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "interactive/commands/shell_command.h"
#include "render/plain_text.h"
#include "render/styled_text.h"
#include "session/message_line_reader.h"
#include "session/parallel_for.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "session/session_store.h"
#include "views/agent_event_apply.h"
#include "views/app.h"
#include "views/startup_header.h"
#include "views/tool_item.h"

namespace vesk {

namespace {

// Branch entries parsed together, and the threads that parse them.
constexpr size_t kParseSlice = 512;
constexpr size_t kParseThreads = 4;

// A size under 2 columns or 3 rows, or a missing callback, keeps the previous width and height.
void refreshTerminalSize(TerminalFacts& terminal,
                         const std::function<std::optional<TerminalSize>()>& consoleSize) {
    const std::optional<TerminalSize> size = consoleSize ? consoleSize() : std::nullopt;
    if (size && size->columns >= 2 && size->rows >= 3) {
        terminal.width = size->columns;
        terminal.height = size->rows;
    }
}

// With no header, nothing is appended and startupHeaderShown is left unchanged.
void appendHeader(App& app) REQUIRES(app.loopThread) {
    std::optional<std::string> header = renderStartupHeader(app, false);
    if (!header)
        return;
    app.transcript.startupHeaderSlot =
        appendTranscriptLine(app.transcript, std::move(*header), TranscriptItem{});
    app.transcript.startupHeaderShown = true;
}

// The text of a stored error (a custom entry of subtype "error"), or none.
std::optional<std::string> readStoredError(const SessionEntryRef& entry) {
    // A line not already checked as an object is validated against the nesting limit before
    // members are looked up; only subtype "error" yields its "text".
    if (!entry.checkedObject && !isValidJson(entry.line, kMaxMessageLineNesting))
        return std::nullopt;
    if (jsonStringValue(findJsonMember(entry.line, "subtype")) != "error")
        return std::nullopt;
    return jsonStringValue(findJsonMember(entry.line, "text"));
}

void showStoredError(TranscriptModel& transcript, const ThemePalette& palette,
                     std::string_view text) {
    // The text is sanitised for the terminal and wrapped in the error colour and a reset.
    std::string note(palette.fg(ThemeColor::Error));
    note += sanitizeTerminalText(text);
    note += "\x1b[0m";
    appendTranscriptLine(transcript, std::move(note), TranscriptItem{});
}

// The text blocks of a user message, a blank line apart.
std::string userMessageText(const Message& message) {
    std::string text;
    bool first = true;
    // Blocks "a" and "b" give "a\n\nb"; non-text blocks are skipped without adding a separator.
    for (const ContentBlock& block : message.content) {
        const auto* t = std::get_if<TextBlock>(&block);
        if (!t)
            continue;
        if (!first)
            text += "\n\n";
        text += t->text;
        first = false;
    }
    return text;
}

// The running tool items by call id, in index order, so that each result finds the first running
// call of its id without walking every item before it (a long session holds tens of thousands).
class RunningCalls {
public:
    explicit RunningCalls(const App& app) {
        for (uint64_t i = 0; i < app.transcript.toolItems.size(); ++i)
            if (app.transcript.toolItems[i].running)
                byId_[app.transcript.toolItems[i].id].push_back(i);
    }
    void add(const std::string& id, uint64_t index) { byId_[id].push_back(index); }
    // Takes the first item of that id that is still running.
    std::optional<uint64_t> take(const TranscriptModel& transcript, const std::string& id) {
        // Popped indices that are out of range, no longer running or now hold another id are
        // discarded, so each index is handed out once. Calls "c1" at items 3 and 7 give 3 to the
        // first result and 7 to the second.
        auto it = byId_.find(id);
        if (it == byId_.end())
            return std::nullopt;
        std::deque<uint64_t>& queue = it->second;
        while (!queue.empty()) {
            const uint64_t index = queue.front();
            queue.pop_front();
            if (index < transcript.toolItems.size() && transcript.toolItems[index].running &&
                transcript.toolItems[index].id == id)
                return index;
        }
        return std::nullopt;
    }

private:
    std::unordered_map<std::string, std::deque<uint64_t>> byId_;
};

void showToolCall(App& app, RunningCalls& running, const ToolCall& call) REQUIRES(app.loopThread) {
    ToolItem item;
    item.id = call.id;
    item.name = call.name;
    item.arguments = call.arguments;
    // Running until its result turns up on the branch; no start time, so an interrupted call
    // shows no elapsed time.
    app.transcript.toolItems.push_back(std::move(item));
    const uint64_t index = app.transcript.toolItems.size() - 1;
    running.add(call.id, index);
    renderToolItem(app, index);
}

void showToolResult(App& app, RunningCalls& running, const ToolResultBlock& result)
    REQUIRES(app.loopThread) {
    // A result with no running call of its id is dropped.
    std::string text = stripUnsupportedGlyphs(result.text);
    const std::optional<uint64_t> index = running.take(app.transcript, result.toolCallId);
    if (!index)
        return;
    ToolItem& item = app.transcript.toolItems[*index];
    item.result = std::move(text);
    item.isError = result.isError;
    item.durationMs = result.durationMs;
    item.running = false;
    renderToolItem(app, *index);
}

void showMessage(App& app, RunningCalls& running, const Message& message) REQUIRES(app.loopThread) {
    switch (message.role) {
    case MessageRole::System:
        return;
    // A user message without text blocks shows nothing.
    case MessageRole::User:
        if (const std::string text = userMessageText(message); !text.empty())
            addUserMessageOrSkill(app, text);
        return;
    case MessageRole::Assistant: {
        // Reasoning the service split where it signed it streamed as one item, and shows so.
        std::string reasoning;
        // Consecutive thinking blocks merge until a shown non-thinking block flushes them:
        // thinking "a", thinking "b", text "c" give one thinking item "ab", then markdown "c".
        // Blocks with nothing to show are skipped without flushing, so reasoning on both sides of
        // them merges too.
        auto showReasoning = [&]() REQUIRES(app.loopThread) {
            if (!reasoning.empty())
                addThinkingItem(app, reasoning);
            reasoning.clear();
        };
        for (const ContentBlock& block : message.content) {
            if (hasNothingToShow(block))
                continue;
            if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
                reasoning += thinking->thinking;
                continue;
            }
            showReasoning();
            if (const auto* text = std::get_if<TextBlock>(&block))
                postMarkdownNotice(app, text->text);
            else if (const auto* call = std::get_if<ToolCall>(&block))
                showToolCall(app, running, *call);
        }
        // Reasoning at the end of the message is flushed here.
        showReasoning();
        return;
    }
    case MessageRole::ToolResult:
        for (const ContentBlock& block : message.content)
            if (const auto* result = std::get_if<ToolResultBlock>(&block))
                showToolResult(app, running, *result);
        return;
    case MessageRole::BashExecution: {
        // Only the first text block is the output; with none, the output is empty, and a missing
        // command shows as "".
        std::string_view output;
        for (const ContentBlock& block : message.content) {
            if (const auto* text = std::get_if<TextBlock>(&block)) {
                output = text->text;
                break;
            }
        }
        renderBangResult(app.transcript, message.command.value_or(""), output, message.exitCode,
                         message.excludeFromContext);
        return;
    }
    }
}

// A count of 1 gives "Session compacted 1 time", and 3 gives "Session compacted 3 times", dimmed
// and ending in a newline.
std::string compactionCountNote(uint64_t count) {
    std::string note = "\x1b[2mSession compacted " + std::to_string(count) + " time";
    if (count != 1)
        note += 's';
    note += "\x1b[0m\n";
    return note;
}

} // namespace

std::optional<CompactionNotice> readCompaction(std::string_view line) {
    const nlohmann::ordered_json entry = parseJsonDocument(line);
    // A discarded or non-object document yields none; a missing "tokensBefore" keeps the notice's
    // default, and "usage" counts only when it is an object.
    if (entry.is_discarded() || !entry.is_object())
        return std::nullopt;
    CompactionNotice notice;
    if (auto it = entry.find("tokensBefore"); it != entry.end())
        notice.tokensBefore = readTokenCount(&*it);
    if (auto it = entry.find("usage"); it != entry.end() && it->is_object()) {
        notice.usage = parseUsageJson(*it);
        notice.usagePresent = true;
    }
    return notice;
}

void rebuildChatFromBranch(App& app) {
    // The size is read before anything is drawn, so every item is cut at the current width.
    refreshTerminalSize(app.terminal, app.consoleSize);
    appendHeader(app);
    // Without an agent or a session store, only the header was added.
    if (!app.agent)
        return;
    const SessionStore* store = agentSessionStore(*app.agent);
    if (!store)
        return;
    // The message lines are parsed a slice at a time on a few threads, then drawn in order: a
    // long session is mostly JSON to decode, and is never held parsed all at once. No other thread
    // appends to the session while this runs.
    uint64_t compactions = 0;
    // Seeded from the transcript as it stands after the header, so calls still running from
    // earlier items can take results found on the branch.
    RunningCalls running = [&app] {
        return RunningCalls(app);
    }();
    const BranchPath branch = store->collectBranch();
    std::vector<std::optional<Message>> parsed;
    // 1200 entries make slices of 512, 512 and 176.
    for (size_t sliceStart = 0; sliceStart < branch.size(); sliceStart += kParseSlice) {
        const size_t sliceSize = std::min(kParseSlice, branch.size() - sliceStart);
        // Reset for each slice, so entries that are not messages stay empty.
        parsed.assign(sliceSize, std::nullopt);
        // Each worker writes only parsed[i] of its own entry; the drawing loop reads parsed only
        // after this call.
        parallelFor(sliceSize, kParseThreads, [&](size_t i) {
            const SessionEntryRef& entry = *branch[sliceStart + i];
            if (entry.kind == SessionEntryKind::Message)
                parsed[i] = readMessageLine(entry.line, entry.checkedObject);
        });
        for (size_t i = 0; i < sliceSize; ++i) {
            const SessionEntryRef& entry = *branch[sliceStart + i];
            switch (entry.kind) {
            case SessionEntryKind::Message:
                // A message line that failed to parse draws nothing.
                if (parsed[i])
                    showMessage(app, running, *parsed[i]);
                break;
            case SessionEntryKind::Compaction:
                // A clear shows the grey note and is not counted as a compaction.
                if (isClearEntry(entry)) {
                    appendTranscriptLine(app.transcript, std::string(kConversationClearedNote),
                                         TranscriptItem{});
                    break;
                }
                // Counted even when its line does not parse; only the notice is skipped then.
                ++compactions;
                if (std::optional<CompactionNotice> notice = readCompaction(entry.line))
                    addCompactionNoticeItem(app, *notice);
                break;
            case SessionEntryKind::Custom:
                if (std::optional<std::string> error = readStoredError(entry))
                    showStoredError(app.transcript, app.palette(), *error);
                break;
            default:
                break;
            }
            // Each message is freed once drawn, so at most one slice is held parsed.
            parsed[i].reset();
        }
    }
    // The count note is added only when at least one non-clear compaction was seen.
    if (compactions > 0)
        appendTranscriptLine(app.transcript, compactionCountNote(compactions), TranscriptItem{});
}

} // namespace vesk
