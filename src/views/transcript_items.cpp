/*
 * Turns transcript entries into the styled text the transcript stores, and keeps that text
 * current. User messages become markdown padded with a full-width background, thinking blocks
 * become italic indented lines, compaction notices become one muted line, and custom messages
 * become a [skill] block, collapsed or expanded. rerenderChatItems renders every entry again from
 * its source and gives every changed entry the same new generation stamp. handleConsoleResize
 * calls it when the width changes, then resets the frame writer's state and erases the screen.
 * Updates to a single entry go through setTranscriptText or appendTranscriptLine.
 */
#include "views/transcript_items.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "render/styled_text.h"
#include "terminal/kitty_graphics.h"
#include "views/app.h"
#include "views/inline_image.h"
#include "views/tool_item.h"

namespace vesk {

// Two columns fewer than the terminal, and never below 1: width 0, 1 or 2 gives 1, and width 80
// gives 78.
uint64_t contentWidth(const TerminalFacts& terminal) {
    return std::max<uint64_t>(terminal.width, 3) - 2;
}

// Appends one row exactly terminal.width columns wide: a leading space, the text clipped at the
// width, space padding, then a full reset. A line feed separates it from earlier output.
void padLinesWithBackground(const TerminalFacts& terminal, std::string& out, std::string_view line,
                            std::string_view background) {
    const uint64_t width = terminal.width;
    std::string row(background);
    row += ' ';
    uint64_t used = 1;
    size_t i = 0;
    while (i < line.size()) {
        const uint8_t c = static_cast<uint8_t>(line[i]);
        // Escape sequences are copied whole and take no columns, even past the width, so styles
        // still open and close when the text is clipped.
        if (c == 0x1B) {
            const size_t n = styledEscapeLength(line, i);
            std::string_view seq = line.substr(i, n);
            row += seq;
            // A reset would end the background; it is put back at once.
            if (seq == "\x1b[m" || seq == "\x1b[0m")
                row += background;
            i += n;
            continue;
        }
        uint32_t w;
        size_t n;
        // ASCII control bytes take no columns and other ASCII bytes take one; a malformed
        // multibyte sequence counts as one column.
        if (c < 0x80) {
            n = 1;
            w = c > 0x1F ? 1 : 0;
        } else {
            const LenientChar ch = decodeLenient(line, i);
            n = ch.length;
            w = ch.cutShort ? 1 : measureCodepointWidth(ch.codepoint, terminal.widths);
        }
        used += w;
        // Characters past the width are dropped but still counted, so an overflowing line gets no
        // padding. A wide character that would cross the edge is dropped whole, and so is
        // everything after it.
        if (used <= width)
            row.append(line.substr(i, n));
        i += n;
    }
    if (used < width)
        row.append(width - used, ' ');
    row += "\x1b[0m";
    if (!out.empty())
        out += '\n';
    out += row;
}

void renderUserMarkdown(const TerminalFacts& terminal, const ThemePalette& palette,
                        std::string_view text, std::string& out) {
    MarkdownBlockState state;
    const std::vector<StyledLine> lines =
        renderMarkdownBlocks(text, contentWidth(terminal), palette.fg(ThemeColor::Text), state,
                             true, terminal.renderOptions());
    const std::string_view bg = palette.bg(ThemeColor::UserMessageBg);
    // Blank background rows above and below frame the message.
    padLinesWithBackground(terminal, out, "", bg);
    for (const StyledLine& line : lines)
        padLinesWithBackground(terminal, out, line, bg);
    padLinesWithBackground(terminal, out, "", bg);
}

std::vector<StyledLine> renderThinkingMarkdown(const TerminalFacts& terminal,
                                               const ThemePalette& palette, std::string_view text,
                                               MarkdownBlockState& state, bool trim) {
    std::string style(palette.fg(ThemeColor::ThinkingText));
    // The base style given to the renderer is the thinking colour with italic added.
    style += "\x1b[3m";
    std::vector<StyledLine> lines = renderMarkdownBlocks(text, contentWidth(terminal), style, state,
                                                         trim, terminal.renderOptions());
    for (StyledLine& line : lines)
        line = indentLine(line);
    return lines;
}

void renderThinkingBlock(const TerminalFacts& terminal, const ThemePalette& palette,
                         std::string_view text, std::string& out) {
    MarkdownBlockState state;
    const std::vector<StyledLine> lines =
        renderThinkingMarkdown(terminal, palette, text, state, true);
    // Lines are joined with line feeds and no trailing one; thinking text gets no background
    // padding.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
}

void renderCompactionNotice(const ThemePalette& palette, const CompactionNotice& notice,
                            std::string& out) {
    // Counts come from usage when it is present, else from the tokens before compaction, e.g.
    // "(1200 input, 300 output tokens).".
    std::string counts = notice.usagePresent
                             ? concat({"(", std::to_string(notice.usage.input), " input, ",
                                       std::to_string(notice.usage.output), " output tokens)."})
                             : concat({"(", std::to_string(notice.tokensBefore), " tokens)."});
    out.append(palette.fg(ThemeColor::BashMode)).append("● \x1b[0m Context compacted ");
    out.append(palette.fg(ThemeColor::Muted)).append(counts).append("\x1b[0m");
}

void renderCustomMessageBlock(const TerminalFacts& terminal, const ViewOptions& view,
                              const CustomMessage& message, std::string& out) {
    const ThemePalette& palette = view.theme.palette;
    // A per-message override wins over the view's tools-expanded setting.
    const bool expanded = message.expandedOverride.value_or(view.toolsExpanded);
    const std::string_view bg = palette.bg(ThemeColor::CustomMessageBg);
    const std::string name = sanitizeTerminalText(message.name);
    // Collapsed: one padded row with the name and a fixed ctrl+o hint.
    if (!expanded) {
        std::string line = "\x1b[1m[skill]\x1b[22m ";
        line.append(palette.fg(ThemeColor::Muted)).append(name);
        line += " (\x1b[2mctrl+o\x1b[0m to expand)";
        padLinesWithBackground(terminal, out, line, bg);
        return;
    }
    padLinesWithBackground(terminal, out, "\x1b[1m[skill]\x1b[22m", bg);
    MarkdownBlockState state;
    // The expanded form puts the sanitized name in bold markdown above the content.
    const std::string source = "**" + name + "**\n\n" + message.content;
    for (const StyledLine& line :
         renderMarkdownBlocks(source, contentWidth(terminal), palette.fg(ThemeColor::Muted), state,
                              true, terminal.renderOptions()))
        padLinesWithBackground(terminal, out, line, bg);
}

std::string collapsedThinkingText(const ThemePalette& palette) {
    std::string text = " ";
    text.append(palette.fg(ThemeColor::ThinkingText)).append("\x1b[3m· Thinking…\x1b[0m");
    return text;
}

void renderCustomMessageItem(TranscriptModel& transcript, const TerminalFacts& terminal,
                             const ViewOptions& view, uint64_t i) {
    if (i >= transcript.customMessages.size())
        return;
    std::string text;
    renderCustomMessageBlock(terminal, view, transcript.customMessages[i], text);
    if (text.empty())
        return;
    CustomMessage& message = transcript.customMessages[i];
    // A message whose slot is in range is rewritten in place and its item pointed back at it.
    // Otherwise a new line is appended and its slot remembered, so later calls update that same
    // line.
    if (message.transcriptSlot && *message.transcriptSlot < transcript.texts.size()) {
        setTranscriptText(transcript, *message.transcriptSlot, std::move(text));
        transcript.items[*message.transcriptSlot] =
            TranscriptItem::referring(TranscriptItemKind::custom, i);
    } else {
        message.transcriptSlot = appendTranscriptLine(
            transcript, std::move(text), TranscriptItem::referring(TranscriptItemKind::custom, i));
    }
}

void rerenderChatItems(App& app) {
    // Every entry is rendered again from its stored source at the current width. Notes keep their
    // text, and tool or custom entries with an index out of range are skipped.
    for (size_t e = 0; e < app.transcript.items.size(); ++e) {
        const TranscriptItem& item = app.transcript.items[e];
        std::string text;
        switch (item.kind) {
        case TranscriptItemKind::note:
            continue;
        case TranscriptItemKind::assistant:
            renderMarkdownMessage(item.source, app.terminal.width, text, app.renderOptions());
            break;
        case TranscriptItemKind::user:
            renderUserMarkdown(app.terminal, app.palette(), item.source, text);
            break;
        case TranscriptItemKind::thinking:
            renderThinkingBlock(app.terminal, app.palette(), item.source, text);
            break;
        case TranscriptItemKind::compaction:
            renderCompactionNotice(app.palette(), item.compaction, text);
            break;
        case TranscriptItemKind::tool:
            if (item.index >= app.transcript.toolItems.size())
                continue;
            // Tool entries refresh their inline image before their text is rebuilt.
            renderInlineImage(app, app.transcript.toolItems[item.index]);
            text = buildToolItemText(app, item.index);
            break;
        case TranscriptItemKind::custom:
            if (item.index >= app.transcript.customMessages.size())
                continue;
            renderCustomMessageBlock(app.terminal, app.view,
                                     app.transcript.customMessages[item.index], text);
            break;
        }
        // An empty result leaves the old text and its stamp untouched.
        if (!text.empty()) {
            // One transcript change for the whole pass; every entry rendered again carries it.
            app.transcript.texts[e] = std::move(text);
            // stamps may be shorter than texts, so it is grown before being written.
            app.transcript.stamps.resize(app.transcript.texts.size());
            app.transcript.stamps[e] = app.transcript.generation + 1;
        }
    }
    // The generation advances once per pass, even when nothing changed, to match the stamp given
    // above.
    ++app.transcript.generation;
}

void refreshThinkingItem(TranscriptModel& transcript, const TerminalFacts& terminal,
                         const ThemePalette& palette, uint64_t entry) {
    // Only thinking entries are refreshed; any other entry or index is ignored.
    if (entry >= transcript.items.size() ||
        transcript.items[entry].kind != TranscriptItemKind::thinking)
        return;
    std::string text;
    const auto& collapsed = transcript.collapsedThinking;
    // Entries listed in collapsedThinking get the one-line placeholder instead of their rendered
    // source.
    if (std::find(collapsed.begin(), collapsed.end(), entry) != collapsed.end())
        text = collapsedThinkingText(palette);
    else
        renderThinkingBlock(terminal, palette, transcript.items[entry].source, text);
    if (text.empty())
        return;
    setTranscriptText(transcript, entry, std::move(text));
}

void eraseScreen(App& app) {
    // A terminal without kitty graphics may show the command, or take it for a window title
    // (tmux does).
    if (app.terminal.graphicsSupported)
        writeTerminal(app, kDeleteAllPlacements);
    writeTerminal(app, "\x1b[2J");
}

bool handleConsoleResize(App& app) {
    // Without a size source, or when it gives no size, nothing changes and false is returned.
    if (!app.consoleSize)
        return false;
    const std::optional<TerminalSize> size = app.consoleSize();
    if (!size)
        return false;
    // Sizes under 2 columns or 3 rows are not applied, but they force a full redraw once a usable
    // size comes back.
    if (size->columns < 2 || size->rows < 3) {
        app.terminal.drawWholeAtNextSize = true;
        return false;
    }
    const bool unchanged = size->columns == app.terminal.width && size->rows == app.terminal.height;
    // The flag is cleared on every usable size; while it is pending, the redraw happens even if
    // the size is unchanged.
    if (!std::exchange(app.terminal.drawWholeAtNextSize, false) && unchanged)
        return false;
    const bool widthChanged = size->columns != app.terminal.width;
    app.terminal.width = size->columns;
    app.terminal.height = size->rows;
    // Only a width change renders the items again, since wrapping depends on width; a change of
    // height alone only redraws.
    if (widthChanged)
        rerenderChatItems(app);
    // The frame writer's state is reset and the screen erased, so the next frame is drawn onto a
    // blank screen; true tells the caller a resize was applied.
    app.render.frameWriter.state().forgetForResize();
    eraseScreen(app);
    if (app.updateSlashCompletions)
        app.updateSlashCompletions();
    return true;
}

} // namespace vesk
