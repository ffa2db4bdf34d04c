// Tool-call arguments read as they stream in: wherever the whole text so far reads as arguments,
// the streamed reading gives the same, in whatever pieces it arrived; long texts keep only their
// head and the count of their lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/escapes.h"
#include "render/plain_text.h"
#include "render/styled_text.h"
#include "views/streamed_arguments.h"
#include "views/tool_view.h"
#include "views/tool_view_text.h"

namespace vesk {
namespace {

// The lines of a text as the write view counts them, the long way.
uint64_t cleanLineCount(std::string_view text) {
    const std::string clean = sanitizeTerminalText(text);
    std::vector<std::string_view> lines = splitAllLines(clean);
    dropTrailingBlankLines(lines);
    return lines.size();
}

// Feeds `text` in pieces of `piece` bytes and, after each, compares the streamed reading with
// the whole text's, where the whole text reads as arguments.
void expectSameReadingAtEveryPiece(const std::string& text, size_t piece) {
    StreamedArguments streamed;
    for (size_t at = 0; at < text.size();) {
        const size_t n = std::min(piece, text.size() - at);
        streamed.append(std::string_view(text).substr(at, n));
        at += n;
        const std::string prefix = text.substr(0, at);
        const JsonValue whole = parseToolArguments(prefix);
        if (whole.is_null())
            continue; // the whole text reads as nothing yet; the streamed one may read more
        ASSERT_EQ(streamed.preview(), whole) << "piece " << piece << " at " << at << ": " << prefix;
        const auto content = whole.find("content");
        if (content != whole.end() && content->is_string()) {
            EXPECT_EQ(streamed.contentLines(), cleanLineCount(content->get<std::string>()))
                << prefix;
        }
    }
}

TEST(StreamedArguments, ReadsLikeTheWholeTextInAnyPieces) {
    const std::vector<std::string> texts = {
        R"({"path":"src/a.cpp","content":"line 1\n\tline \"2\"\n\u00e9\u65e5 \\ /\r\n\n  \n"})",
        R"({"command":"ls -l | grep x","timeout":30})",
        R"({"path":"a","offset":10,"limit":2.5e1,"flag":true,"none":null})",
        R"( { "q" : "a b" , "opts" : {"deep":["x",{"y":"}]\""}],"n":-1.5} } )",
        R"({"path":"a","edits":[{"oldText":"x","newText":"y"}]})",
        R"({"content":"\u001b[31mred\u001b[0m\n\u001b]8;;u\u0007\n\u0007x\u001b\n\u0085y\n\n"})",
        R"({"a":1,"a":"dup","content":"x","content":"y\nz"})",
        // Keys repeated as sent are one member before keys that read alike are.
        R"({"k":2,"k\u200d":1,"k":3})",
        R"({})",
        R"([1,2])",
        // Ill-formed bytes and glyphs the console cannot draw go once the escapes are read:
        // between a backslash's escape and its letter they join nothing, and an escaped glyph
        // goes as the glyph itself does.
        "{\"content\":\"y\\\xff\xfenz\",\"path\":\"a\xc3\\u00e9\\n\\\"\xed\xa0\x80\"}",
        R"({"path":"a\ue000b\u200d\ufe0fc\ud83d\ude00\ud83d\u0041\udc00","k\ue000":1,"k":2})",
        R"({"nested":{"a\ue000":["\ud83dx","\ud800"]},"content":"z\ud83d"})",
        "{\"list\":[\"\xf0\x9f\x98\",\"\xe2\x82\xac\xe2\x82\"],\"n\":1}",
        // Lines that hold only glyphs the console cannot draw are blank.
        R"({"content":"x\u000b\n\ufe0e\n\ufe0f\u200d\n\ud800\udc00\n"})",
        // The icons of icon fonts are drawn: their line is not blank.
        R"({"content":"x\n\ue000\n\uf8ff\u200d\n"})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, text.size()})
            expectSameReadingAtEveryPiece(text, piece);
    }
}

// Random texts with escape sequences, control bytes, tabs, blank lines, ill-formed bytes and
// glyphs the console cannot draw: the streamed line count is the count of the cleaned lines.
TEST(StreamedArguments, LineCountsFollowTheCleaning) {
    std::mt19937 rng(36);
    const std::vector<std::string> alphabet = {
        "a",    " ",        "\n",   "\t",     "\x1b",   "[",      "]",          "m",         "\\",
        "\a",   "\r",       "\x7f", "\u0085", "\u00e9", "@",      "\x1b]",      "\x1b[",     "\x01",
        "\xff", "\xe2\x82", "\xc2", "\ue000", "\u200d", "\ufe0f", "\U00010000", "\U0001F600"};
    for (int round = 0; round < 3000; ++round) {
        std::string content;
        const size_t length = rng() % 30;
        for (size_t i = 0; i < length; ++i)
            content += alphabet[rng() % alphabet.size()];
        CleanLineCounter counter;
        for (size_t at = 0; at < content.size(); at += 2)
            counter.feed(std::string_view(content).substr(at, 2));
        EXPECT_EQ(counter.count(), cleanLineCount(consoleArgumentText(content)))
            << test::shown(content);
    }
}

// A write of megabytes: the head of the content and the count of its lines render the preview
// as the whole text would (its first lines and its total), and the streamed reading keeps no
// more than the head.
TEST(StreamedArguments, LongTextsKeepTheirHeadAndTheirLineCount) {
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += "line " + std::to_string(i) + "\\n";
    const std::string text = R"({"path":"big.txt","content":")" + body + R"("})";
    StreamedArguments streamed;
    for (size_t at = 0; at < text.size(); at += 7)
        streamed.append(std::string_view(text).substr(at, 7));
    const JsonValue preview = streamed.preview();
    EXPECT_EQ(preview["content"].get<std::string>().size(), StreamedArguments::kHeadBytes);
    EXPECT_EQ(streamed.contentLines(), 200000u);

    ToolViewInput whole;
    whole.name = "write";
    whole.arguments = text;
    whole.running = true;
    ToolViewInput fromHead = whole;
    fromHead.parsedArguments = &preview;
    fromHead.contentLineCount = streamed.contentLines();
    const ToolRenderContext context;
    EXPECT_EQ(renderToolView(fromHead, context), renderToolView(whole, context));
    EXPECT_NE(renderToolView(fromHead, context).find("199990 more lines, 200000 total"),
              std::string::npos);

    // Another member too long to read again at each redraw is left out; an array still open
    // makes the arguments unreadable, as it would for the whole text.
    StreamedArguments other;
    other.assign(R"({"path":"a","edits":[)" + std::string(100000, ' '));
    EXPECT_TRUE(other.preview().is_null());
    other.append("]}");
    EXPECT_EQ(other.preview(), JsonValue::parse(R"({"path":"a"})"));
}

} // namespace
} // namespace vesk
