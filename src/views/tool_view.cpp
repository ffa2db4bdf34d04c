/*
 * Builds the text of one tool-call block from a call's name, argument JSON, result and state.
 * Arguments may be cut off mid-stream: parseToolArguments repairs them, parses, retries after
 * closing an open string and open braces, then cleans every key and string for the console.
 * renderToolView chooses a body renderer by exact tool name; each renderer adds wrapped rows to a
 * ToolViewBuilder. The rows are then framed by empty spacer rows, and appendBlockRow pads each row
 * to the block width on a background chosen by running, error or success.
 */
#include "views/tool_view.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "base/utf8.h"
#include "render/plain_text.h"
#include "views/tool_view_text.h"

namespace vesk {

void ToolViewBuilder::addLine(const std::vector<StyledSegment>& segments) {
    // Wraps one logical line to contentWidth and appends the resulting rows to `rows`.
    wrapAnsiText(contentWidth, rows, segments, context.widths);
}

namespace {

// The argument text as it would read if the stream stopped here: an open string closed, then
// every open brace. Square brackets are left open, so a cut array stays unparseable.
std::string repairStreamingJson(std::string_view text) {
    bool inString = false;
    bool escaped = false;
    size_t depth = 0;
    for (char c : text) {
        // Inside a string, braces are plain text; the escape flag stops \" from ending the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0)
            --depth;
    }
    // For example, {"a":"x\" ends inside a string at depth 1, so it becomes {"a":"x\""}.
    std::string repaired(text);
    if (inString)
        repaired += '"';
    repaired.append(depth, '}');
    return repaired;
}

} // namespace

std::string consoleArgumentText(std::string_view text) {
    // Valid text goes straight to the glyph filter; otherwise its ill-formed bytes are replaced
    // first.
    return isValidUtf8(text)
               ? stripUnsupportedGlyphs(text, GlyphFilter::ToolArguments)
               : stripUnsupportedGlyphs(sanitizeUtf8(text), GlyphFilter::ToolArguments);
}

void fitForConsole(JsonValue& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = consoleArgumentText(text);
    } else if (value.is_array()) {
        for (JsonValue& element : value)
            fitForConsole(element);
    } else if (value.is_object()) {
        // Keys change when cleaned, so the object is rebuilt; assigning through operator[] merges
        // keys that clean to the same text, keeping the first's place and the later value.
        JsonValue cleaned = JsonValue::object();
        for (auto& [key, member] : value.items()) {
            fitForConsole(member);
            cleaned[consoleArgumentText(key)] = std::move(member);
        }
        value = std::move(cleaned);
    }
}

JsonValue parseStreamingJsonAsSent(std::string_view text) {
    const std::optional<std::string> repaired = repairIncomingJson(text);
    // Without an incoming repair, the text is parsed as it came.
    const std::string_view json = repaired ? std::string_view(*repaired) : text;
    JsonValue v = parseJsonDocument(json);
    // Only a failed parse is retried with the streaming repair, so complete JSON is never altered.
    if (v.is_discarded())
        v = parseJsonDocument(repairStreamingJson(json));
    return v;
}

JsonValue parseStreamingJson(std::string_view text) {
    JsonValue v = parseStreamingJsonAsSent(text);
    // A discarded value is returned untouched so callers can still test it.
    if (!v.is_discarded())
        fitForConsole(v);
    return v;
}

JsonValue parseToolArguments(std::string_view text) {
    // Empty arguments read as an empty object, so the views see an object before any text has
    // arrived.
    if (text.empty())
        return JsonValue::object();
    JsonValue v = parseStreamingJson(text);
    // A failed parse becomes null rather than a discarded value.
    if (v.is_discarded())
        return nullptr;
    return v;
}

void appendBlockRow(std::string& out, const std::vector<StyledSegment>& segments,
                    std::string_view background, uint64_t blockWidth, AmbiguousWidths widths,
                    bool fillMark) {
    out.append(background).push_back(' ');
    // The margin space counts as the first column used.
    uint64_t used = 1;
    for (const StyledSegment& seg : segments) {
        if (seg.text.empty())
            continue;
        // Each styled segment is reset and the background set again, so the background continues
        // after it.
        if (!seg.style.empty())
            out.append(seg.style).append(seg.text).append("\x1b[0m").append(background);
        else
            out.append(seg.text);
        used += measureVisibleWidth(seg.text, widths);
    }
    // With blockWidth 80 and segments measuring 30 columns, used is 31 and 49 columns are padded;
    // a row already at or past the width gets no padding.
    if (used < blockWidth && fillMark)
        appendRowFill(out, blockWidth - used);
    else if (used < blockWidth)
        out.append(blockWidth - used, ' ');
    out.append("\x1b[0m");
}

