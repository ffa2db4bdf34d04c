/*
 * Turns the transcript's stored texts into screen rows and draws one window of them.
 * layoutTranscript cuts each entry at its line feeds into (entry, offset, length) rows. It also
 * records where each entry's rows begin and the stamp each was cut at. A later call recuts only
 * the entries whose stamp moved, unless the width or the hide-thinking flag changed, which forces
 * a full rebuild. Streamed answer and thinking go through renderTextBlock, whose cache keeps the
 * rendered stable prefix, and buildLiveRegion lists live rows as indexes into those caches and the
 * tool preview's lines. renderTranscriptEntries runs both, settles the scroll state, then copies
 * the visible layout rows followed by live rows.
 */
#include "views/transcript_layout.h"

#include <algorithm>
#include <cstring>

#include "render/styled_text.h"
#include "terminal/kitty_graphics.h"
#include "views/app.h"
#include "views/tool_view.h"
#include "views/transcript_items.h"

namespace vesk {

namespace {

// Appends the rows of entry i (none while it is a hidden thinking entry).
void cutEntry(const TranscriptModel& transcript, uint64_t i, bool hiddenEntry,
              std::vector<LayoutRow>& rows) {
    // A hidden entry adds no rows, but the caller still records its first row, equal to the next
    // entry's, so itemFirstRows stays indexed by entry.
    if (hiddenEntry)
        return;
    std::string_view text = transcript.texts[i];
    size_t begin = 0;
    // One row per line feed plus one: "a\nb" gives rows (begin 0, length 1) and (begin 2, length
    // 1); an empty text still gives one empty row, and a trailing line feed a final empty row.
    while (true) {
        const void* lf = std::memchr(text.data() + begin, '\n', text.size() - begin);
        const size_t end =
            lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        rows.push_back({i, static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin)});
        if (!lf)
            break;
        begin = end + 1;
    }
}

// Entries changed since the layout was made, when few enough to cut again one by one: a
// streamed tool call or a new entry costs its own rows, not the history's.
constexpr size_t kIncrementalLimit = 16;

// Cuts the entries from `old` on, which the layout does not hold yet, into rows at its end.
void appendNewEntries(const TranscriptModel& transcript, TranscriptLayout& l,
                      const std::vector<bool>& hidden, size_t old) {
    // Each new entry records its first row before its rows are cut, and then its stamp, so
    // itemFirstRows and entryStamps keep one element per laid-out entry.
    for (size_t i = old; i < transcript.texts.size(); ++i) {
        l.itemFirstRows.push_back(l.rows.size());
        cutEntry(transcript, i, !hidden.empty() && hidden[i], l.rows);
        l.entryStamps.push_back(transcript.stamps[i]);
    }
}

// Many entries changed (ctrl+o draws the tool blocks again a share per frame): the rows from the
// first changed entry on are laid out again, those of an unchanged entry copied, not cut again
// from its text, so a frame costs the rows, not the bytes of the whole transcript.
bool layOutFromFirstChange(const TranscriptModel& transcript, TranscriptLayout& l,
                           const std::vector<bool>& hidden, size_t firstChanged) {
    const size_t old = l.entryStamps.size();
    const uint64_t base = l.itemFirstRows[firstChanged];
    const uint64_t oldRows = l.rows.size();
    // The old rows from the first changed entry on are moved aside, so unchanged entries can be
    // copied back from them by their old offsets minus base.
    std::vector<LayoutRow> tail(l.rows.begin() + static_cast<ptrdiff_t>(base), l.rows.end());
    l.rows.resize(base);
    for (size_t i = firstChanged; i < old; ++i) {
        // Both bounds are read before itemFirstRows[i] is overwritten, and itemFirstRows[i + 1]
        // still holds its old value here, so the old span is correct.
        const uint64_t from = l.itemFirstRows[i] - base;
        const uint64_t to = (i + 1 < old ? l.itemFirstRows[i + 1] : oldRows) - base;
        l.itemFirstRows[i] = l.rows.size();
        if (l.entryStamps[i] == transcript.stamps[i]) {
            l.rows.insert(l.rows.end(), tail.begin() + static_cast<ptrdiff_t>(from),
                          tail.begin() + static_cast<ptrdiff_t>(to));
        } else {
            cutEntry(transcript, i, !hidden.empty() && hidden[i], l.rows);
            l.entryStamps[i] = transcript.stamps[i];
        }
    }
    appendNewEntries(transcript, l, hidden, old);
    return true;
}

bool layOutChangedEntries(const TranscriptModel& transcript, TranscriptLayout& l,
                          const std::vector<bool>& hidden) {
    const size_t count = transcript.texts.size();
    const size_t old = l.entryStamps.size();
    // Any of these means the layout is out of step with the transcript (entries removed, stamps
    // missing, starts not one per entry); false sends the caller to a full rebuild.
    if (transcript.stamps.size() != count || old > count || l.itemFirstRows.size() != old)
        return false;
    std::vector<size_t> changed;
    for (size_t i = 0; i < old; ++i)
        if (l.entryStamps[i] != transcript.stamps[i]) {
            changed.push_back(i);
            // The 17th changed entry switches to the bulk path from the first changed one; no
            // per-entry edit has been made yet at this point.
            if (changed.size() > kIncrementalLimit)
                return layOutFromFirstChange(transcript, l, hidden, changed.front());
        }
    std::vector<LayoutRow> fresh;
    for (const size_t i : changed) {
        fresh.clear();
        cutEntry(transcript, i, !hidden.empty() && hidden[i], fresh);
        const uint64_t first = l.itemFirstRows[i];
        // The last laid-out entry ends at the current row count, which holds no new entries until
        // appendNewEntries runs after this loop.
        const uint64_t end = i + 1 < old ? l.itemFirstRows[i + 1] : l.rows.size();
        const uint64_t had = end - first;
        // With the same row count the new rows overwrite the old ones in place and no later start
        // moves.
        if (fresh.size() == had) {
            std::copy(fresh.begin(), fresh.end(), l.rows.begin() + static_cast<ptrdiff_t>(first));
        } else {
            l.rows.erase(l.rows.begin() + static_cast<ptrdiff_t>(first),
                         l.rows.begin() + static_cast<ptrdiff_t>(end));
            l.rows.insert(l.rows.begin() + static_cast<ptrdiff_t>(first), fresh.begin(),
                          fresh.end());
            // Later starts shift by the row difference: an entry going from 3 rows to 5 moves
            // every following start by 2. Changed entries are handled in ascending order, so each
            // one reads starts already shifted by those before it.
            for (size_t j = i + 1; j < old; ++j)
                l.itemFirstRows[j] = l.itemFirstRows[j] - had + fresh.size();
        }
        l.entryStamps[i] = transcript.stamps[i];
    }
    appendNewEntries(transcript, l, hidden, old);
    return true;
}

} // namespace

