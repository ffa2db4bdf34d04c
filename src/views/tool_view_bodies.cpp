// The views of the built-in tools: what of each call is worth showing in a collapsed transcript.
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "views/tool_view.h"
#include "views/tool_view_text.h"

namespace vesk {

namespace {

// Sanitised, split, trailing blank lines dropped; the lines borrow from the builder.
std::vector<std::string_view> cleanLines(ToolViewBuilder& b, std::string_view text) {
    // The sanitised text is kept in the builder so the returned views stay valid after this call.
    std::vector<std::string_view> lines = splitAllLines(b.keep(sanitizeTerminalText(text)));
    dropTrailingBlankLines(lines);
    return lines;
}

// An empty row, then every line in `style`.
void appendAllLines(ToolViewBuilder& b, const std::vector<std::string_view>& lines,
                    std::string_view style) {
    // No lines means no spacer row either.
    if (lines.empty())
        return;
    b.addEmptyRow();
    for (std::string_view line : lines)
        b.addLine(style, line);
}

// The body shared by grep, find and ls.
void renderResultPreview(ToolViewBuilder& b, const ToolViewInput& input, size_t limit) {
    // Running calls and empty trimmed results show no body; otherwise the first `limit` lines
    // follow a spacer row.
    if (input.running)
        return;
    std::string_view result = trimOutput(b.keep(sanitizeTerminalText(input.result)));
    if (result.empty())
        return;
    b.addEmptyRow();
    renderHeadLines(b, splitAllLines(result), limit, dimStyle, "");
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    // Overflow clamps toward b's sign: max plus 1 gives max, min plus -1 gives min.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// "+" or "-", spaces, digits, a space: a numbered diff line.
std::string_view diffLineStyle(std::string_view line) {
    // For example, "+ 12 foo" is added, "-3 x" is removed, "+abc" and "+12" with nothing after are
    // dim.
    if (line.empty() || (line[0] != '+' && line[0] != '-'))
        return dimStyle;
    size_t i = 1;
    while (i < line.size() && line[i] == ' ')
        ++i;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i == digits || i >= line.size() || line[i] != ' ')
        return dimStyle;
    return line[0] == '+' ? addedStyle : errorStyle;
}

} // namespace

void renderBashView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    std::string_view timeout;
    // The timeout suffix is placed after the command's last line.
    if (auto t = jsonGetInt(args, "timeout"))
        timeout = b.keep(" (timeout " + std::to_string(*t) + "s)");
    const TextArg command = getTextArg(args, "command");
    // What runs is what is shown: a control sequence in the command is drawn, not obeyed.
    std::string_view sanitized =
        command.kind == TextArg::string ? b.keep(revealControls(command.text)) : "";
    if (!sanitized.empty()) {
        std::vector<std::string_view> lines = splitAllLines(sanitized);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Only the first command line gets the "$ " prompt.
            std::string_view text = i == 0 ? b.keep("$ " + std::string(lines[i])) : lines[i];
            b.addLine({{toolNameStyle, text},
                       {dimStyle, i + 1 == lines.size() ? timeout : std::string_view()}});
        }
    } else {
        // An invalid command shows an error placeholder; absent or empty shows "...".
        StyledSegment placeholder = command.kind == TextArg::invalid
                                        ? StyledSegment{errorStyle, "[invalid arg]"}
                                        : StyledSegment{dimStyle, "..."};
        b.addLine({{toolNameStyle, "$ "}, placeholder, {dimStyle, timeout}});
    }

    std::string_view output = trimOutput(
        b.keep(sanitizeTerminalText(input.running ? input.partialOutput : input.result)));
    if (!output.empty()) {
        b.addEmptyRow();
        // Expanded: every output line, with no limit.
        if (b.context.expanded) {
            for (std::string_view line : splitAllLines(output))
                b.addLine(dimStyle, line);
        } else {
            // The limit counts wrapped rows, so the tail never takes more than 5 rows. Only the
            // last lines are wrapped, found from the end; the rows of those before are counted.
            // A running call has only its newest lines here: those before count one each.
            std::vector<StyledRow> wrapped;
            size_t end = output.size(); // the lines before `end` are not wrapped
            bool allWrapped = false;
            while (!allWrapped && wrapped.size() < 5) {
                // The end-0 guard keeps end - 1 from wrapping around.
                const size_t lf = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
                const size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
                std::vector<StyledRow> rows;
                // Each pass wraps one line, [begin, end), and puts its rows ahead of those already
                // wrapped; for "a\nb\nc" the passes take "c", then "b", then "a".
                wrapAnsiText(b.contentWidth, rows, {{dimStyle, output.substr(begin, end - begin)}},
                             b.context.widths);
                std::move(wrapped.begin(), wrapped.end(), std::back_inserter(rows));
                wrapped = std::move(rows);
                allWrapped = lf == std::string_view::npos;
                end = allWrapped ? 0 : lf;
            }
            uint64_t total = wrapped.size();
            // Lines left unwrapped are only counted, row by row, so total stays exact without
            // keeping their rows.
            if (!allWrapped) {
                const std::string_view before = output.substr(0, end);
                for (size_t at = 0;;) {
                    const size_t lf = before.find('\n', at);
                    total += countWrappedRows(before.substr(at, lf - at), b.contentWidth,
                                              b.context.widths);
                    if (lf == std::string_view::npos)
                        break;
                    at = lf + 1;
                }
            }
            // For example, 8 rows in total hide 3 and show 5; with 40 earlier lines of a running
            // call the hint reads "43 earlier lines".
            const uint64_t hidden = total >= 6 ? total - 5 : 0;
            const uint64_t earlier = hidden + input.partialOutputLinesBefore;
            if (earlier > 0)
                renderExpandHint(b, std::to_string(earlier) + " earlier lines");
            const size_t shown = static_cast<size_t>(std::min<uint64_t>(total, 5));
            // wrapped holds at least `shown` rows: either 5 or more, or every row when all were
            // wrapped.
            for (size_t i = wrapped.size() - shown; i < wrapped.size(); ++i)
                b.rows.push_back(std::move(wrapped[i]));
        }
    }

    const bool elapsedKnown =
        input.startMs && b.context.nowValid && b.context.nowMs >= *input.startMs;
    std::string footer;
    // A known duration is used once finished; otherwise the time since start is shown, as
    // "Elapsed" while running and "Took" after.
    if (!input.running && input.durationMs)
        footer = formatTookFooter(formatDuration(*input.durationMs));
    else if (elapsedKnown)
        footer = (input.running ? "Elapsed " : "Took ") +
                 formatDuration(static_cast<uint64_t>(b.context.nowMs - *input.startMs));
    if (!footer.empty()) {
        b.addEmptyRow();
        b.addLine(dimStyle, b.keep(std::move(footer)));
    }
}

