#include "views/tool_item.h"

#include "views/app.h"

namespace vesk {

std::optional<std::string> appendToolImage(const App& app, const std::string& text,
                                           const ToolItem& item) {
    if (!item.imageTransmit && !item.imageCaption)
        return std::nullopt;
    std::string out = text;
    if (!out.ends_with('\n'))
        out += '\n';
    if (item.imageTransmit) {
        // The command row, then empty rows reserving the rest of the image's height.
        out += *item.imageTransmit;
        out += '\n';
        if (item.imageRows >= 2)
            out.append(item.imageRows - 1, '\n');
        return out;
    }
    out.append("  ").append(app.palette().fg(ThemeColor::Muted));
    out.append(*item.imageCaption).append("\x1b[0m\n");
    return out;
}

std::string buildToolItemText(App& app, uint64_t i) {
    const ToolItem& item = app.toolItems[i];
    ToolViewInput input;
    input.name = item.name;
    input.arguments = item.arguments;
    input.result = item.result;
    input.partialOutput = item.running ? std::string_view(item.partialOutput) : std::string_view();
    input.partialOutputLinesBefore = item.running ? item.partialOutputLinesBefore : 0;
    input.durationMs = item.durationMs;
    input.startMs = item.startMs;
    input.isError = item.isError;
    input.running = item.running;
    ToolRenderContext context;
    context.width = app.terminalWidth;
    context.homeDir = app.homeDir;
    context.cwd = app.cwd;
    context.expanded = item.expandedOverride.value_or(app.toolsExpanded);
    context.hyperlinks = app.hyperlinksSupported;
    context.expandHint = "ctrl+o";
    context.nowMs = monotonicMsRounded(app.io.monotonicNs());
    context.nowValid = true;
    context.widths = app.widths;
    std::string text = renderToolView(input, context);
    if (auto withImage = appendToolImage(app, text, item))
        return std::move(*withImage);
    return text;
}

void renderToolItem(App& app, uint64_t i) {
    if (i >= app.toolItems.size())
        return;
    std::string text = buildToolItemText(app, i);
    ToolItem& item = app.toolItems[i];
    if (item.transcriptSlot && *item.transcriptSlot < app.transcriptTexts.size()) {
        setTranscriptText(app, *item.transcriptSlot, std::move(text));
        app.transcriptItems[*item.transcriptSlot] =
            TranscriptItem::referring(TranscriptItemKind::tool, i);
    } else {
        item.transcriptSlot = pushTranscriptEntry(
            app, std::move(text), TranscriptItem::referring(TranscriptItemKind::tool, i));
    }
}

} // namespace vesk
