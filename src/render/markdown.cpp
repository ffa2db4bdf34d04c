/*
 * Turns markdown text into styled terminal lines. The text is cleaned, split on line feeds, and a
 * BlockRenderer walks the lines once with a shared index: it classifies each line lazily, caching
 * the result, and hands it to a per-block method that moves the index past what it consumed. A
 * line opening display math is tried as math before its own kind, with the closer searches
 * remembered per closer. Blank separators are chosen from the kinds on either side of a boundary.
 * List nesting lives in the shared context, and every other block kind resets it.
 */
#include "render/markdown.h"

#include <algorithm>
#include <array>
#include <new>

#include "base/fixed_colours.h"
#include "base/text.h"
#include "render/code_highlight.h"
#include "render/control_bytes.h"
#include "render/latex.h"
#include "render/markdown_layout.h"
#include "render/markdown_table.h"

namespace vesk {
namespace {

constexpr std::string_view kGrey = fixed::kMutedFg;
constexpr std::string_view kReset = "\x1b[0m";
constexpr FixedText kFenceCloseText{fixed::kMutedFg, "```\x1b[0m"};
constexpr std::string_view kFenceClose = kFenceCloseText;
constexpr std::string_view kListMarkerColour = fixed::kAccentFg;
constexpr FixedText kQuoteTextText{fixed::kMutedFg, "\x1b[3m"};
constexpr std::string_view kQuoteText = kQuoteTextText;
constexpr FixedText kQuoteBarText{fixed::kMutedFg, "\u2502 \x1b[0m"};
constexpr std::string_view kQuoteBar = kQuoteBarText;
constexpr FixedText kHeading1Text{"\x1b[1m\x1b[4m", fixed::kWarningFg};
constexpr std::string_view kHeading1 = kHeading1Text;
constexpr FixedText kHeadingText{"\x1b[1m", fixed::kWarningFg};
constexpr std::string_view kHeading = kHeadingText;
// Deepest list nesting tracked; an item indented further than this reuses the last level (see
// listItem).
constexpr size_t kMaxListLevels = 8;

// Count of leading spaces; find_first_not_of gives npos for an empty or all-space line, so the min
// returns the line's size.
size_t indentOf(std::string_view line) {
    return std::min(line.find_first_not_of(' '), line.size());
}

// The text made safe and regular: TAB becomes three spaces; CR, every other C0 control but LF,
// DEL and the C1 controls (U+0080..U+009F) are dropped. Nothing from outside can then form an
// escape sequence in the output.
std::string normalise(std::string_view text) {
    // Bytes that may need more than copying: controls, TAB, DEL and the lead byte of a C1 control.
    static constexpr std::array<bool, 256> kMayChange = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c)
            t[c] = true;
        // 0xC2 is flagged because it leads the two-byte C1 controls; a flagged byte that turns out
        // not to be a control is kept by the scan below.
        t[0x7F] = t[0xC2] = true;
        return t;
    }();
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        // A run keeps unflagged bytes, and flagged bytes that are not TAB and where controlLength
        // finds no control to drop.
        while (j < text.size() && (!kMayChange[static_cast<uint8_t>(text[j])] ||
                                   (text[j] != '\t' && controlLength(text, j) == 0)))
            ++j;
        appendAfterDrop(out, text.substr(i, j - i));
        if (j >= text.size())
            break;
        if (text[j] == '\t') {
            out.append("   ");
            i = j + 1;
        } else {
            // The scan stopped here only on a TAB or where controlLength is nonzero, so i always
            // advances and the loop ends.
            i = j + controlLength(text, j);
        }
    }
    return out;
}

// Splits on LF only and always yields at least one view: "a\n" gives {"a", ""}. The views point
// into `text`, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Kinds that want a blank line after a paragraph before them, and after themselves before any
// non-blank line.
bool startsBlockThatNeedsSpace(BlockKind k) {
    return k == BlockKind::fence || k == BlockKind::heading || k == BlockKind::rule ||
           k == BlockKind::quote || k == BlockKind::tableHeader;
}

class BlockRenderer {
public:
    // kinds_ holds one byte per line, kUnknown until that line is first classified.
    BlockRenderer(std::span<const std::string_view> lines, MarkdownRenderContext& context)
        : lines_(lines), ctx_(context), kinds_(lines.size(), kUnknown) {}

    // Renders every block; returns the kind of the last one.
    BlockKind run();

private:
    static constexpr uint8_t kUnknown = 0xFF;

