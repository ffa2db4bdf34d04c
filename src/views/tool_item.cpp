/*
 * Turns one transcript tool item into the text of its transcript entry and keeps those entries
 * redrawn. buildToolItemText copies the item's state and the app's terminal, project and view
 * settings into a ToolViewInput and ToolRenderContext, renders the block with renderToolView, then
 * adds image rows or a caption through appendToolImage. renderToolItem stores that text in the
 * item's slot, or appends an entry and records its slot the first time. After the expansion state
 * changes, queueToolItemRedraws orders every item by distance from the window, and
 * redrawQueuedToolItems drains that queue from its end under a time budget, shifting the scroll
 * offset for entries above the window.
 */
#include "views/tool_item.h"

#include <algorithm>
#include <functional>

#include "views/app.h"
#include "views/transcript_layout.h"

namespace vesk {

std::optional<std::string> appendToolImage(const ThemePalette& palette, const std::string& text,
                                           const ToolItem& item) {
    // Neither an image nor a caption: no copy is made and the caller keeps its own text.
    if (!item.imageTransmit && !item.imageCaption)
        return std::nullopt;
    std::string out = text;
    // The image command or caption must start on a row of its own.
    if (!out.ends_with('\n'))
        out += '\n';
    // An image command wins over a caption; when both are set the caption is not shown.
    if (item.imageTransmit) {
        // The command row, then empty rows reserving the rest of the image's height.
        out += *item.imageTransmit;
        out += '\n';
        // With imageRows 4, three line feeds follow the command row's own; 0 or 1 adds none.
        if (item.imageRows >= 2)
            out.append(item.imageRows - 1, '\n');
        return out;
    }
    // The caption is indented two columns in the theme's Muted colour and ends with a reset.
    out.append("  ").append(palette.fg(ThemeColor::Muted));
    out.append(*item.imageCaption).append("\x1b[0m\n");
    return out;
}

std::string buildToolItemText(App& app, uint64_t i) {
    const ToolItem& item = app.transcript.toolItems[i];
    ToolViewInput input;
    input.name = item.name;
    input.arguments = item.arguments;
    input.result = item.result;
    // Only a running call passes its partial output and earlier-line count; a finished call's view
    // reads the result instead.
    input.partialOutput = item.running ? std::string_view(item.partialOutput) : std::string_view();
    input.partialOutputLinesBefore = item.running ? item.partialOutputLinesBefore : 0;
    input.durationMs = item.durationMs;
    input.startMs = item.startMs;
    input.isError = item.isError;
    input.running = item.running;
    ToolRenderContext context;
    context.width = app.terminal.width;
    context.homeDir = app.project.homeDir;
    context.cwd = app.project.cwd;
    // A per-item override, when set, beats the transcript-wide expansion state.
    context.expanded = item.expandedOverride.value_or(app.view.toolsExpanded);
    context.hyperlinks = app.terminal.hyperlinksSupported;
    context.expandHint = "ctrl+o";
    // The clock reading lets a running call's footer show its elapsed time.
    context.nowMs = monotonicMsRounded(app.io.monotonicNs());
    context.nowValid = true;
    context.widths = app.terminal.widths;
    context.fillMarks = true; // filled where the transcript's rows are drawn
    std::string text = renderToolView(input, context);
    // Moved out of the optional to avoid copying the whole block text.
    if (auto withImage = appendToolImage(app.palette(), text, item))
        return std::move(*withImage);
    return text;
}

void renderToolItem(App& app, uint64_t i) {
    // An out-of-range index is ignored.
    if (i >= app.transcript.toolItems.size())
        return;
    std::string text = buildToolItemText(app, i);
    ToolItem& item = app.transcript.toolItems[i];
    // The item's slot is reused only while it still indexes the transcript's texts; the entry
    // there is also pointed back at this tool item.
    if (item.transcriptSlot && *item.transcriptSlot < app.transcript.texts.size()) {
        setTranscriptText(app.transcript, *item.transcriptSlot, std::move(text));
        app.transcript.items[*item.transcriptSlot] =
            TranscriptItem::referring(TranscriptItemKind::tool, i);
    } else {
        // No usable slot yet: the entry is appended and its new index remembered for later
        // redraws.
        item.transcriptSlot =
            appendTranscriptLine(app.transcript, std::move(text),
                                 TranscriptItem::referring(TranscriptItemKind::tool, i));
    }
}

namespace {

uint64_t rowCount(std::string_view text) {
    // Rows are line feeds plus one: "a\nb" is 2 rows, "" is 1.
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The entry shown on the window's first row, from the current layout.
uint64_t firstEntryShown(App& app) REQUIRES(app.loopThread) {
    // The layout is brought up to date first so the entry at the window's top matches the current
    // texts.
    layoutTranscript(app);
    return entryAtWindowTop(app.render, app.navigation);
}

} // namespace

void queueToolItemRedraws(App& app) {
    const uint64_t first = firstEntryShown(app);
    // For example, first 100 and 30 visible rows give last 130: a slot at 95 is 5 away, one at 140
    // is 10 away, anything from 100 to 130 is 0.
    const uint64_t last = first + app.navigation.scroll.visible;
    const auto distance = [first, last](const ToolItem& item) -> uint64_t {
        // An item without a slot has distance 0, so it is drawn among the first.
        if (!item.transcriptSlot)
            return 0;
        const uint64_t e = *item.transcriptSlot;
        return e < first ? first - e : e > last ? e - last : 0;
    };
    std::vector<std::pair<uint64_t, uint64_t>> order; // distance, item
    order.reserve(app.transcript.toolItems.size());
    for (uint64_t i = 0; i < app.transcript.toolItems.size(); ++i)
        order.emplace_back(distance(app.transcript.toolItems[i]), i);
    // Farthest first: the queue is drawn from its end.
    std::sort(order.begin(), order.end(), std::greater<>());
    // Any earlier queue is replaced, not added to.
    app.render.staleToolItems.clear();
    app.render.staleToolItems.reserve(order.size());
    for (const auto& [d, i] : order)
        app.render.staleToolItems.push_back(i);
}

bool redrawQueuedToolItems(App& app, int64_t budgetNs) {
    if (app.render.staleToolItems.empty())
        return false;
    const int64_t start = app.io.monotonicNs();
    ScrollState& scroll = app.navigation.scroll;
    // While following, every slot is below UINT64_MAX, so each item with a text counts as above
    // the window; the layout pass is also skipped then.
    const uint64_t firstShown = scroll.following ? UINT64_MAX : firstEntryShown(app);
    while (!app.render.staleToolItems.empty()) {
        const uint64_t i = app.render.staleToolItems.back();
        app.render.staleToolItems.pop_back();
        if (i >= app.transcript.toolItems.size())
            continue;
        const std::optional<uint64_t> slot = app.transcript.toolItems[i].transcriptSlot;
        // The texts bound keeps rowCount from reading past the texts.
        const bool above = slot && *slot < firstShown && *slot < app.transcript.texts.size();
        const uint64_t before = above ? rowCount(app.transcript.texts[*slot]) : 0;
        renderToolItem(app, i);
        if (above) {
            const uint64_t after = rowCount(app.transcript.texts[*slot]);
            // The offset moves by the change in height: growing from 4 to 10 rows adds 6,
            // shrinking from 10 to 4 with offset 3 clamps it at 0.
            scroll.offset = after >= before
                                ? scroll.offset + (after - before)
                                : scroll.offset - std::min(scroll.offset, before - after);
        }
        // The budget is checked only after an item is drawn, so every call draws at least one
        // item.
        if (app.io.monotonicNs() - start >= budgetNs)
            break;
    }
    return !app.render.staleToolItems.empty();
}

} // namespace vesk
