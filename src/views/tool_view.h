// Tool-call blocks of the transcript. Each call is one block: a title naming the tool and its
// main arguments, a body chosen by the tool's name (command output, file preview, diff,
// listing), for shell calls a footer with the run time, all on a full-width background whose
// colour tells running, failed or succeeded. The argument JSON is repaired while it streams, so
// half-arrived arguments render as if closed. Colours are fixed, not the theme's.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/display_width.h"
#include "base/fixed_colours.h"
#include "render/styled_text.h"

namespace vesk {

using JsonValue = nlohmann::ordered_json;

// What one render shows of a call; every text is borrowed.
struct ToolViewInput {
    std::string_view name;
    std::string_view arguments; // JSON text, possibly incomplete while it streams
    // The arguments already read (a streaming preview reads them as they arrive); when set,
    // `arguments` is not looked at.
    const JsonValue* parsedArguments = nullptr;
    std::string_view result;               // read only once the call has finished
    std::string_view partialOutput;        // the newest lines of the output of a running call
    uint64_t partialOutputLinesBefore = 0; // the lines of its output before those
    // While the arguments stream, long texts reach the views cut to their head (what a preview
    // can show): the write view's content line count, measured over the whole content.
    std::optional<uint64_t> contentLineCount;
    std::optional<uint64_t> durationMs;
    std::optional<int64_t> startMs;
    bool isError = false;
    bool running = false;
};

struct ToolRenderContext {
    uint64_t width = 80; // terminal columns
    std::string_view homeDir;
    std::string_view cwd;
    std::string_view expandHint = "ctrl+o";
    int64_t nowMs = 0;
    bool nowValid = false;
    bool expanded = false;
    bool hyperlinks = false; // the terminal renders OSC 8 links: paths become file links
    // Each row's padding is written as a fill mark (appendRowFill): the transcript keeps every
    // block of a session, and spaces to the width would be most of its bytes.
    bool fillMarks = false;
    AmbiguousWidths widths;
};

// The rows of one block being built, and the texts they borrow from.
struct ToolViewBuilder {
    uint64_t contentWidth = 1; // max(width, 3) − 2
    ToolRenderContext context;
    std::vector<StyledRow> rows;
    std::deque<std::string> made; // texts made during the render; never move

    std::string_view keep(std::string text) { return made.emplace_back(std::move(text)); }
    // One logical line wrapped into rows.
    void addLine(const std::vector<StyledSegment>& segments);
    void addLine(std::string_view style, std::string_view text) { addLine({{style, text}}); }
    void addEmptyRow() { rows.emplace_back(); }
};

inline constexpr FixedText kToolNameStyle{"\x1b[1m", fixed::kTextFg};
inline constexpr std::string_view toolNameStyle = kToolNameStyle;
inline constexpr std::string_view pathStyle = fixed::kAccentFg;
inline constexpr std::string_view dimStyle = fixed::kMutedFg;
inline constexpr std::string_view hintKeyStyle = fixed::kDimFg;
inline constexpr std::string_view errorStyle = fixed::kErrorFg;
inline constexpr std::string_view addedStyle = fixed::kSuccessFg;
inline constexpr std::string_view rangeStyle = fixed::kWarningFg;

inline constexpr std::string_view pendingBackground = fixed::kToolPendingBgEscape;
inline constexpr std::string_view errorBackground = fixed::kToolErrorBgEscape;
inline constexpr std::string_view successBackground = fixed::kToolSuccessBgEscape;

// The whole block text: a line feed, an empty spacer row, the rows, a closing spacer row, every
// row covering max(width, 3) columns of the block's background (once its fill mark is expanded,
// with `fillMarks`).
std::string renderToolView(const ToolViewInput& input, const ToolRenderContext& context);

// The argument text parsed, repaired for streaming when it does not parse (an open string and
// open braces closed), "{}" when empty; null when even the repair does not parse. Ill-formed
// UTF-8 and lone surrogate escapes are replaced as in any JSON from outside, and the value is then
// made fit for the console (fitForConsole): the escapes are read before any byte goes, so removing
// one never makes an escape of the bytes around it.
JsonValue parseToolArguments(std::string_view text);
// The same for any JSON text, without the empty-text rule: a discarded value when even the
// repair does not parse. Read with the project's document rules (a NUL byte anywhere, or nesting
// past kMaxJsonNesting, is refused).
JsonValue parseStreamingJson(std::string_view text);
// parseStreamingJson before the value is made fit for the console: its strings as sent, but for
// the ill-formed UTF-8 and lone surrogates replaced.
JsonValue parseStreamingJsonAsSent(std::string_view text);
// A decoded text of the arguments as the views show it: each byte of ill-formed UTF-8 replaced
// by U+FFFD, then the glyphs the console cannot draw removed (stripUnsupportedGlyphs, keeping
// the private use area as a tool call's arguments do).
std::string consoleArgumentText(std::string_view text);
// Every key and string of a value made consoleArgumentText. Keys that read the same once made so
// are one member, in the place of the first, the later value winning, as the JSON reader keeps a
// key repeated in the text; so a value with keys repeated as sent is made fit only after the
// reader has merged those.
void fitForConsole(JsonValue& value);

// Appends one finished row: background, a margin space, the segments (each styled segment
// followed by a reset and the background again), spaces to the block width (or their fill
// mark), a reset.
void appendBlockRow(std::string& out, const std::vector<StyledSegment>& segments,
                    std::string_view background, uint64_t blockWidth, AmbiguousWidths widths,
                    bool fillMark = false);

// The view of any tool without a dedicated one.
void renderGenericToolView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);

// The dedicated views.
void renderBashView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);
void renderReadView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);
void renderEditView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);
void renderWriteView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);
void renderGrepView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);
void renderFindView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);
void renderLsView(ToolViewBuilder& b, const ToolViewInput& input, const JsonValue& args);

} // namespace vesk