    // The display-math closer search from one line on, remembered per closer: the first line at
    // or after `from` that holds the closer, or that forms a table header and delimiter row with
    // the line before it (which abandons the search), or the end of the text. A later search
    // from inside the range already walked has the same answer.
    struct CloserSearch {
        // With from at npos, memo.from <= from fails for every real start, so the first search
        // always walks.
        size_t from = std::string_view::npos;
        size_t stop = 0;
    };

    // run and separator both ask for kinds, so caching keeps each line classified at most once.
    BlockKind kindOf(size_t i) {
        if (kinds_[i] == kUnknown)
            kinds_[i] = static_cast<uint8_t>(classifyBlockLine(lines_, i));
        return static_cast<BlockKind>(kinds_[i]);
    }
    // No blank line goes at the very start of the output or after another blank, so blanks never
    // stack.
    void appendBlankLine() {
        if (!ctx_.lines.empty() && !ctx_.lines.back().empty())
            ctx_.lines.emplace_back();
    }

    size_t closerStop(std::string_view closer, size_t from);
    bool displayMath(size_t& i);
    void fence(size_t& i);
    void heading(std::string_view line);
    void quote(size_t& i);
    void listItem(std::string_view line);
    void separator(BlockKind prev, BlockKind next);

    std::span<const std::string_view> lines_;
    MarkdownRenderContext& ctx_;
    std::vector<uint8_t> kinds_;
    CloserSearch dollarSearch_;
    CloserSearch bracketSearch_;
    std::string codeLine_;
};

size_t BlockRenderer::closerStop(std::string_view closer, size_t from) {
    CloserSearch& memo = closer == "$$" ? dollarSearch_ : bracketSearch_;
    if (memo.from <= from && from <= memo.stop)
        return memo.stop;
    size_t k = from;
    while (k < lines_.size()) {
        if (lines_[k].find(closer) != std::string_view::npos ||
            isTableSeparatorRow(lines_[k - 1], lines_[k]))
            break;
        ++k;
    }
    memo = {from, k};
    return k;
}

// Text of the closing line before its closer: the last two bytes when it ends with the closer,
// otherwise everything before the closer's last occurrence.
std::string_view beforeCloser(std::string_view line, std::string_view closer) {
    // "a $$ b $$" gives "a $$ b "; "a $$ b" gives "a ". Callers pass only lines that hold the
    // closer.
    if (line.ends_with(closer))
        return line.substr(0, line.size() - closer.size());
    return line.substr(0, line.rfind(closer));
}

// Returns false with i unchanged when the line has no opener or no closer before the search stops;
// run then renders the line as its classified kind. "$$x$$" is one-line math with content "x".
bool BlockRenderer::displayMath(size_t& i) {
    const std::string_view rest = lines_[i].substr(indentOf(lines_[i]));
    std::string_view closer;
    if (rest.starts_with("$$"))
        closer = "$$";
    else if (rest.starts_with("\\["))
        closer = "\\]";
    else
        return false;
    const std::string_view afterOpener = rest.substr(2);
    size_t closing = i;
    if (afterOpener.find(closer) == std::string_view::npos) {
        closing = closerStop(closer, i + 1);
        // closerStop may stop at the end of the text or at a table pair; only a line that really
        // holds the closer closes the block.
        if (closing >= lines_.size() || lines_[closing].find(closer) == std::string_view::npos)
            return false;
    }
    std::string content;
    if (closing == i) {
        content = trimSpaces(beforeCloser(afterOpener, closer));
    } else {
        content = trimSpaces(afterOpener);
        for (size_t k = i + 1; k < closing; ++k)
            content.append("\n").append(trimSpaces(lines_[k]));
        content.append("\n").append(trimSpaces(beforeCloser(lines_[closing], closer)));
    }
    LatexConverter converter;
    converter.input = content;
    latexToUnicode(converter);
    // A list after the math starts again at level one.
    ctx_.listDepth = 0;
    for (const std::string_view piece : splitLines(converter.output))
        renderParagraphLine(ctx_, piece);
    i = closing + 1;
    // A following blank line adds its own blank, so one is added here only when real content
    // follows.
    if (i < lines_.size() && kindOf(i) != BlockKind::blank)
        appendBlankLine();
    return true;
}