void renderReadView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    const auto offset = jsonGetInt(args, "offset");
    const auto limit = jsonGetInt(args, "limit");
    std::string range;
    if (limit) {
        const int64_t first = offset.value_or(1);
        // Offset 5 and limit 10 give ":5-14"; a limit alone starts at 1. If last comes to 0, as
        // with offset 1 and limit 0, the offset suffix is used instead.
        const int64_t last = saturatingAdd(saturatingAdd(first, *limit), -1);
        range = last != 0 ? concat({":", std::to_string(first), "-", std::to_string(last)})
                          : formatOffsetSuffix(first);
    } else if (offset) {
        range = formatOffsetSuffix(*offset);
    }
    b.addLine({{toolNameStyle, "read"},
               {"", " "},
               renderPathSegment(b, getPathArg(args), std::nullopt),
               {rangeStyle, b.keep(std::move(range))}});
    // The file body shows only for a finished call that failed or is expanded.
    if (input.running || !(input.isError || b.context.expanded))
        return;
    std::vector<std::string_view> lines = cleanLines(b, input.result);
    if (lines.empty())
        return;
    b.addEmptyRow();
    renderHeadLines(b, lines, 10, dimStyle, "");
}

void renderEditView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    b.addLine(
        {{toolNameStyle, "edit"}, {"", " "}, renderPathSegment(b, getPathArg(args), std::nullopt)});
    if (input.running)
        return;
    std::string_view result = b.keep(sanitizeTerminalText(input.result));
    // A failure shows every result line in the error colour, with no limit.
    if (input.isError) {
        std::vector<std::string_view> lines = splitAllLines(result);
        dropTrailingBlankLines(lines);
        appendAllLines(b, lines, errorStyle);
        return;
    }
    std::string_view diff = result;
    // After the success message a blank line separates the diff; without one nothing is shown.
    if (result.size() >= 20 && result.starts_with("Successfully applied")) {
        auto blank = result.find("\n\n");
        diff = blank == std::string_view::npos ? std::string_view() : result.substr(blank + 2);
    }
    std::vector<std::string_view> lines = splitAllLines(diff);
    dropTrailingBlankLines(lines);
    if (lines.empty())
        return;
    b.addEmptyRow();
    for (std::string_view line : lines)
        b.addLine(diffLineStyle(line), line);
}