void layoutTranscript(App& app) {
    TranscriptLayout& l = app.render.layout;
    // The tools' expansion is no key: ctrl+o draws the blocks again, each one stamped, a share
    // per frame, and only their rows are laid out again.
    const bool sameKeys = l.built && l.layoutWidth == app.terminal.width &&
                          l.layoutHideThinking == app.view.hideThinking;
    // Rows are only line-feed cuts, yet a width change still forces a full rebuild because it is
    // part of sameKeys; with the same keys and generation nothing is done.
    if (sameKeys && l.layoutGeneration == app.transcript.generation)
        return;
    std::vector<bool> hidden;
    // The flags exist only while thinking is hidden; otherwise the vector stays empty and every
    // cutEntry call gets false. Thinking indexes past the entry count are ignored.
    if (app.view.hideThinking) {
        hidden.assign(app.transcript.texts.size(), false);
        for (uint64_t i : app.transcript.thinkingEntries)
            if (i < hidden.size())
                hidden[i] = true;
    }
    // Full rebuild: the keys changed, or the incremental path refused the layout.
    if (!sameKeys || !layOutChangedEntries(app.transcript, l, hidden)) {
        l.rows.clear();
        l.itemFirstRows.clear();
        for (uint64_t i = 0; i < app.transcript.texts.size(); ++i) {
            l.itemFirstRows.push_back(l.rows.size());
            cutEntry(app.transcript, i, !hidden.empty() && hidden[i], l.rows);
        }
        l.entryStamps = app.transcript.stamps;
        // Entries written without a stamp are cut again by the next layout.
        l.entryStamps.resize(app.transcript.texts.size(), UINT64_MAX);
    }
    // Recording the keys makes the next call with the same generation, width and flag return at
    // once.
    l.layoutGeneration = app.transcript.generation;
    l.layoutWidth = app.terminal.width;
    l.layoutHideThinking = app.view.hideThinking;
    l.built = true;
}