void BlockRenderer::fence(size_t& i) {
    ctx_.listDepth = 0;
    const std::string_view rest = lines_[i].substr(indentOf(lines_[i]));
    // fenceChar and the opener's run length define the closer: a trimmed line of only fenceChar,
    // at least run long. "````py x" gives run 4 and language "py".
    const char fenceChar = rest[0];
    const size_t run = std::min(rest.find_first_not_of(fenceChar), rest.size());
    const std::string_view info = trimSpaces(rest.substr(run));
    const std::string_view language = info.substr(0, info.find(' '));
    StyledLine header;
    // The header always shows three backticks, whatever the opener's length.
    header.append(kGrey).append("```").append(language).append(kReset);
    ctx_.lines.push_back(std::move(header));
    // Without a closer, every remaining line becomes code and i ends at the end of the text.
    for (++i; i < lines_.size(); ++i) {
        const std::string_view trimmed = trimSpaces(lines_[i]);
        if (trimmed.size() >= run &&
            trimmed.find_first_not_of(fenceChar) == std::string_view::npos) {
            ctx_.lines.emplace_back(kFenceClose);
            ++i;
            return;
        }
        // codeLine_ is reused as a buffer across lines; each code line starts with a two-space
        // indent and is highlighted from the untrimmed source.
        codeLine_.assign("  ");
        highlightCodeLine(language, lines_[i], codeLine_);
        wrapStyledText(ctx_.lines, codeLine_, ctx_.width, ctx_.options.widths);
    }
}

void BlockRenderer::heading(std::string_view line) {
    ctx_.listDepth = 0;
    const std::string_view rest = line.substr(indentOf(line));
    // Level is the count of leading '#'. Level 1 is bold and underlined; levels 3 and up keep
    // their marks visible, so "### x" shows as "### x".
    const size_t level = std::min(rest.find_first_not_of('#'), rest.size());
    const std::string_view style = level == 1 ? kHeading1 : kHeading;
    std::string out(style);
    if (level >= 3)
        out.append(level, '#').push_back(' ');
    renderInline(out, trimSpaces(rest.substr(level)), style, false, ctx_.options);
    out.append(kReset);
    wrapStyledText(ctx_.lines, out, ctx_.width, ctx_.options.widths);
}

void BlockRenderer::quote(size_t& i) {
    ctx_.listDepth = 0;
    // Consumes consecutive lines whose first non-space is '>', dropping one space after it. It
    // stops with i on the first other line, blank lines included.
    for (; i < lines_.size(); ++i) {
        const std::string_view line = lines_[i];
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos || line[first] != '>')
            return;
        std::string_view content = line.substr(first + 1);
        if (content.starts_with(' '))
            content.remove_prefix(1);
        const std::string_view styled = renderInlineScratch(ctx_, content, kQuoteText);
        appendWrappedWithPrefix(ctx_, styled, kQuoteBar, kQuoteBar, 2);
    }
}

void BlockRenderer::listItem(std::string_view line) {
    const size_t indent = indentOf(line);
    const std::string_view rest = line.substr(indent);
    const ListMarker marker = parseListMarker(rest);
    std::string_view text = rest.substr(marker.markerLength);
    const size_t spaces = std::min(text.find_first_not_of(' '), text.size());
    text.remove_prefix(spaces);

    // Nesting by indent: indents 0, 2, 1 give depth 1, then depth 2 (2 ≥ 0 + 2), then back to
    // depth 1 with that level's indent replaced by 1 (1 < 0 + 2).
    if (ctx_.listDepth == 0) {
        ctx_.listIndents[0] = indent;
        ctx_.listDepth = 1;
    } else {
        while (ctx_.listDepth > 1 && indent < ctx_.listIndents[ctx_.listDepth - 1])
            --ctx_.listDepth;
        if (ctx_.listDepth < kMaxListLevels && indent >= ctx_.listIndents[ctx_.listDepth - 1] + 2)
            ctx_.listIndents[ctx_.listDepth++] = indent;
        else
            ctx_.listIndents[ctx_.listDepth - 1] = indent;
    }
    const size_t level = ctx_.listDepth - 1;
    ctx_.listContentColumns[level] = indent + marker.markerLength + spaces;

    std::string markerText = marker.number.empty() ? "- " : std::string(marker.number) + ". ";
    // "[ ]", "[x]" or "[X]" followed by a space or the end becomes a checkbox. "- [X] done" gives
    // marker "- [x] " and text "done".
    if (text.size() >= 3 && text[0] == '[' && text[2] == ']' &&
        (text[1] == ' ' || text[1] == 'x' || text[1] == 'X') &&
        (text.size() == 3 || text[3] == ' ')) {
        markerText.append(text[1] == ' ' ? "[ ] " : "[x] ");
        text.remove_prefix(3);
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    }
    // Markers are ASCII, so byte size equals columns: a level-1 "12. " item has prefix 4 + 4 = 8,
    // and its wrapped lines indent by 8 spaces.
    const uint64_t prefixWidth = 4 * level + markerText.size();
    ctx_.listPrefixWidths[level] = prefixWidth;
    std::string first(4 * level, ' ');
    first.append(kListMarkerColour).append(markerText).append(kReset);
    const std::string_view styled = renderInlineScratch(ctx_, text, ctx_.baseStyle);
    appendWrappedWithPrefix(ctx_, styled, first, std::string(prefixWidth, ' '), prefixWidth);
}

