#include "views/agent_event_apply.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "agent/agent.h"
#include "render/markdown.h"
#include "render/plain_text.h"
#include "render/styled_text.h"
#include "views/app.h"
#include "views/inline_image.h"
#include "views/screen.h"
#include "views/scroll_state.h"
#include "views/status_line.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"

namespace vesk {

namespace {

std::string_view trimBytes(std::string_view text, std::string_view bytes) {
    const size_t a = text.find_first_not_of(bytes);
    if (a == std::string_view::npos)
        return {};
    return text.substr(a, text.find_last_not_of(bytes) - a + 1);
}

// Appends an entry and records it in its index list.
uint64_t appendIndexedEntry(TranscriptModel& transcript, std::string text, TranscriptItem item) {
    const TranscriptItemKind kind = item.kind;
    const uint64_t index = appendTranscriptLine(transcript, std::move(text), std::move(item));
    if (kind == TranscriptItemKind::thinking)
        transcript.thinkingEntries.push_back(index);
    else if (kind == TranscriptItemKind::user)
        transcript.userEntries.push_back(index);
    return index;
}

// The first running tool item of that id, by index.
std::optional<uint64_t> runningItem(const TranscriptModel& transcript, std::string_view id) {
    for (uint64_t i = 0; i < transcript.toolItems.size(); ++i)
        if (transcript.toolItems[i].running && transcript.toolItems[i].id == id)
            return i;
    return std::nullopt;
}

void applyToolStart(App& app, AgentUiEvent& e) REQUIRES(app.loopThread) {
    ToolItem item;
    item.id = std::move(e.id);
    item.name = std::move(e.name);
    item.arguments = std::move(e.arguments);
    item.startMs = app.nowMs();
    dropToolCallPreview(app.streamed.toolCallPreview);
    app.transcript.toolItems.push_back(std::move(item));
    renderToolItem(app, app.transcript.toolItems.size() - 1);
}

void applyToolResult(App& app, AgentUiEvent& e) REQUIRES(app.loopThread) {
    std::string text = stripUnsupportedGlyphs(e.text);
    ImageSize size;
    if (e.imageData)
        size = readImageSize(*e.imageData, e.imageMimeType.value_or(""));
    const std::optional<uint64_t> index = runningItem(app.transcript, e.id);
    if (!index)
        return;
    ToolItem& item = app.transcript.toolItems[*index];
    item.result = std::move(text);
    item.isError = e.isError;
    item.durationMs = e.durationMs;
    item.running = false;
    if (e.imageData) {
        item.imageBase64 = std::move(*e.imageData);
        item.imageMime = e.imageMimeType ? std::move(*e.imageMimeType) : "image/unknown";
        item.imageWidth = size.width;
        item.imageHeight = size.height;
        item.imageSizeKnown = size.known;
        if (!item.imageId)
            item.imageId = ++app.transcript.nextImageId;
        renderInlineImage(app, item);
    }
    renderToolItem(app, *index);
}

// Events carry only the arguments that arrived since the call's last event: the preview reads
// them as they come. An event that does not continue the text the preview holds (another call, a
// lost event) starts it anew when it starts at byte 0 and is passed over otherwise.
void applyToolArgs(App& app, AgentUiEvent& e) REQUIRES(app.loopThread) {
    if (const std::optional<uint64_t> index = runningItem(app.transcript, e.id)) {
        if (e.offset == 0) {
            app.transcript.toolItems[*index].arguments = std::move(e.arguments);
            renderToolItem(app, *index);
        }
        return;
    }
    ToolCallPreview& p = app.streamed.toolCallPreview;
    const bool continues = p.present && p.id == e.id && p.arguments.text().size() == e.offset;
    if (continues) {
        p.arguments.append(e.arguments);
    } else if (e.offset == 0) {
        p.present = true;
        p.id = std::move(e.id);
        p.arguments.assign(e.arguments);
    } else {
        return;
    }
    p.name = std::move(e.name);
    ++p.version;
    wantFrame(app);
}

void applyToolOutput(App& app, AgentUiEvent& e) REQUIRES(app.loopThread) {
    if (const std::optional<uint64_t> index = runningItem(app.transcript, e.id)) {
        app.transcript.toolItems[*index].partialOutput = std::move(e.text);
        app.transcript.toolItems[*index].partialOutputLinesBefore = e.lineFeedsBefore;
        renderToolItem(app, *index);
    }
}

void applyNote(TranscriptModel& transcript, const AgentUiEvent& e) {
    // Notes carry outside text (provider error bodies, MCP messages): their own escape
    // sequences never reach the terminal.
    std::string text = "\x1b[90m" + sanitizeTerminalText(e.text) + "\x1b[0m";
    appendIndexedEntry(transcript, std::move(text), TranscriptItem{});
}

// A thinking or answer event replaces the streamed text applied before it: the deltas and the
// events come in one order, so that text is exactly what the event holds.
void applyEvent(App& app, AgentUiEvent& e) REQUIRES(app.loopThread) {
    switch (e.kind) {
    case AgentUiEventKind::Thinking:
        clearPendingThinking(app.streamed);
        addThinkingItem(app, e.text);
        break;
    case AgentUiEventKind::AssistantText:
        clearPendingText(app.streamed);
        postMarkdownNotice(app, e.text);
        break;
    case AgentUiEventKind::ToolStart:
        applyToolStart(app, e);
        break;
    case AgentUiEventKind::ToolResult:
        applyToolResult(app, e);
        break;
    case AgentUiEventKind::Note:
        applyNote(app.transcript, e);
        break;
    case AgentUiEventKind::CompactionNotice: {
        CompactionNotice notice;
        notice.tokensBefore = e.tokensBefore;
        if (e.usage) {
            notice.usage = *e.usage;
            notice.usagePresent = true;
        }
        addCompactionNoticeItem(app, notice);
        break;
    }
    case AgentUiEventKind::ToolArgs:
        applyToolArgs(app, e);
        break;
    case AgentUiEventKind::ToolOutput:
        applyToolOutput(app, e);
        break;
    case AgentUiEventKind::UserMessage: {
        addUserMessageItem(app, e.text);
        scrollToBottom(app.navigation.scroll, app.nowMs());
        break;
    }
    }
}

// The content's end: the closing tag searched from the '>' on.
size_t findClosingTag(std::string_view text, size_t from) {
    constexpr std::string_view tag = "\n</skill>";
    const std::string_view rest = text.substr(from);
    const auto it = std::search(rest.begin(), rest.end(),
                                std::boyer_moore_horspool_searcher(tag.begin(), tag.end()));
    return it == rest.end() ? std::string_view::npos : from + (it - rest.begin());
}

} // namespace

void dropToolCallPreview(ToolCallPreview& p) {
    if (p.present) {
        p.present = false;
        p.id.clear();
        p.name.clear();
        p.arguments.clear();
        ++p.version;
    }
    p.renderedLines.clear();
    p.renderedVersion = 0;
    p.renderedWidth = 0;
    p.rendered = false;
}

void postMarkdownNotice(App& app, std::string_view text) {
    const std::string_view trimmed = trimBytes(text, " \n");
    if (trimmed.empty())
        return;
    std::string stripped = stripUnsupportedGlyphs(trimmed);
    std::string rendered;
    renderMarkdownMessage(stripped, app.terminal.width, rendered, app.renderOptions());
    if (rendered.empty())
        return;
    appendIndexedEntry(
        app.transcript, std::move(rendered),
        TranscriptItem::withSource(TranscriptItemKind::assistant, std::move(stripped)));
}

void addThinkingItem(App& app, std::string_view text) {
    const std::string_view trimmed = trimBytes(text, " \n");
    if (trimmed.empty())
        return;
    std::string stripped = stripUnsupportedGlyphs(trimmed);
    std::string rendered;
    renderThinkingBlock(app.terminal, app.palette(), stripped, rendered);
    if (rendered.empty())
        return;
    appendIndexedEntry(
        app.transcript, std::move(rendered),
        TranscriptItem::withSource(TranscriptItemKind::thinking, std::move(stripped)));
}

void addUserMessageItem(App& app, std::string_view text) {
    std::string stripped = stripUnsupportedGlyphs(text);
    std::string rendered;
    renderUserMarkdown(app.terminal, app.palette(), stripped, rendered);
    appendIndexedEntry(app.transcript, std::move(rendered),
                       TranscriptItem::withSource(TranscriptItemKind::user, std::move(stripped)));
}

void addCompactionNoticeItem(App& app, const CompactionNotice& notice) {
    std::string rendered;
    renderCompactionNotice(app.palette(), notice, rendered);
    if (rendered.empty())
        return;
    TranscriptItem item;
    item.kind = TranscriptItemKind::compaction;
    item.compaction = notice;
    appendIndexedEntry(app.transcript, std::move(rendered), std::move(item));
}

namespace {

// A user message that begins with a skill block: the block, and the text after it.
struct SkillMessage {
    CustomMessage message;
    std::string_view rest;
};

std::optional<SkillMessage> parseSkillMessage(std::string_view text) {
    constexpr std::string_view open = "<skill name=\"";
    constexpr std::string_view location = " location=\"";
    if (text.size() <= 12 || !text.starts_with(open))
        return std::nullopt;
    const size_t nameEnd = text.find('"', open.size());
    if (nameEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view afterName = text.substr(nameEnd + 1);
    if (afterName.size() <= 10 || !afterName.starts_with(location))
        return std::nullopt;
    const size_t locationStart = nameEnd + 1 + location.size();
    const size_t locationEnd = text.find('"', locationStart);
    if (locationEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view afterLocation = text.substr(locationEnd + 1);
    if (afterLocation.size() <= 8 || !afterLocation.starts_with(">\n"))
        return std::nullopt;
    const size_t gt = locationEnd + 1;
    const size_t close = findClosingTag(text, gt);
    // The content starts after ">\n"; a closing tag that overlaps that line feed leaves no
    // content line at all and the text stays a plain message.
    if (close == std::string_view::npos || close < gt + 2)
        return std::nullopt;
    const std::string_view content = text.substr(gt + 2, close - (gt + 2));
    const std::string_view after = text.substr(close + 9);
    SkillMessage skill;
    if (!after.empty()) {
        if (after.size() < 2 || !after.starts_with("\n\n"))
            return std::nullopt;
        skill.rest = trimBytes(after.substr(2), " \t\n");
    }
    skill.message.name = text.substr(open.size(), nameEnd - open.size());
    skill.message.location = text.substr(locationStart, locationEnd - locationStart);
    skill.message.content = content;
    return skill;
}

} // namespace

void addUserMessageOrSkill(App& app, std::string_view text) {
    std::optional<SkillMessage> skill = parseSkillMessage(text);
    if (!skill) {
        addUserMessageItem(app, text);
        return;
    }
    app.transcript.customMessages.push_back(std::move(skill->message));
    const uint64_t index = app.transcript.customMessages.size() - 1;
    renderCustomMessageItem(app.transcript, app.terminal, app.view, index);
    if (!skill->rest.empty())
        addUserMessageItem(app, skill->rest);
}

namespace {

// A running tool's output event carries the whole output so far, so one followed in the same
// batch by another output or by the result of the same call shows nothing the later one does not
// replace. Skipping those keeps a burst of output from re-rendering the tool view once per event.
std::vector<bool> supersededOutputs(const std::vector<AgentUiEvent>& batch) {
    std::vector<bool> skip(batch.size(), false);
    std::unordered_set<std::string_view> later; // calls with a later output or result
    for (size_t i = batch.size(); i-- > 0;) {
        const AgentUiEvent& e = batch[i];
        if (e.kind == AgentUiEventKind::ToolOutput) {
            skip[i] = !later.insert(e.id).second;
        } else if (e.kind == AgentUiEventKind::ToolResult) {
            later.insert(e.id);
        } else if (e.kind == AgentUiEventKind::ToolStart) {
            later.erase(e.id);
        }
    }
    return skip;
}

} // namespace

bool applyAgentEvents(App& app, std::vector<AgentUiEvent>& batch) {
    if (batch.empty())
        return false;
    const std::vector<bool> skip = supersededOutputs(batch);
    for (size_t i = 0; i < batch.size(); ++i)
        if (!skip[i])
            applyEvent(app, batch[i]);
    batch.clear();
    std::optional<FooterSnapshot> snapshot;
    if (app.agent)
        snapshot = buildFooterSnapshot(*app.agent);
    if (snapshot)
        app.status.footer = *snapshot;
    return true;
}

void applyAgentEventBatch(App& app, std::vector<AgentUiEvent> batch) {
    if (applyAgentEvents(app, batch))
        wantFrame(app);
}

} // namespace vesk