uint64_t entryAtWindowTop(const RenderCache& render, const Navigation& navigation) {
    const TranscriptLayout& l = render.layout;
    if (l.rows.empty())
        return 0;
    // An offset past the layout rows, with the window starting in the live region, is clamped to
    // the last row, so the last laid-out row's entry is returned.
    return l.rows[std::min<uint64_t>(navigation.scroll.offset, l.rows.size() - 1)].entry;
}

std::string_view layoutRowText(const RenderCache& render, const TranscriptModel& transcript,
                               uint64_t r) {
    const LayoutRow& row = render.layout.rows[r];
    std::string_view text = transcript.texts[row.entry];
    // Clamping begin keeps substr from throwing when the text is now shorter than when the row was
    // cut; substr itself shortens the length to what remains.
    return text.substr(std::min<size_t>(row.begin, text.size()), row.length);
}

namespace {

void dropStreamCache(StreamRenderCache& cache) {
    cache = StreamRenderCache{};
}

std::vector<StyledLine> renderStreamPart(const TerminalFacts& terminal, const ThemePalette& palette,
                                         std::string_view text, MarkdownBlockState& state,
                                         bool trim, bool isThinking) {
    if (isThinking)
        return renderThinkingMarkdown(terminal, palette, text, state, trim);
    // Both renderers take the terminal width, and trim is passed through unchanged.
    return renderMarkdownToLines(text, terminal.width, state, trim, terminal.renderOptions());
}

// Where the stable prefix ends now: after the last paragraph break, but never inside an open
// code fence.
uint64_t findStableEnd(std::string_view text, uint64_t from) {
    // Only a paragraph break ending after from can extend the stable prefix; otherwise it stays
    // where it was.
    const size_t brk = text.rfind("\n\n");
    if (brk == std::string_view::npos || brk + 2 <= from)
        return from;
    const uint64_t end = brk + 2;
    bool inFence = false;
    uint64_t fenceLine = from;
    uint64_t pos = from;
    // The scan starts at from outside any fence, which holds because a returned stable end never
    // lies inside an open fence. Example: from 0 and text "a\n\n```\ncode\n\nmore": the last break
    // ends at 13, the fence opened at 3 never closes, so 3 is returned and the fence stays in the
    // re-rendered tail.
    while (pos < end) {
        size_t lf = text.find('\n', pos);
        const uint64_t lineEnd = lf == std::string_view::npos || lf > end ? end : lf;
        std::string_view line = text.substr(pos, lineEnd - pos);
        const size_t a = line.find_first_not_of(" \t");
        if (a != std::string_view::npos) {
            line = line.substr(a, line.find_last_not_of(" \t") - a + 1);
            // A trimmed line starting with three backticks toggles the fence whatever follows
            // them, and the start of that line is remembered.
            if (line.size() >= 3 && line.starts_with("```")) {
                inFence = !inFence;
                fenceLine = pos;
            }
        }
        pos = lineEnd + 1;
    }
    return inFence ? fenceLine : end;
}

// Builds the live rows into app.streamed.liveRegion.
void buildLiveRegion(App& app) REQUIRES(app.loopThread) {
    LiveRegionCache& live = app.streamed.liveRegion;
    const ToolCallPreview& preview = app.streamed.toolCallPreview;
    // The rows stay valid while the width, both pending lengths, the preview version and the
    // collapsed flag are unchanged; they are indexes into caches, so nothing else needs copying.
    if (live.built && live.width == app.terminal.width &&
        live.thinkingLength == app.streamed.pendingThinking.size() &&
        live.textLength == app.streamed.pendingText.size() &&
        live.previewVersion == preview.version &&
        live.thinkingCollapsed == app.view.liveThinkingCollapsed)
        return;
    live.rows.clear();
    // Marked unbuilt while rebuilding; only the end of this function sets it again.
    live.built = false;
    live.thinkingRowCount = 0;

    if (!app.streamed.pendingThinking.empty()) {
        if (app.view.liveThinkingCollapsed) {
            // Collapsed thinking takes a single row whose text is produced when it is read, not
            // stored.
            live.rows.push_back({LiveRow::collapsedThinking, 0});
            live.thinkingRowCount = 1;
        } else {
            const auto& rows =
                renderTextBlock(app.terminal, app.palette(), app.streamed.pendingThinkingCache,
                                app.streamed.pendingThinking, true);
            for (uint32_t i = 0; i < rows.size(); ++i)
                live.rows.push_back({LiveRow::thinking, i});
            live.thinkingRowCount = rows.size();
        }
    } else {
        // With no pending thinking its cache is reset, so the next thinking stream renders from
        // its start.
        dropStreamCache(app.streamed.pendingThinkingCache);
    }

    if (!app.streamed.pendingText.empty()) {
        const auto& rows =
            renderTextBlock(app.terminal, app.palette(), app.streamed.pendingTextCache,
                            app.streamed.pendingText, false);
        for (uint32_t i = 0; i < rows.size(); ++i)
            live.rows.push_back({LiveRow::text, i});
    } else {
        dropStreamCache(app.streamed.pendingTextCache);
    }

    ToolCallPreview& p = app.streamed.toolCallPreview;
    if (p.present) {
        // The preview is rendered again only when its version or the width moved since its last
        // render.
        if (!(p.rendered && p.renderedVersion == p.version &&
              p.renderedWidth == app.terminal.width)) {
            // The arguments as read while they arrived: the head of each long text and the
            // count of the content's lines, so a redraw costs what the preview shows.
            const JsonValue arguments = p.arguments.preview();
            ToolViewInput input;
            input.name = p.name;
            input.parsedArguments = &arguments;
            input.contentLineCount = p.arguments.contentLines();
            input.running = true;
            ToolRenderContext context;
            context.width = app.terminal.width;
            context.homeDir = app.project.homeDir;
            context.cwd = app.project.cwd;
            context.hyperlinks = app.terminal.hyperlinksSupported;
            context.widths = app.terminal.widths;
            const std::string text = renderToolView(input, context);
            p.renderedLines.clear();
            size_t begin = 0;
            while (true) {
                size_t lf = text.find('\n', begin);
                // When lf is npos the length becomes huge and substr takes the rest; a trailing
                // line feed gives a final empty line.
                p.renderedLines.push_back(text.substr(begin, lf - begin));
                if (lf == std::string::npos)
                    break;
                begin = lf + 1;
            }
            p.renderedVersion = p.version;
            p.renderedWidth = app.terminal.width;
            p.rendered = true;
        }
        for (uint32_t i = 0; i < p.renderedLines.size(); ++i)
            live.rows.push_back({LiveRow::preview, i});
    } else {
        p.renderedLines.clear();
        p.renderedVersion = 0;
        p.renderedWidth = 0;
        p.rendered = false;
    }

    live.width = app.terminal.width;
    live.thinkingLength = app.streamed.pendingThinking.size();
    live.textLength = app.streamed.pendingText.size();
    live.previewVersion = p.version;
    live.thinkingCollapsed = app.view.liveThinkingCollapsed;
    live.built = true;
}

} // namespace