// Pairs other than these, such as a list item followed by a heading, get no blank between them.
void BlockRenderer::separator(BlockKind prev, BlockKind next) {
    if (startsBlockThatNeedsSpace(prev)
            ? next != BlockKind::blank
            : prev == BlockKind::paragraph && startsBlockThatNeedsSpace(next))
        appendBlankLine();
}

BlockKind BlockRenderer::run() {
    BlockKind last = BlockKind::blank;
    size_t i = 0;
    while (i < lines_.size()) {
        const BlockKind kind = kindOf(i);
        // Fence lines are never tried as math; any other line opening with "$$" or "\[" is, and
        // falls back to its kind when unclosed.
        if (kind != BlockKind::fence && displayMath(i)) {
            last = BlockKind::displayMath;
            // Skips separator, since displayMath has already placed its own blank line.
            continue;
        }
        switch (kind) {
        case BlockKind::blank:
            appendBlankLine();
            ++i;
            break;
        case BlockKind::fence:
            fence(i);
            break;
        case BlockKind::heading:
            heading(lines_[i++]);
            break;
        case BlockKind::rule: {
            ctx_.listDepth = 0;
            StyledLine line(kGrey);
            // The rule is as wide as the text, but at most 80 columns.
            for (uint64_t k = 0; k < std::min<uint64_t>(ctx_.width, 80); ++k)
                line.append("\u2500");
            line.append(kReset);
            ctx_.lines.push_back(std::move(line));
            ++i;
            break;
        }
        case BlockKind::quote:
            quote(i);
            break;
        case BlockKind::listItem:
            listItem(lines_[i++]);
            break;
        case BlockKind::tableHeader:
            i = renderTableBlock(ctx_, lines_, i);
            break;
        // A line of either kind that reaches here renders as one paragraph line.
        case BlockKind::paragraph:
        case BlockKind::displayMath:
            renderParagraphLine(ctx_, lines_[i++]);
            break;
        }
        last = kind;
        if (i < lines_.size())
            separator(kind, kindOf(i));
    }
    return last;
}

} // namespace

std::vector<StyledLine> renderMarkdownBlocks(std::string_view text, uint64_t width,
                                             std::string_view baseStyle, MarkdownBlockState& state,
                                             bool trimTrailingBlank, const RenderOptions& options) {
    // normalised owns the bytes that lines views, so it must live until run returns.
    const std::string normalised = normalise(text);
    const std::vector<std::string_view> lines = splitLines(normalised);
    MarkdownRenderContext context;
    context.width = std::max<uint64_t>(width, 1);
    context.baseStyle = baseStyle;
    context.options = options;
    // The state of an earlier call would only matter for a separator before the first block,
    // and a separator is never put before the first line of the output.
    const BlockKind last = BlockRenderer(lines, context).run();
    if (trimTrailingBlank)
        while (!context.lines.empty() && context.lines.back().empty())
            context.lines.pop_back();
    state.lastKind = last;
    state.valid = true;
    return std::move(context.lines);
}

StyledLine indentLine(std::string_view line) {
    StyledLine out;
    out.reserve(line.size() + 1);
    out.push_back(' ');
    out.append(line);
    return out;
}

std::vector<StyledLine> renderMarkdownToLines(std::string_view text, uint16_t columns,
                                              MarkdownBlockState& state, bool trimTrailingBlank,
                                              const RenderOptions& options) {
    // Columns 80 give width 78; any columns up to 3 give width 1. Room is left for indentLine's
    // leading space.
    const uint64_t width = std::max<uint64_t>(columns, 3) - 2;
    std::vector<StyledLine> lines =
        renderMarkdownBlocks(text, width, "", state, trimTrailingBlank, options);
    for (StyledLine& line : lines)
        line = indentLine(line);
    return lines;
}

void renderMarkdownMessage(std::string_view text, uint16_t columns, std::string& buffer,
                           const RenderOptions& options) {
    std::vector<StyledLine> lines;
    // On allocation failure nothing is appended and the buffer keeps its old contents.
    try {
        MarkdownBlockState state;
        lines = renderMarkdownToLines(text, columns, state, true, options);
    } catch (const std::bad_alloc&) {
        return;
    }
    // One extra byte per line covers the line feeds placed between lines.
    size_t bytes = buffer.size() + lines.size();
    for (const StyledLine& line : lines)
        bytes += line.size();
    buffer.reserve(bytes);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            buffer.push_back('\n');
        buffer.append(lines[i]);
    }
}

} // namespace vesk