void renderGenericToolView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args) {
    // Collapsed: one title line with the name and key=value pairs, or args=value when the
    // arguments are not an object.
    if (!b.context.expanded) {
        std::string summary;
        if (args.is_object()) {
            bool first = true;
            for (const auto& [key, value] : args.items()) {
                if (!first)
                    summary += ' ';
                first = false;
                summary += sanitizeTerminalText(key);
                summary += '=';
                writeJsonValue(summary, value, kDisplayJson);
            }
        } else if (!args.is_null()) {
            summary = "args=";
            writeJsonValue(summary, args, kDisplayJson);
        }
        // Cut to at most 97 bytes, moving back over UTF-8 continuation bytes so no character is
        // split, then "..." brings it to at most 100.
        if (summary.size() > 100) {
            size_t cut = 97;
            while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80)
                --cut;
            summary.resize(cut);
            summary += "...";
        }
        std::vector<StyledSegment> title{{toolNameStyle, b.keep(sanitizeTerminalText(input.name))}};
        if (!summary.empty()) {
            title.push_back({"", " "});
            title.push_back({dimStyle, b.keep(std::move(summary))});
        }
        b.addLine(title);
    } else {
        b.addLine(toolNameStyle, b.keep(sanitizeTerminalText(input.name)));
        if (args.is_object()) {
            for (const auto& [key, value] : args.items()) {
                std::string text;
                // String values are shown unquoted, so their line breaks become rows of their own
                // under the key.
                if (value.is_string())
                    text = sanitizeTerminalText(value.get_ref<const std::string&>());
                else
                    writeJsonValue(text, value, kDisplayJson);
                std::string_view kept = b.keep(std::move(text));
                std::vector<std::string_view> lines = splitAllLines(kept);
                // The first line sits after "  key: ", later ones are indented four spaces.
                b.addLine(dimStyle,
                          b.keep("  " + sanitizeTerminalText(key) + ": " + std::string(lines[0])));
                for (size_t i = 1; i < lines.size(); ++i)
                    b.addLine(dimStyle, b.keep("    " + std::string(lines[i])));
            }
        }
    }
    // A running call shows no result.
    if (input.running)
        return;
    std::string_view result = b.keep(sanitizeTerminalText(input.result));
    std::vector<std::string_view> lines = splitAllLines(result);
    dropTrailingBlankLines(lines);
    if (!lines.empty())
        renderHeadLines(b, lines, 10, input.isError ? errorStyle : dimStyle, "");
}

std::string renderToolView(const ToolViewInput& input, const ToolRenderContext& context) {
    ToolViewBuilder b;
    b.context = context;
    // Width 80 gives 78; anything below 3 gives 1. The two columns are the margin space and one
    // spare column at the right.
    b.contentWidth = std::max<uint64_t>(context.width, 3) - 2;
    JsonValue parsed;
    // The arguments are parsed only when the caller gave none already parsed.
    if (!input.parsedArguments)
        parsed = parseToolArguments(input.arguments);
    const JsonValue& args = input.parsedArguments ? *input.parsedArguments : parsed;
    const std::string_view name = input.name;
    // Exact name matches choose a dedicated view; any other name gets the generic one.
    if (name == "bash")
        renderBashView(b, input, args);
    else if (name == "read")
        renderReadView(b, input, args);
    else if (name == "edit")
        renderEditView(b, input, args);
    else if (name == "write")
        renderWriteView(b, input, args);
    else if (name == "grep")
        renderGrepView(b, input, args);
    else if (name == "find")
        renderFindView(b, input, args);
    else if (name == "ls")
        renderLsView(b, input, args);
    else
        renderGenericToolView(b, input, args);

    // Running wins over error: a running call is never drawn as failed.
    const std::string_view background = input.running   ? pendingBackground
                                        : input.isError ? errorBackground
                                                        : successBackground;
    const uint64_t blockWidth = std::max<uint64_t>(context.width, 3);
    const bool mark = context.fillMarks;
    // The leading line feed puts the block's first spacer row on a new line.
    std::string text = "\n";
    appendBlockRow(text, {}, background, blockWidth, context.widths, mark);
    for (const StyledRow& row : b.rows) {
        text += '\n';
        appendBlockRow(text, row.segments, background, blockWidth, context.widths, mark);
    }
    text += '\n';
    appendBlockRow(text, {}, background, blockWidth, context.widths, mark);
    // Spare capacity is dropped before the text is stored.
    text.shrink_to_fit();
    return text;
}

} // namespace vesk
