/*
 * Builds single screen lines as coloured strings: every formatter goes through framed, which puts
 * the colour first and the reset sequence last, so no colour leaks into the next row. Outside
 * text, such as the directory, branch, session and picture names, passes the terminal sanitiser
 * before use, and the location line is cut to the terminal width.
 */
#include "views/screen_lines.h"

#include <algorithm>

#include "base/fixed_colours.h"
#include "render/styled_text.h"
#include "views/app.h"

namespace vesk {

namespace {
constexpr std::string_view kLocationGrey = fixed::kDimFg;
constexpr std::string_view kSpaces = "                                                ";
static_assert(kSpaces.size() == 48);

std::string framed(std::string_view colour, std::string_view before, std::string_view text,
                   std::string_view after) {
    std::string out;
    // The exact length is reserved, so the five appends allocate once.
    out.reserve(colour.size() + before.size() + text.size() + after.size() + kReset.size());
    out.append(colour).append(before).append(text).append(after).append(kReset);
    return out;
}
} // namespace

std::string formatColoredText(std::string_view colour, std::string_view text) {
    return framed(colour, "", text, "");
}
std::string formatSavedDecision(std::string_view colour, std::string_view word) {
    return framed(colour, "Saved decision: ", word, "");
}
std::string formatCurrentSession(std::string_view colour, std::string_view word) {
    return framed(colour, "Current session: ", word, "");
}
std::string formatBracketItem(std::string_view colour, std::string_view text) {
    // The agent's notices ("[interrupted]") bring their own brackets.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return framed(colour, "", text, "");
    return framed(colour, "[", text, "]");
}

std::string formatPictureRow(std::string_view colour,
                             const std::vector<ImageAttachment>& pictures) {
    std::string text = std::to_string(pictures.size());
    // One picture takes the singular word, any other count the plural: "1 picture: ", "3 pictures:
    // ".
    text.append(pictures.size() == 1 ? " picture: " : " pictures: ");
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (i)
            text.append(", ");
        text.append(sanitizeTerminalText(pictures[i].name));
    }
    return framed(colour, "[", text, "]");
}

std::string formatLocationLine(const StatusState& status, const TerminalFacts& terminal) {
    std::string text = sanitizeTerminalText(status.displayCwd);
    if (status.gitBranch)
        text.append(" (").append(sanitizeTerminalText(*status.gitBranch)).append(")");
    if (status.sessionName && !status.sessionName->empty())
        text.append(" • ").append(sanitizeTerminalText(*status.sessionName));
    const uint64_t C = terminal.width;
    std::string visible;
    // Too wide a text keeps a prefix three cells short and ends in "...": at width 20 a 30-cell
    // text keeps 17 cells. At width 2 no prefix is kept and only "..", the first two dots, is
    // added.
    if (measureDisplayWidth(text, terminal.widths) <= C) {
        visible = std::move(text);
    } else {
        visible = prefixWithinWidth(text, C >= 3 ? C - 3 : 0, terminal.widths);
        visible.append("...", std::min<uint64_t>(C, 3));
    }
    return framed(kLocationGrey, "", visible, "");
}

std::string prefixEditorRow(std::string_view prefix, std::string_view row) {
    std::string out(prefix);
    out += row;
    return out;
}

std::string indentEditorRow(uint64_t indent, std::string_view row) {
    // The indent is cut at kSpaces' 48 spaces, so a larger indent still gives 48.
    std::string out(kSpaces.substr(0, std::min<uint64_t>(indent, kSpaces.size())));
    out += row;
    return out;
}

} // namespace vesk
