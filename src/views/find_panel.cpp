/*
 * Builds the find panel's three rows from the search's query, cursor, progress and hovered hint,
 * and records the hints' column zones on the search for the mouse handlers. The zones come from
 * the same display widths the bottom row is built from, so a click's column matches the drawn
 * labels.
 */
#include "views/find_panel.h"

#include "render/styled_text.h"
#include "terminal/row_text.h"
#include "views/transcript_search.h"

namespace vesk {

namespace {

constexpr std::string_view kPrevious = "↑ shift+enter";
constexpr std::string_view kBetween = " · ";
constexpr std::string_view kNext = "↓ enter";

void repeat(std::string& out, std::string_view piece, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        out += piece;
}

} // namespace

std::array<std::string, 3> renderTranscriptSearch(TranscriptSearch& search, uint64_t t,
                                                  AmbiguousWidths widths) {
    // `w` is the width inside the two border columns; a panel of 2 columns or fewer has no inside.
    const uint64_t w = t > 2 ? t - 2 : 0;
    std::array<std::string, 3> rows;

    rows[0] = "┌";
    repeat(rows[0], "─", w);
    rows[0] += "┐";

    const std::string& text = search.query.text;
    std::string status;
    if (!text.empty()) {
        status = "\x1b[2m ";
        // While matching is incomplete, the count is shown with a "+"; once complete, `current` is
        // zero-based, so 0 of 3 matches shows "1/3".
        if (!search.complete)
            // A long transcript is still being searched: the matches found so far.
            status += std::to_string(search.matches.size()) + "+";
        else if (search.matches.empty())
            status += "No matches";
        else
            status += std::to_string(search.current + 1) + "/" +
                      std::to_string(search.matches.size());
        status += " \x1b[0m";
    }
    const uint64_t statusWidth = measureVisibleWidth(status, widths);
    // The query field gets whatever the status leaves, and nothing when the status fills the
    // inside.
    const uint64_t available = w > statusWidth ? w - statusWidth : 0;
    std::string field;
    if (text.empty()) {
        field = "\x1b[2mFind in transcript\x1b[0m";
    } else {
        // A cursor past the end is clamped. The highlighted character's byte length comes from its
        // UTF-8 lead byte and is clamped to the bytes left; at the end of the text a highlighted
        // space stands in as the cursor.
        const size_t cursor = std::min<size_t>(search.query.cursor, text.size());
        field.append(text, 0, cursor);
        field += "\x1b[7m";
        if (cursor < text.size()) {
            const auto lead = static_cast<uint8_t>(text[cursor]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            field.append(text, cursor, std::min(n, text.size() - cursor));
            field += "\x1b[27m";
            field.append(text, std::min(cursor + n, text.size()));
        } else {
            field += " \x1b[27m";
        }
    }
    // Cutting to `available` and padding with spaces keeps the status against the right border.
    std::string cut = extractRowText(field, 0, available, widths);
    const uint64_t cutWidth = measureVisibleWidth(cut, widths);
    rows[1] = "│";
    rows[1] += cut;
    if (cutWidth < available)
        rows[1].append(available - cutWidth, ' ');
    rows[1] += status;
    rows[1] += "│";

    const uint64_t previousWidth = measureDisplayWidth(kPrevious, widths);
    const uint64_t nextWidth = measureDisplayWidth(kNext, widths);
    const uint64_t H = previousWidth + measureDisplayWidth(kBetween, widths) + nextWidth;
    const int8_t hovered = search.hoveredHint;
    rows[2] = "└";
    // The dashes take t - 5 - H, so that count, the three labels (H wide), three trailing dashes
    // and two corners add up to t columns.
    repeat(rows[2], "─", t > 5 + H ? t - 5 - H : 0);
    if (hovered == -1)
        rows[2].append("\x1b[4m").append(kPrevious).append("\x1b[0m");
    else
        rows[2] += kPrevious;
    rows[2] += kBetween;
    if (hovered == 1)
        rows[2].append("\x1b[4m").append(kNext).append("\x1b[0m");
    else
        rows[2] += kNext;
    repeat(rows[2], "─", 3);
    rows[2] += "┘";

    // The zones are half-open columns from the panel's left edge: previous starts after the corner
    // and the dashes, at t - 4 - H, and next ends at t - 4, before the three dashes and the
    // corner.
    const uint64_t previousStart = t > 4 + H ? t - 4 - H : 0;
    const uint64_t nextStart = t > 4 + nextWidth ? t - 4 - nextWidth : 0;
    search.hintZones = {static_cast<uint16_t>(previousStart),
                        static_cast<uint16_t>(previousStart + previousWidth),
                        static_cast<uint16_t>(nextStart), static_cast<uint16_t>(t > 4 ? t - 4 : 0),
                        true};
    return rows;
}

} // namespace vesk
