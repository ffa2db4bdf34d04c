/*
 * Turns loosely typed tool-call arguments and tool output into display text for the tool views.
 * The argument getters sort a JSON member into absent, invalid or string, and jsonGetInt turns
 * integers, floats and decimal strings into an int64_t, saturating at the ends. The line helpers
 * return views into the caller's text, so that text must outlive the vectors they fill. The render
 * helpers write through a ToolViewBuilder and pass each string they build through b.keep before
 * putting it in a segment. They read the builder's context for the expanded flag, home folder,
 * working folder, link support and expand key.
 */
#include "views/tool_view_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "render/markdown_inline.h"

namespace vesk {

// A null member is treated like a missing one, so an explicit null never reads as invalid. A
// number or object gives invalid with empty text. The string case is a view into args, which must
// outlive the TextArg.
TextArg getTextArg(const JsonValue& args, std::string_view member) {
    if (!args.is_object())
        return {};
    auto it = args.find(member);
    if (it == args.end() || it->is_null())
        return {};
    if (!it->is_string())
        return {TextArg::invalid, {}};
    return {TextArg::string, it->get_ref<const std::string&>()};
}

TextArg getPathArg(const JsonValue& args) {
    TextArg filePath = getTextArg(args, "file_path");
    // Only an absent file_path falls through to path: an invalid file_path is returned as invalid
    // even when path holds a good string.
    if (filePath.kind != TextArg::absent)
        return filePath;
    return getTextArg(args, "path");
}

namespace {

// A decimal integer with an optional sign and underscores between digits.
std::optional<int64_t> parseIntText(std::string_view text) {
    // Only spaces and tabs are trimmed, and only before the sign is read, so "- 5" fails at the
    // digit check.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Underscores may not lead or trail, so "_1" and "1_" fail, and "-" alone fails as empty.
    // "1__0" passes as 10 because every inner underscore is skipped.
    if (text.empty() || text.front() == '_' || text.back() == '_')
        return std::nullopt;
    // Accumulated negatively so that the smallest value fits.
    int64_t value = 0;
    for (char c : text) {
        if (c == '_')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Checked before multiplying: value * 10 - digit must stay at or above INT64_MIN. Division
        // truncates toward zero, which rounds this negative bound up, and that is exact for an
        // integer value.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Positive text of 9223372036854775808 accumulates to INT64_MIN and cannot be negated, so it
    // gives no value instead of saturating. "-9223372036854775808" is accepted.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

} // namespace

std::optional<int64_t> jsonGetInt(const JsonValue& args, std::string_view member) {
    if (!args.is_object())
        return std::nullopt;
    auto it = args.find(member);
    if (it == args.end())
        return std::nullopt;
    // Non-negative integers are reported by nlohmann as unsigned, so they skip this branch and
    // take the next one.
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        // Unsigned values above INT64_MAX saturate, e.g. 18446744073709551615 gives
        // 9223372036854775807.
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        // 2^63 as a double. Values at or beyond ±2^63 saturate, because casting them directly is
        // undefined. NaN and infinities gave no value above.
        if (d >= 9223372036854775808.0)
            return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<int64_t>::min();
        // Inside the range the fraction is dropped toward zero: 2.9 gives 2, -2.9 gives -2.
        return static_cast<int64_t>(std::trunc(d));
    }
    // Strings go through parseIntText, so "1_000" gives 1000. Booleans, arrays and objects give no
    // value.
    if (it->is_string())
        return parseIntText(it->get_ref<const std::string&>());
    return std::nullopt;
}

std::vector<std::string_view> splitAllLines(std::string_view text) {
    // UINT64_MAX acts as no limit, since the vector's size never reaches it.
    return splitFirstLines(text, UINT64_MAX);
}

std::vector<std::string_view> splitFirstLines(std::string_view text, uint64_t count) {
    std::vector<std::string_view> lines;
    // Each pass takes the text up to the next line feed. substr with npos takes the rest, so the
    // text after the last line feed becomes the final line, e.g. "a\nb\n" gives "a", "b", "". A
    // count of 0 gives an empty vector.
    while (lines.size() < count) {
        auto lf = text.find('\n');
        lines.push_back(text.substr(0, lf));
        if (lf == std::string_view::npos)
            return lines;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

void dropTrailingBlankLines(std::vector<std::string_view>& lines) {
    // Only spaces count as blank; a line holding a tab or a carriage return is kept.
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string_view::npos)
        lines.pop_back();
}

std::string_view trimOutput(std::string_view text) {
    // Only spaces and line feeds are trimmed, so tabs and carriage returns at the ends remain.
    // Empty or all-blank text gives an empty view.
    auto first = text.find_first_not_of(" \n");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \n");
    return text.substr(first, last - first + 1);
}

std::string flattenLines(std::string text) {
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

void renderExpandHint(ToolViewBuilder& b, std::string_view text) {
    // Only the counted text is built at run time and so goes through b.keep; the other pieces are
    // literals or context text.
    b.addLine({{dimStyle, b.keep("... (" + std::string(text) + ",")},
               {"", " "},
               {hintKeyStyle, b.context.expandHint},
               {dimStyle, " to expand)"}});
}

void renderHeadLines(ToolViewBuilder& b, const std::vector<std::string_view>& lines, size_t limit,
                     std::string_view style, std::string_view suffix) {
    // With every line present, the total is simply lines.size().
    renderHeadLines(b, lines, lines.size(), limit, style, suffix);
}

void renderHeadLines(ToolViewBuilder& b, const std::vector<std::string_view>& lines, uint64_t total,
                     size_t limit, std::string_view style, std::string_view suffix) {
    // Expanded shows every line held, which can still be fewer than total, so the hint may appear
    // even when expanded. E.g. 10 lines, limit 3, total 10, not expanded: three lines, then "...
    // (7 more lines" plus the suffix.
    const size_t count = b.context.expanded ? lines.size() : std::min(lines.size(), limit);
    for (size_t i = 0; i < count; ++i)
        b.addLine(style, lines[i]);
    if (count < total)
        renderExpandHint(b, std::to_string(total - count) + " more lines" + std::string(suffix));
}

std::string makeFileUrl(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Bytes are tested one by one, so each byte of a multibyte UTF-8 character is percent-encoded,
    // and a space becomes %20. unsigned char keeps c >> 4 within the 16-entry table.
    for (unsigned char c : path) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("!-./:_~").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

std::string wrapOsc8Link(std::string_view text, std::string_view url) {
    std::string out;
    appendHyperlink(out, url, text);
    return out;
}

StyledSegment renderPathSegment(ToolViewBuilder& b, TextArg arg,
                                std::optional<std::string_view> fallback) {
    if (arg.kind == TextArg::invalid)
        return {errorStyle, "[invalid arg]"};
    std::string_view path = arg.text;
    // An empty string counts as missing, so it also takes the fallback, or "..." when there is
    // none.
    if (arg.kind != TextArg::string || path.empty()) {
        if (!fallback)
            return {dimStyle, "..."};
        path = *fallback;
    }
    // The shown text is sanitized, flattened to one line and shortened with the home folder, but
    // the URL is built from the raw path.
    std::string display =
        tildeHomePath(flattenLines(sanitizeTerminalText(path)), b.context.homeDir);
    if (!b.context.hyperlinks)
        return {pathStyle, b.keep(std::move(display))};
    std::string url;
    // Paths starting with '/', or with ':' second as in C:, are linked as given. Relative paths
    // are joined to the working folder; with no working folder the url stays empty and the path is
    // shown unlinked.
    if (path.starts_with('/') || (path.size() > 1 && path[1] == ':'))
        url = makeFileUrl(path);
    else if (!b.context.cwd.empty())
        url = makeFileUrl(std::string(b.context.cwd) + "/" + std::string(path));
    // A link reopens with its whole target on every row it wraps onto: a path of absurd length
    // (the model's to choose) is shown unlinked.
    if (url.empty() || url.size() > kMaxLinkTargetBytes)
        return {pathStyle, b.keep(std::move(display))};
    return {pathStyle, b.keep(wrapOsc8Link(display, url))};
}

StyledSegment renderDirSegment(ToolViewBuilder& b, TextArg arg) {
    if (arg.kind == TextArg::invalid)
        return {errorStyle, "[invalid arg]"};
    // Missing and empty both show as "."; unlike paths, folders are never linked.
    std::string_view dir = arg.kind == TextArg::string ? arg.text : std::string_view();
    if (dir.empty())
        dir = ".";
    return {dimStyle,
            b.keep(tildeHomePath(flattenLines(sanitizeTerminalText(dir)), b.context.homeDir))};
}

std::string renderLimitSuffix(int64_t n) {
    return " (limit " + std::to_string(n) + ")";
}

std::string formatOffsetSuffix(int64_t n) {
    return concat({":", std::to_string(n)});
}

std::string formatDuration(uint64_t ms) {
    // Under a minute: seconds with one decimal, rounded by adding 50 ms. 1249 ms becomes 1299 and
    // gives "1.2s"; 59960 ms gives "60.0s".
    if (ms < 60'000) {
        const uint64_t t = ms + 50;
        return std::to_string(t / 1000) + "." + std::to_string((t / 100) % 10) + "s";
    }
    // Longer spans truncate to whole seconds: 125400 ms gives "2m 5s".
    if (ms < 3'600'000)
        return std::to_string(ms / 60'000) + "m " + std::to_string((ms / 1000) % 60) + "s";
    // 3607000 ms gives "1h 0m 7s".
    return std::to_string(ms / 3'600'000) + "h " + std::to_string((ms / 60'000) % 60) + "m " +
           std::to_string((ms / 1000) % 60) + "s";
}

std::string formatTookFooter(std::string_view duration) {
    return "Took " + std::string(duration);
}

} // namespace vesk