const std::vector<StyledLine>& renderTextBlock(const TerminalFacts& terminal,
                                               const ThemePalette& palette,
                                               StreamRenderCache& cache, std::string_view text,
                                               bool isThinking) {
    // A text shorter than the stable prefix cannot extend it, and a new width changes every row,
    // so the cached rows cannot be reused.
    if (cache.valid && (text.size() < cache.stableBytes || cache.width != terminal.width))
        dropStreamCache(cache);
    const uint64_t from = cache.valid ? cache.stableBytes : 0;
    // A cache that was never valid starts from the default block state and zero counts.
    if (!cache.valid)
        cache = StreamRenderCache{};
    const uint64_t stableEnd = findStableEnd(text, from);

    // Example: "Hi\n\nthe" renders "Hi\n\n" as stable (stableBytes 4) and "the" as tail; when the
    // text becomes "Hi\n\nthere", no break ends past 4, so only the tail is dropped here and
    // rendered again.
    cache.rows.resize(cache.stableRowCount); // the old tail goes
    if (stableEnd > from) {
        std::vector<StyledLine> stable =
            renderStreamPart(terminal, palette, text.substr(from, stableEnd - from),
                             cache.blockState, false, isThinking);
        cache.stableRowCount += stable.size();
        std::move(stable.begin(), stable.end(), std::back_inserter(cache.rows));
    }
    if (stableEnd < text.size()) {
        // The tail is rendered on a copy of the block state, so the state carried to the next
        // stable part reflects stable text only.
        MarkdownBlockState tailState = cache.blockState;
        std::vector<StyledLine> tail = renderStreamPart(terminal, palette, text.substr(stableEnd),
                                                        tailState, true, isThinking);
        std::move(tail.begin(), tail.end(), std::back_inserter(cache.rows));
    }
    cache.stableBytes = stableEnd;
    cache.width = terminal.width;
    cache.valid = true;
    return cache.rows;
}

