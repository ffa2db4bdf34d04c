/*
 * Tests how a tool call is drawn as a block of rows. Coverage includes the frame and background,
 * the reading of cut or ill-formed argument text, and the title and body of each named tool and of
 * any other. It also covers helpers for paths, links, durations, integer arguments, line heads and
 * compact JSON. Most tests go through render or renderWith, which call renderToolView and strip
 * the frame rows so that only content rows are compared. Helper tests call the text functions
 * directly on a ToolViewBuilder or on plain values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json/json_writer.h"
#include "render/escapes.h"
#include "views/tool_view.h"
#include "views/tool_view_text.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::esc;
using test::plainRows;
using test::shown;
using test::splitRows;

// Keeps the input and context next to the output, so a test can inspect both the styled text and
// its plain rows.
struct View {
    ToolViewInput input;
    ToolRenderContext context;
    std::string text;
    std::vector<std::string> rows; // plain, without the leading empty line and the spacers
};

// Fills only the name, arguments, result, running flag and width, leaving every other field at its
// default. It drops the first two plain rows and the last one. As the frame test shows, these are
// the leading empty line and the spacers around the content.
View render(std::string_view name, std::string_view args, std::string_view result = "",
            bool running = false, uint64_t width = 40) {
    View v;
    v.input.name = name;
    v.input.arguments = args;
    v.input.result = result;
    v.input.running = running;
    v.context.width = width;
    v.text = renderToolView(v.input, v.context);
    v.rows = plainRows(v.text);
    v.rows.erase(v.rows.begin(), v.rows.begin() + 2);
    v.rows.pop_back();
    return v;
}

// Trims the same rows as render, for tests that set other fields such as partial output, durations
// or the expanded flag. It relies on every block having at least the empty line and two spacers.
View renderWith(ToolViewInput input, ToolRenderContext context) {
    View v;
    v.input = input;
    v.context = context;
    v.text = renderToolView(input, context);
    v.rows = plainRows(v.text);
    v.rows.erase(v.rows.begin(), v.rows.begin() + 2);
    v.rows.pop_back();
    return v;
}

using Rows = std::vector<std::string>;

// These are the exact bytes of a 12-column block. Each spacer and the title row are padded to the
// full width in the finished background. The title is bold in its own foreground and indented by
// one space.
TEST(ToolViewFrame, FinishedCallWithoutOutput) {
    View v = render("mystery", "{}", "", false, 12);
    // An unstyled empty line, the spacer, the title, the spacer: all rows the full width.
    EXPECT_EQ(shown(v.text),
              shown(esc("\n\e[48;2;37;65;49m            \e[0m\n"
                        "\e[48;2;37;65;49m \e[1m\e[38;2;222;224;225mmystery\e[0m\e[48;2;37;65;49m"
                        "    \e[0m\n"
                        "\e[48;2;37;65;49m            \e[0m")));
}

// A call that is both running and errored takes the pending background, so the running flag is
// checked before the error flag. Once running is cleared, the error background applies.
TEST(ToolViewFrame, BackgroundFollowsStateRunningFirst) {
    ToolViewInput input;
    input.name = "x";
    input.running = true;
    input.isError = true;
    ToolRenderContext context;
    EXPECT_TRUE(renderToolView(input, context)
                    .starts_with(std::string("\n") + std::string(pendingBackground)));
    input.running = false;
    EXPECT_TRUE(renderToolView(input, context)
                    .starts_with(std::string("\n") + std::string(errorBackground)));
}

// Widths 0 to 2 still give blocks three columns wide. Every non-empty row measures 3, and only one
// column is left for text, so "ab" wraps to one letter per row.
TEST(ToolViewFrame, NarrowTerminalsGiveThreeColumnBlocks) {
    for (uint64_t width : {0, 1, 2}) {
        View v = render("ab", "{}", "", false, width);
        for (const std::string& row : splitRows(v.text)) {
            if (!row.empty()) {
                EXPECT_EQ(measureVisibleWidth(row, {}), 3u) << shown(row);
            }
        }
        EXPECT_EQ(v.rows, (Rows{" a", " b"}));
    }
}

// The OSC sequence in the name is removed whole, introducer, payload and terminator together,
// leaving "evilname".
TEST(ToolViewFrame, ToolNameFromOutsideIsSanitised) {
    View v = render("evil\x1b]0;title\x07name", "{}");
    EXPECT_EQ(v.text.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(v.rows, (Rows{" evilname"}));
}

// Cut strings and objects are closed, so a streaming call reads as far as it has arrived, and an
// empty text reads as an empty object. A cut array or a non-JSON text reads as null, which the
// bash title shows as "...".
TEST(ToolArguments, StreamingTextIsRepaired) {
    EXPECT_EQ(parseToolArguments(R"({"command":"ls -la)"), JsonValue({{"command", "ls -la"}}));
    EXPECT_EQ(parseToolArguments(R"({"a":{"b":"x\")"), JsonValue::parse(R"({"a":{"b":"x\""}})"));
    EXPECT_EQ(parseToolArguments(""), JsonValue::object());
    // Square brackets are not closed: a cut array reads as null.
    EXPECT_TRUE(parseToolArguments(R"({"a":[1,2)").is_null());
    EXPECT_TRUE(parseToolArguments("not json").is_null());

    EXPECT_EQ(render("bash", R"({"command":"ls -la)", "", true).rows[0], " $ ls -la");
    EXPECT_EQ(render("bash", R"({"a":[1,2)", "", true).rows[0], " $ ...");
}

// An icon font's glyph (the private use area) is shown as the call sends it, escaped or not;
// joiners and variation selectors still go.
TEST(ToolArguments, PrivateUseGlyphsAreShown) {
    EXPECT_EQ(parseStreamingJson(R"("\uE000")"), JsonValue("\ue000"));
    EXPECT_EQ(parseToolArguments(R"({"k\uf8ff":"a\ue0a0b\u200d\ufe0f")"),
              JsonValue({{"k\uf8ff", "a\ue0a0b"}}));
    EXPECT_EQ(render("bash", "{\"command\":\"echo \ue0b0\"}", "", true).rows[0], " $ echo \ue0b0");
}

// The view reads arguments as the call itself does: a NUL byte ends nothing, so arguments the
// tool refuses as invalid JSON are never shown as if they were the call's.
TEST(ToolArguments, TextWithANulByteIsNotRead) {
    using namespace std::string_literals;
    EXPECT_TRUE(parseToolArguments(R"({"command":"ls"})"s + '\0' + R"({"x":1})").is_null());
    EXPECT_TRUE(parseToolArguments(R"({"command":"ls)"s + '\0').is_null());
    // On a trailing NUL, the lower-level parser returns a discarded value rather than null.
    EXPECT_TRUE(parseStreamingJson("[1]\0"s).is_discarded());
    EXPECT_EQ(render("bash", R"({"command":"ls"})"s + '\0', "", true).rows[0], " $ ...");
}

// The collapsed generic summary joins key=value pairs, quoting strings. A non-object shows as
// args= followed by its compact JSON, and an empty object shows only the name.
TEST(GenericToolView, CollapsedSummary) {
    EXPECT_EQ(render("search", R"({"query":"x","limit":5})", "", false, 80).rows,
              (Rows{" search query=\"x\" limit=5"}));
    EXPECT_EQ(render("search", "[1,2]", "", false, 80).rows, (Rows{" search args=[1,2]"}));
    EXPECT_EQ(render("search", "{}", "", false, 80).rows, (Rows{" search"}));

    // A 150-byte summary keeps 97 bytes and "..."; a character straddling byte 97 goes whole.
    const std::string longValue(150, 'a');
    View v = render("t", R"({"k":")" + longValue + R"("})", "", false, 200);
    // The " t " prefix is not counted. k=" is 3 bytes, plus 94 letters, making 97 bytes before the
    // "...".
    EXPECT_EQ(v.rows[0], " t " + std::string(R"(k=")") + std::string(94, 'a') + "...");
    const std::string straddling = std::string(93, 'a') + "é" + std::string(60, 'b');
    v = render("t", R"({"k":")" + straddling + R"("})", "", false, 200);
    // Here é's two bytes would fill bytes 97 and 98. It is dropped whole, so the cut falls back to
    // 3 + 93 = 96 bytes.
    EXPECT_EQ(v.rows[0], " t " + std::string(R"(k=")") + std::string(93, 'a') + "...");
}

// Expanded, each argument gets its own rows: a multi-line string continues under its value, and
// other values appear in compact JSON. The whole result follows with trailing blank lines dropped.
// Collapsed, the result keeps ten lines plus a note: the title, r1 to r10 and "2 more lines" make
// 12 rows.
TEST(GenericToolView, ExpandedArgumentsAndResultHead) {
    ToolViewInput input;
    input.name = "t";
    input.arguments = R"({"text":"one\ntwo","n":[1,{"a":null}]})";
    std::string result;
    for (int i = 1; i <= 12; ++i)
        result += "r" + std::to_string(i) + "\n";
    result += "  \n\n";
    input.result = result;
    ToolRenderContext context;
    context.expanded = true;
    EXPECT_EQ(renderWith(input, context).rows,
              (Rows{" t", "   text: one", "     two", R"(   n: [1,{"a":null}])", " r1", " r2",
                    " r3", " r4", " r5", " r6", " r7", " r8", " r9", " r10", " r11", " r12"}));
    context.expanded = false;
    Rows collapsed = renderWith(input, context).rows;
    ASSERT_EQ(collapsed.size(), 12u);
    EXPECT_EQ(collapsed[10], " r10");
    EXPECT_EQ(collapsed[11], " ... (2 more lines, ctrl+o to expand)");
}

// A multi-line command puts each later line on its own row, with the timeout after the last. A
// non-string command is shown as invalid, while a timeout given as a numeric string is accepted.
TEST(BashView, TitleLinesAndTimeout) {
    EXPECT_EQ(render("bash", R"({"command":"cd x\nmake","timeout":30})", "", true).rows,
              (Rows{" $ cd x", " make (timeout 30s)"}));
    EXPECT_EQ(render("bash", R"({"command":5})", "", true).rows, (Rows{" $ [invalid arg]"}));
    // A control sequence in the command is shown, not obeyed and not dropped with its payload.
    EXPECT_EQ(render("bash", R"({"command":"\u001b[2J","timeout":"7"})", "", true).rows,
              (Rows{" $ \u241b[2J (timeout 7s)"}));
    EXPECT_EQ(render("bash", R"({"command":"ls \u001b]0;x; touch HIDDEN\u0007"})", "", true).rows,
              (Rows{" $ ls \u241b]0;x; touch HIDDEN\u2407"}));
}

// Collapsed bash output keeps its last five wrapped rows and notes how many lines came before
// them. At width 12 the note itself wraps over four rows.
TEST(BashView, CollapsedOutputKeepsTheLastFiveWrappedRows) {
    auto output = [](int n) {
        std::string s;
        for (int i = 1; i <= n; ++i)
            s += "l" + std::to_string(i) + "\n";
        return s;
    };
    ToolViewInput input;
    input.name = "bash";
    input.arguments = R"({"command":"x"})";
    input.running = true;
    ToolRenderContext context;
    context.width = 12;
    std::string seven = output(7);
    input.partialOutput = seven;
    EXPECT_EQ(renderWith(input, context).rows,
              (Rows{" $ x", "", " ... (2 ear", " lier lines", " , ctrl+o t", " o expand)", " l3",
                    " l4", " l5", " l6", " l7"}));
    std::string five = output(5);
    input.partialOutput = five;
    EXPECT_EQ(renderWith(input, context).rows,
              (Rows{" $ x", "", " l1", " l2", " l3", " l4", " l5"}));
    // One line wrapping into 8 rows counts as 8.
    std::string wide(80, 'w');
    input.partialOutput = wide;
    Rows rows = renderWith(input, context).rows;
    // One 80-column line at 10 columns per row makes 8 rows. Five of them are kept, so 3 are
    // counted as earlier.
    EXPECT_EQ(rows[2], " ... (3 ear");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), " wwwwwwwwww"), 5);
    // Only blanks: no output rows and no empty row for them.
    input.partialOutput = "  \n \n";
    EXPECT_EQ(renderWith(input, context).rows, (Rows{" $ x"}));
    // A running call holds only its newest lines: the lines before them count one each.
    context.width = 60;
    // partialOutputLinesBefore adds to the hidden count. With five lines all shown the count is
    // 100; with seven it is 100 + 2 = 102.
    input.partialOutputLinesBefore = 100;
    input.partialOutput = five;
    EXPECT_EQ(renderWith(input, context).rows,
              (Rows{" $ x", "", " ... (100 earlier lines, ctrl+o to expand)", " l1", " l2", " l3",
                    " l4", " l5"}));
    input.partialOutput = seven;
    EXPECT_EQ(renderWith(input, context).rows[2], " ... (102 earlier lines, ctrl+o to expand)");
}

// With a duration, the footer says Took with that duration. Without one it uses nowMs minus
// startMs, here 65000 ms shown as 1m 5s, and says Elapsed while running. When nowValid is false,
// the footer and its blank row are both dropped.
TEST(BashView, FooterTookAndElapsed) {
    ToolViewInput input;
    input.name = "bash";
    input.arguments = R"({"command":"x"})";
    ToolRenderContext context;
    context.nowMs = 100'000;
    context.nowValid = true;
    input.durationMs = 1234;
    input.startMs = 0;
    EXPECT_EQ(renderWith(input, context).rows, (Rows{" $ x", "", " Took 1.2s"}));
    input.durationMs.reset();
    input.startMs = 100'000 - 65'000;
    EXPECT_EQ(renderWith(input, context).rows.back(), " Took 1m 5s");
    input.running = true;
    EXPECT_EQ(renderWith(input, context).rows.back(), " Elapsed 1m 5s");
    context.nowValid = false;
    EXPECT_EQ(renderWith(input, context).rows, (Rows{" $ x"}));
}

TEST(ReadView, RangesAndBody) {
    struct Case {
        const char* args;
        const char* title;
    } cases[] = {
        {R"({"path":"a.txt","offset":10,"limit":20})", " read a.txt:10-29"},
        {R"({"path":"a.txt","limit":50})", " read a.txt:1-50"},
        {R"({"path":"a.txt","offset":200})", " read a.txt:200"},
        {R"({"path":"a.txt","limit":0})", " read a.txt:1"},
        {R"({"file_path":"b","path":"a"})", " read b"},
        {R"({"file_path":null,"path":"a"})", " read a"},
        {R"({"path":3})", " read [invalid arg]"},
        {R"({})", " read ..."},
        {R"({"path":"a","offset":-9223372036854775807,"limit":-9})", " read a:-9223372036854775807-"
                                                                     "-9223372036854775808"},
    };
    // A successful read with a result shows only its title.
    for (const Case& c : cases)
        EXPECT_EQ(render("read", c.args, "content", false, 80).rows, (Rows{c.title})) << c.args;

    ToolViewInput input;
    input.name = "read";
    input.arguments = R"({"path":"a"})";
    input.result = "no such file\n\n";
    input.isError = true;
    // An error result is shown below a blank row, with its trailing blank lines removed.
    EXPECT_EQ(renderWith(input, {}).rows, (Rows{" read a", "", " no such file"}));
}

TEST(EditView, DiffLinesByMarker) {
    const std::string result = "Successfully applied 1 edit to a.c\n\n"
                               "-   12 old\n"
                               "+   12 new\n"
                               "    13 same\n"
                               "+x\n";
    View v = render("edit", R"({"path":"a.c"})", result, false, 80);
    // The text after the first blank line is drawn line by line. A "-" or "+" marker followed by a
    // padded line number takes the error or added style. Context lines, and a "+" without that
    // number, stay dim.
    EXPECT_EQ(v.rows, (Rows{" edit a.c", "", " -   12 old", " +   12 new", "     13 same", " +x"}));
    auto styleOf = [&](std::string_view line) {
        size_t at = v.text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        // Takes the 19 bytes before the line, which is the length of each style escape being
        // compared.
        return v.text.substr(at - 19, 19);
    };
    EXPECT_EQ(styleOf("-   12 old"), errorStyle);
    EXPECT_EQ(styleOf("+   12 new"), addedStyle);
    EXPECT_EQ(styleOf("    13 same"), dimStyle);
    EXPECT_EQ(styleOf("+x"), dimStyle);

    // A success message with no diff shows only the title, as does a running call with no result
    // yet.
    EXPECT_EQ(render("edit", R"({"path":"a.c"})", "Successfully applied 1 edit, no diff").rows,
              (Rows{" edit a.c"}));
    EXPECT_EQ(render("edit", R"({"path":"a.c"})", "", true).rows, (Rows{" edit a.c"}));
}

TEST(WriteView, ContentPreviewAndErrors) {
    std::string content;
    for (int i = 1; i <= 12; ++i)
        content += "c" + std::to_string(i) + "\\n";
    // Twelve streamed content lines give 13 rows: the title, a blank row, ten lines and the count
    // note.
    View v = render("write", R"({"path":"f","content":")" + content + R"("})", "", true, 80);
    ASSERT_EQ(v.rows.size(), 13u);
    EXPECT_EQ(v.rows.back(), " ... (2 more lines, 12 total, ctrl+o to expand)");
    // Non-string content shows an error row, while null content shows only the title.
    EXPECT_EQ(render("write", R"({"path":"f","content":42})", "", false, 80).rows,
              (Rows{" write f", "", " [invalid content arg - expected string]"}));
    EXPECT_EQ(render("write", R"({"path":"f","content":null})").rows, (Rows{" write f"}));

    ToolViewInput input;
    input.name = "write";
    input.arguments = R"({"path":"f"})";
    input.result = "disk full";
    // A write result is shown only once isError is set.
    EXPECT_EQ(renderWith(input, {}).rows, (Rows{" write f"}));
    input.isError = true;
    EXPECT_EQ(renderWith(input, {}).rows, (Rows{" write f", "", " disk full"}));
}

// grep shows its pattern between slashes with the newline as a space, and "." for a missing path.
// The glob appears in parentheses only when it is non-empty. find shortens the home folder to ~.
// An invalid argument shows the error text in its own slot.
TEST(SearchViews, Titles) {
    struct Case {
        const char* name;
        const char* args;
        const char* title;
    } cases[] = {
        {"grep", R"({"pattern":"a\nb","path":"src","glob":"*.c","limit":5})",
         " grep /a b/ in src (*.c) limit 5"},
        {"grep", R"({})", " grep // in ."},
        {"grep", R"({"pattern":1,"glob":""})", " grep [invalid arg] in ."},
        {"find", R"({"pattern":"*.h","path":"/home/u/x","limit":3})", " find *.h in ~/x (limit 3)"},
        {"find", R"({"path":7})", " find  in [invalid arg]"},
        {"ls", R"({})", " ls ."},
        {"ls", R"({"path":"d","limit":2})", " ls d (limit 2)"},
    };
    ToolRenderContext context;
    context.width = 80;
    context.homeDir = "/home/u";
    for (const Case& c : cases) {
        ToolViewInput input;
        input.name = c.name;
        input.arguments = c.args;
        input.running = true;
        EXPECT_EQ(renderWith(input, context).rows, (Rows{c.title})) << c.args;
    }
}

// Collapsed previews keep 15 lines for grep and 20 for find and ls, which is why ls reports 10
// more from 30. The two extra rows are the title and the blank row; the final row is the count
// note. A result of only blanks adds nothing.
TEST(SearchViews, ResultPreviewLimits) {
    std::string result;
    for (int i = 1; i <= 30; ++i)
        result += "m" + std::to_string(i) + "\n";
    EXPECT_EQ(render("grep", "{}", result, false, 80).rows.size(), 2u + 15 + 1);
    EXPECT_EQ(render("find", "{}", result, false, 80).rows.size(), 2u + 20 + 1);
    EXPECT_EQ(render("ls", "{}", result, false, 80).rows.back(),
              " ... (10 more lines, ctrl+o to expand)");
    EXPECT_EQ(render("ls", "{}", " \n", false, 80).rows, (Rows{" ls ."}));
}

// With hyperlinks on, a relative path is joined to cwd and percent-encoded in an OSC 8 link, while
// the visible text stays as given. A home path shows as ~ but links to the full path. A missing
// value uses the fallback, or shows a dim "..." without one. An invalid value shows the error
// text.
TEST(PathSegments, LinksWhenTheTerminalRendersThem) {
    ToolViewBuilder b;
    b.context.hyperlinks = true;
    b.context.cwd = "/w d";
    b.context.homeDir = "/home/u";
    auto text = [&](StyledSegment s) {
        return shown(s.text);
    };
    EXPECT_EQ(text(renderPathSegment(b, {TextArg::string, "rel/f"}, std::nullopt)),
              shown(esc("\e]8;;file:///w%20d/rel/f\e\\rel/f\e]8;;\e\\")));
    EXPECT_EQ(text(renderPathSegment(b, {TextArg::string, "/home/u/x"}, std::nullopt)),
              shown(esc("\e]8;;file:///home/u/x\e\\~/x\e]8;;\e\\")));
    EXPECT_EQ(text(renderPathSegment(b, {}, ".")),
              shown(esc("\e]8;;file:///w%20d/.\e\\.\e]8;;\e\\")));
    StyledSegment missing = renderPathSegment(b, {}, std::nullopt);
    EXPECT_EQ(missing.style, dimStyle);
    EXPECT_EQ(missing.text, "...");
    StyledSegment invalid = renderPathSegment(b, {TextArg::invalid, {}}, ".");
    EXPECT_EQ(invalid.style, errorStyle);
    EXPECT_EQ(invalid.text, "[invalid arg]");
    // A link reopens on every row it wraps onto: a path whose link would pass 2,048 bytes is
    // shown unlinked.
    const std::string longPath = "/" + std::string(kMaxLinkTargetBytes, 'p');
    EXPECT_EQ(text(renderPathSegment(b, {TextArg::string, longPath}, std::nullopt)), longPath);
    // Without a cwd a relative path cannot be made absolute, so it is shown without a link.
    b.context.cwd = "";
    EXPECT_EQ(text(renderPathSegment(b, {TextArg::string, "rel"}, std::nullopt)), "rel");
}

// tildeHomePath matches the home folder only as whole path components, so /home/user2 stays as it
// is, and an empty home changes nothing. makeFileUrl percent-encodes bytes outside its kept set,
// writing é as its two UTF-8 bytes. A drive path gets only two slashes.
TEST(ToolViewText, HomeFolderAndFileUrls) {
    EXPECT_EQ(tildeHomePath("/home/u", "/home/u"), "~");
    EXPECT_EQ(tildeHomePath("/home/u/x", "/home/u"), "~/x");
    EXPECT_EQ(tildeHomePath("/home/user2", "/home/u"), "/home/user2");
    EXPECT_EQ(tildeHomePath("/home/u/x", ""), "/home/u/x");
    EXPECT_EQ(makeFileUrl("/a b"), "file:///a%20b");
    EXPECT_EQ(makeFileUrl("C:/x"), "file://C:/x");
    EXPECT_EQ(makeFileUrl("!-./:_~%#?\\é"), "file://!-./:_~%25%23%3F%5C%C3%A9");
}

// Below a minute, seconds are shown with one decimal, so 950 rounds to 1.0s and 59999 to 60.0s.
// From 60000 ms, whole minutes and seconds are used. From 3600000 ms, hours are added, with zero
// parts kept.
TEST(ToolViewText, Durations) {
    struct Case {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "0.0s"},       {950, "1.0s"},      {1234, "1.2s"},          {59'999, "60.0s"},
        {60'000, "1m 0s"}, {125'000, "2m 5s"}, {3'600'000, "1h 0m 0s"}, {3'607'000, "1h 0m 7s"}};
    for (const Case& c : cases)
        EXPECT_EQ(formatDuration(c.ms), c.text) << c.ms;
}

// Strings are trimmed and may use _ only between digits. Floats are truncated toward zero, and
// numbers beyond int64 are clamped to its limits. A string beyond the range gives no value, as do
// booleans and a non-object.
TEST(ToolViewText, IntegerArguments) {
    const JsonValue args = JsonValue::parse(R"({"s":" 30\t","f":2.9,"n":-2.9,"big":1e300,
        "neg":-1e300,"u":"1_000","bad1":"_1","bad2":"1_","bad3":"+_1","letters":"abc",
        "b":true,"over":"9223372036854775808","min":"-9223372036854775808","uns":18446744073709551615})");
    struct Case {
        const char* member;
        std::optional<int64_t> value;
    } cases[] = {{"s", 30},
                 {"f", 2},
                 {"n", -2},
                 {"big", INT64_MAX},
                 {"neg", INT64_MIN},
                 {"u", 1000},
                 {"bad1", std::nullopt},
                 {"bad2", std::nullopt},
                 {"bad3", std::nullopt},
                 {"letters", std::nullopt},
                 {"b", std::nullopt},
                 {"over", std::nullopt},
                 {"min", INT64_MIN},
                 {"uns", INT64_MAX},
                 {"missing", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(jsonGetInt(args, c.member), c.value) << c.member;
    EXPECT_EQ(jsonGetInt(JsonValue::array({1}), "s"), std::nullopt);
}

// splitAllLines keeps the empty piece after a final newline, so "a\nb\n" gives three pieces and an
// empty text gives one; dropTrailingBlankLines removes such pieces. renderHeadLines with a limit
// of 10 adds a note only past the limit: ten lines give ten rows, eleven give ten plus "1 more
// lines".
TEST(ToolViewText, LinesAndHeads) {
    std::vector<std::string_view> lines = splitAllLines("a\nb\n");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", ""}));
    dropTrailingBlankLines(lines);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitAllLines("").size(), 1u);
    EXPECT_EQ(trimOutput(" \n x \n "), "x");

    std::vector<std::string> storage;
    for (int i = 0; i < 11; ++i)
        storage.push_back("l" + std::to_string(i));
    std::vector<std::string_view> ten(storage.begin(), storage.begin() + 10);
    std::vector<std::string_view> eleven(storage.begin(), storage.end());
    ToolViewBuilder b;
    b.contentWidth = 78;
    renderHeadLines(b, ten, 10, dimStyle, "");
    EXPECT_EQ(b.rows.size(), 10u);
    ToolViewBuilder c;
    c.contentWidth = 78;
    renderHeadLines(c, eleven, 10, dimStyle, "");
    ASSERT_EQ(c.rows.size(), 11u);
    EXPECT_EQ(test::plain(joinStyledRow(c.rows[10])), "... (1 more lines, ctrl+o to expand)");
}

TEST(ToolViewText, CompactJson) {
    auto written = [](std::string_view json) {
        std::string out;
        writeJsonValue(out, JsonValue::parse(json), kDisplayJson);
        return out;
    };
    // kDisplayJson drops every space between tokens and writes numbers without exponents: 1e-7 is
    // spelled out and 2.5e10 is written whole. Strings escape the tab, the quote, the backslash
    // and control codes, while DEL and é stay as raw bytes.
    EXPECT_EQ(written(R"({ "a" : 1, "b" : [ true, null ] })"), R"({"a":1,"b":[true,null]})");
    EXPECT_EQ(written("0.1"), "0.1");
    EXPECT_EQ(written("1e-7"), "0.0000001");
    EXPECT_EQ(written("2.5e10"), "25000000000");
    EXPECT_EQ(written("1e300"), "0");
    EXPECT_EQ(written("-3"), "-3");
    EXPECT_EQ(written(R"("t\tq\"b\\c\u0001\u007f é")"), R"("t\tq\"b\\c\u0001)"
                                                        "\x7f"
                                                        R"( é")");
}

} // namespace
} // namespace vesk