void renderWriteView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    b.addLine({{toolNameStyle, "write"},
               {"", " "},
               renderPathSegment(b, getPathArg(args), std::nullopt)});
    if (args.is_object()) {
        auto content = args.find("content");
        if (content != args.end() && content->is_string()) {
            const std::string& text = content->get_ref<const std::string&>();
            std::vector<std::string_view> lines;
            uint64_t total = 0;
            // contentLineCount is set only by a streaming preview; only the lines shown are split,
            // all of them when expanded.
            if (input.contentLineCount) {
                // A streaming preview: the head of the content, and the count of all its lines.
                // Only the lines shown are split off; blank lines at the end of the head need not
                // be at the end of the content.
                total = *input.contentLineCount;
                const uint64_t shown = b.context.expanded ? total : std::min<uint64_t>(total, 10);
                lines = splitFirstLines(b.keep(sanitizeTerminalText(text)), shown);
            } else {
                lines = cleanLines(b, text);
                total = lines.size();
            }
            if (total > 0) {
                b.addEmptyRow();
                // At most 10 lines, with a ", N total" suffix that counts every content line.
                renderHeadLines(b, lines, total, 10, dimStyle,
                                b.keep(", " + std::to_string(total) + " total"));
            }
        } else if (content != args.end() && !content->is_null()) {
            b.addEmptyRow();
            b.addLine(errorStyle, "[invalid content arg - expected string]");
        }
    }
    // A failed write adds its result lines in the error colour.
    if (!input.running && input.isError)
        appendAllLines(b, cleanLines(b, input.result), errorStyle);
}

void renderGrepView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    std::vector<StyledSegment> title{{toolNameStyle, "grep"}, {"", " "}};
    const TextArg pattern = getTextArg(args, "pattern");
    // A pattern is shown between slashes on one line; absent shows "//", invalid an error.
    if (pattern.kind == TextArg::string)
        title.push_back(
            {pathStyle, b.keep(concat({"/", flattenLines(sanitizeTerminalText(pattern.text)), "/"}))});
    else if (pattern.kind == TextArg::absent)
        title.push_back({pathStyle, "//"});
    else
        title.push_back({errorStyle, "[invalid arg]"});
    title.push_back({dimStyle, " in "});
    title.push_back(renderDirSegment(b, getTextArg(args, "path")));
    const TextArg glob = getTextArg(args, "glob");
    // An empty glob adds nothing.
    if (glob.kind == TextArg::string && !glob.text.empty())
        title.push_back(
            {dimStyle, b.keep(" (" + flattenLines(sanitizeTerminalText(glob.text)) + ")")});
    if (auto limit = jsonGetInt(args, "limit"))
        title.push_back({dimStyle, b.keep(" limit " + std::to_string(*limit))});
    b.addLine(title);
    // Grep previews up to 15 result lines; find and ls preview 20.
    renderResultPreview(b, input, 15);
}

void renderFindView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    std::vector<StyledSegment> title{{toolNameStyle, "find"}, {"", " "}};
    const TextArg pattern = getTextArg(args, "pattern");
    // An absent pattern leaves nothing before " in ".
    if (pattern.kind == TextArg::string)
        title.push_back({pathStyle, b.keep(flattenLines(sanitizeTerminalText(pattern.text)))});
    else if (pattern.kind == TextArg::invalid)
        title.push_back({errorStyle, "[invalid arg]"});
    title.push_back({dimStyle, " in "});
    title.push_back(renderDirSegment(b, getTextArg(args, "path")));
    if (auto limit = jsonGetInt(args, "limit"))
        title.push_back({dimStyle, b.keep(renderLimitSuffix(*limit))});
    b.addLine(title);
    renderResultPreview(b, input, 20);
}

void renderLsView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    std::vector<StyledSegment> title{
        {toolNameStyle, "ls"}, {"", " "}, renderPathSegment(b, getTextArg(args, "path"), ".")};
    if (auto limit = jsonGetInt(args, "limit"))
        title.push_back({dimStyle, b.keep(renderLimitSuffix(*limit))});
    b.addLine(title);
    renderResultPreview(b, input, 20);
}

} // namespace vesk