namespace {

// A live row's text (not the collapsed-thinking row).
std::string_view liveRowText(const StreamedState& streamed, LiveRow row) {
    // The indexes come from buildLiveRegion and point into the rows of the caches it rendered.
    switch (row.source) {
    case LiveRow::thinking:
        return streamed.pendingThinkingCache.rows[row.index];
    case LiveRow::text:
        return streamed.pendingTextCache.rows[row.index];
    case LiveRow::preview:
        return streamed.toolCallPreview.renderedLines[row.index];
    case LiveRow::collapsedThinking:
        break;
    }
    return {};
}

} // namespace

std::optional<std::string> transcriptRowText(App& app, uint64_t r) {
    layoutTranscript(app);
    const uint64_t layoutRows = app.render.layout.rows.size();
    // Layout rows come first, with their row fills expanded; only rows past them index the live
    // region.
    if (r < layoutRows)
        return expandRowFills(layoutRowText(app.render, app.transcript, r));
    const LiveRegionCache& live = app.streamed.liveRegion;
    const uint64_t k = r - layoutRows;
    // Only the rows a frame laid out while the run streams are on screen.
    if (!app.busy || !live.built || k >= live.rows.size())
        return std::nullopt;
    const LiveRow row = live.rows[k];
    // Collapsed thinking has no stored text, so the row is produced from the palette.
    if (row.source == LiveRow::collapsedThinking)
        return collapsedThinkingText(app.palette());
    return std::string(liveRowText(app.streamed, row));
}

std::vector<std::string> renderLiveRegion(App& app) {
    buildLiveRegion(app);
    std::vector<std::string> rows;
    for (LiveRow row : app.streamed.liveRegion.rows)
        rows.emplace_back(row.source == LiveRow::collapsedThinking
                              ? collapsedThinkingText(app.palette())
                              : liveRowText(app.streamed, row));
    return rows;
}

void clearPendingText(StreamedState& streamed) {
    streamed.pendingText.clear();
    dropStreamCache(streamed.pendingTextCache);
    // Clearing built forces the live region to rebuild even if a later text reaches this one's
    // length, since its check compares lengths only.
    streamed.liveRegion.built = false;
}

void clearPendingThinking(StreamedState& streamed) {
    streamed.pendingThinking.clear();
    dropStreamCache(streamed.pendingThinkingCache);
    streamed.liveRegion.built = false;
}

namespace {

// An image whose command row scrolled out above the window gets a placement of its lower part
// in the first window row.
void continueImageAboveWindow(const RenderCache& render, const TranscriptModel& transcript,
                              std::vector<std::string>& out, size_t first, uint64_t offset,
                              uint64_t visible) {
    const uint64_t layoutRows = render.layout.rows.size();
    // Nothing to continue when the window starts at the top, starts in the live region, or no
    // image geometry is known.
    if (offset == 0 || offset > layoutRows || render.imageGeometry.empty())
        return;
    uint32_t tallest = 1;
    for (const auto& [id, g] : render.imageGeometry)
        tallest = std::max(tallest, g.rows);
    // Only rows within the tallest image's height above the window can reach into it: with tallest
    // 5 and offset 10, rows 9 down to 6 are searched.
    const uint64_t lowest = offset > tallest - 1 ? offset - (tallest - 1) : 0;
    for (uint64_t r = offset; r-- > lowest;) {
        std::string_view row = layoutRowText(render, transcript, r);
        if (row.size() <= 3 || !isGraphicsRow(row) || isClippedImageRow(row))
            continue;
        const uint64_t height = graphicsKeyValue(row, "r").value_or(1);
        const uint64_t hidden = offset - r;
        // hidden counts the image's rows above the window: a command at row 6 with height 5 and
        // offset 10 hides 4 rows and leaves 1 to show.
        if (height <= hidden)
            continue;
        auto id = graphicsKeyValue(row, "i");
        if (!id)
            continue;
        auto it = render.imageGeometry.find(*id);
        if (it == render.imageGeometry.end())
            continue;
        auto placement = clipImagePlacement(
            row, it->second.rows, it->second.pixelHeight, static_cast<uint32_t>(hidden),
            static_cast<uint32_t>(std::min(visible, height - hidden)));
        // The placement replaces the window's first row only when that row came out empty.
        if (placement && first < out.size() && out[first].empty())
            out[first] = std::move(*placement);
        // The nearest command that reaches into the window ends the search, even when no placement
        // was produced.
        return;
    }
}

} // namespace

namespace {

// The regular layout: the rows above the last frame's first row are in the terminal's
// scrollback, so the view does not go back above it (they would be there twice) nor further down
// than the rows that frame showed (the rows between would never reach the scrollback).
void keepRegularHistoryWhole(RenderCache& render, const TerminalFacts& terminal, ScrollState& s) {
    render.regularHistoryBehind = false;
    RenderCache::RegularHistory& h = render.regularHistory;
    // A transcript shorter than what was shown has been replaced (a new session, a rebuild):
    // the scrollback no longer tells anything about it.
    if (!terminal.regularLayout || !render.frameWriter.state().scrollBaselineValid ||
        s.total < h.first + h.shown)
        h.valid = false;
    if (!h.valid)
        return;
    // With first 100 and shown 40, an offset of 150 becomes 140 and marks the view as behind; an
    // offset of 80 becomes 100.
    const uint64_t furthest = h.first + h.shown;
    if (s.offset > furthest) {
        s.offset = furthest;
        render.regularHistoryBehind = true;
    } else if (s.offset < h.first) {
        s.offset = h.first;
    }
}

} // namespace

void renderTranscriptEntries(App& app, std::vector<std::string>& out, uint64_t visibleRows) {
    layoutTranscript(app);
    const uint64_t layoutRows = app.render.layout.rows.size();
    const size_t first = out.size();

    // The live region is built and counted only while busy and something is streaming.
    const bool live =
        app.busy && (!app.streamed.pendingText.empty() || !app.streamed.pendingThinking.empty() ||
                     app.streamed.toolCallPreview.present);
    if (live)
        buildLiveRegion(app);
    const uint64_t liveRows = live ? app.streamed.liveRegion.rows.size() : 0;

    ScrollState& s = app.navigation.scroll;
    s.total = layoutRows + liveRows;
    s.visible = visibleRows;
    const uint64_t bottom = scrollBottom(s);
    // A following view is pinned to the bottom. Otherwise the offset is clamped, and standing
    // above the bottom clears heldAtBottom, so auto-follow resumes once the bottom is reached
    // again.
    if (s.following) {
        s.offset = bottom;
    } else {
        s.offset = std::min(s.offset, bottom);
        if (s.offset < bottom)
            s.heldAtBottom = false;
    }
    if (s.autoFollow && s.offset == bottom && !s.heldAtBottom)
        s.following = true;
    // This clamp runs after following was settled, so it can pull a following view's offset back
    // from the bottom.
    keepRegularHistoryWhole(app.render, app.terminal, s);
    // When everything fits, the scrollbar is hidden and its hide deadline cleared.
    if (s.total <= s.visible) {
        s.scrollbarShown = false;
        s.hideDeadline = {};
    }
    app.render.windowRows = s.visible;
    app.render.windowTotalRows = s.total;
    app.render.transcriptTopRow = s.offset;

    std::string filled;
    for (uint64_t r = s.offset; r < layoutRows && out.size() - first < visibleRows; ++r) {
        std::string_view row = layoutRowText(app.render, app.transcript, r);
        // Graphics rows are copied as they are, without fill expansion or width truncation; text
        // rows get their fill expanded into the reused buffer and are cut to the terminal width.
        if (isGraphicsRow(row))
            out.emplace_back(row);
        else
            out.push_back(truncateAnsiToWidth(expandRowFill(row, filled), app.terminal.width,
                                              app.terminal.widths));
    }
    // Live rows start where the offset falls inside them, or at their first row when the window
    // starts in the layout.
    for (uint64_t k = s.offset > layoutRows ? s.offset - layoutRows : 0;
         k < liveRows && out.size() - first < visibleRows; ++k) {
        const LiveRow row = app.streamed.liveRegion.rows[k];
        if (row.source == LiveRow::collapsedThinking)
            out.push_back(collapsedThinkingText(app.palette()));
        else
            out.emplace_back(liveRowText(app.streamed, row));
    }
    // Padding makes exactly visibleRows rows, so out[first] exists for the image continuation.
    while (out.size() - first < visibleRows)
        out.emplace_back();
    // Runs last so it can see whether the window's first row came out empty.
    continueImageAboveWindow(app.render, app.transcript, out, first, s.offset, visibleRows);
}

std::string jumpToLatestHint(std::string_view colourPrefix) {
    std::string hint(colourPrefix);
    // The trailing reset keeps the prefix's colour from reaching whatever follows the hint.
    hint.append(" ↓ Jump to latest message · ctrl+end ").append("\x1b[0m");
    return hint;
}

} // namespace vesk
