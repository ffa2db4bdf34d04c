/*
 * Checks HTML export of sessions against several references. A fixture session with every block
 * kind, text needing escapes and an abandoned branch is compared to a golden page. A
 * multi-megabyte session written as raw JSONL must export the same page that renderSessionHtml
 * gives for its built context. The escape routine is compared byte for byte with a simple
 * reference. Further tests cover the page for an empty branch, failed writes that must leave no
 * partial or temporary file, the default output path and its length limit, and how a headless
 * browser renders the page.
 */
#include "session/html_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "agent/message_json.h"
#include "image/png_decoder.h"
#include "platform/process.h"
#include "session/session_entries.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::readOr;
using test::TempDir;

// Golden files live under the source tree named by VESK_SOURCE_DIR, not under the build folder.
std::string goldenPath(std::string_view name) {
    return std::string(VESK_SOURCE_DIR) + "/tests/session/golden/" + std::string(name);
}

void expectGolden(const std::string& actual, std::string_view name) {
    const std::string path = goldenPath(name);
    // Setting VESK_UPDATE_GOLDEN rewrites the golden file from the current output before
    // comparing, so that run passes by construction.
    if (std::getenv("VESK_UPDATE_GOLDEN")) {
        ASSERT_TRUE(writeFileAtomic(path, actual));
    }
    EXPECT_EQ(actual, readOr(path)) << "golden file " << path;
}

// Writes a message entry line directly with a fixed timestamp; the caller picks the parent, which
// lets a fixture branch the session.
void addMessage(SessionStore& store, std::string id, const Message& message,
                std::optional<std::string> parent) {
    std::string json;
    writeMessageJson(json, message);
    store.append(id, parent, SessionEntryKind::Message,
                 formatEntryHead(SessionEntryKind::Message, id, parent, "2026-01-01T00:00:00.000Z") +
                     ",\"message\":" + json + "}\n");
}

// The fixed timestamp of 1 keeps the rendered page the same from run to run.
Message message(MessageRole role, std::vector<ContentBlock> blocks) {
    Message m;
    m.role = role;
    m.timestamp = 1;
    m.content = std::move(blocks);
    return m;
}

// Every kind of block and role, text that needs escaping, an entry that yields no message and an
// abandoned branch that must not show.
std::unique_ptr<SessionStore> fixtureSession(Io& io, const TempDir& dir) {
    SessionOptions options;
    options.id = "0e0e0e0e-0000-4000-8000-000000000001";
    options.name = "Notes <draft> & more";
    auto created = createSession(io, dir.path(), "/w", options);
    EXPECT_TRUE(created);
    std::unique_ptr<SessionStore> store = std::move(*created);
    addMessage(*store, "u1",
               message(MessageRole::User,
                       {TextBlock{"Is 1 < 2 && 3 > 2? <script>alert('x')</script> \"quoted\" é"}}),
               std::nullopt);
    // x1 and a1 both take u1 as parent. Appending a1 moves the leaf, so x1 is left on an abandoned
    // branch.
    addMessage(*store, "x1", message(MessageRole::Assistant, {TextBlock{"ABANDONED"}}), "u1");
    addMessage(*store, "a1",
               message(MessageRole::Assistant,
                       {ThinkingBlock{""}, TextBlock{"Reading it."},
                        ToolCall{"c1", "read", R"({"path":"<a>.txt"})"}}),
               "u1");
    Message result = message(MessageRole::ToolResult,
                             {ToolResultBlock{"c1", "line <1> & \"2\"", "read", std::nullopt}});
    addMessage(*store, "t1", result, "a1");
    // A tool result with no tool name, so the page has to render one without it.
    Message nameless =
        message(MessageRole::ToolResult, {ToolResultBlock{"c2", "no name", std::nullopt, std::nullopt}});
    addMessage(*store, "t2", nameless, "t1");
    // A model change sits on the branch but yields no message.
    appendModelChangeEntry(*store, "p", "m");
    // The parent is the current leaf, the model change entry, so the branch passes through it.
    addMessage(*store, "a2",
               message(MessageRole::Assistant,
                       {TextBlock{""}, TextBlock{"second"}, ThinkingBlock{"why > not"}}),
               store->leafId());
    Message bash = message(MessageRole::BashExecution, {TextBlock{"a&b\n<dir>"}});
    bash.command = "ls -la";
    bash.exitCode = 0;
    addMessage(*store, "s1", bash, "a2");
    // An assistant message with no blocks at all.
    addMessage(*store, "e1", message(MessageRole::Assistant, {}), "s1");
    return store;
}

// The escape looks at eight bytes at a time: every special byte at every position of texts
// around that width, beside bytes that differ from one of them in a single bit, is replaced, and
// nothing else is touched.
TEST(HtmlExport, EscapeAtEveryPosition) {
    // The reference replaces only &, < and >; every other byte, quotes included, passes through.
    auto reference = [](std::string_view text) {
        std::string out;
        for (char c : text)
            out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        return out;
    };
    // Eight background bytes, each of which must come out unchanged.
    const char fillers[] = {'a', '\x27', '\x3d', '\x3f', '\xa6', '\xbc', '\x00', '\xff'};
    // Lengths 0 to 20 cover texts shorter than one eight-byte window, equal to it, and spanning
    // two or three of them.
    for (size_t length = 0; length <= 20; ++length)
        for (size_t at = 0; at < length; ++at)
            for (char special : {'&', '<', '>'})
                for (char filler : fillers) {
                    std::string text(length, filler);
                    text[at] = special;
                    // A second '<' three bytes after the special puts two replacements into one
                    // window whenever there is room.
                    if (at + 3 < length)
                        text[at + 3] = '<';
                    // Starting from "x" shows the escape appends to out rather than overwriting
                    // it.
                    std::string out = "x";
                    appendHtmlEscaped(out, text);
                    ASSERT_EQ(out, "x" + reference(text)) << length << " " << at;
                }
}

TEST(HtmlExport, FixtureSessionGivesTheGoldenPage) {
    TempDir dir;
    FakeIo io;
    auto store = fixtureSession(io, dir);
    const std::string out = dir / "page.html";
    ASSERT_TRUE(exportSessionHtml(*store, out));
    const std::string page = readOr(out);
    expectGolden(page, "export_fixture.html");
    // The reply x1 is on an abandoned branch and must not appear; the user's script tag must come
    // out escaped.
    EXPECT_EQ(page.find("ABANDONED"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// A long session read from its file: message lines of every shape the quick reader reads or
// leaves to the full one, branch summaries, entries that show nothing, an abandoned branch and a
// compaction, between tool outputs full of escapes and of "&", "<" and ">" that add up to
// megabytes, so the export renders on several threads and writes many pieces.
std::string longSessionText() {
    // Cycled through on every ninth entry; the last shape is a branch summary body, the others are
    // message bodies.
    const std::vector<std::string> shapes = {
        R"("message":{"role":"user","content":"a \"q\" \\ \u00e9 \ud83d\ude00 \u0026\u003c\u003e & < > \t\/","timestamp":5})",
        R"("message":{"role":"user","content":[{"type":"text","text":"a<b"},{"type":"image","data":"AAAA","mimeType":"image/png"},{"type":"thinking","thinking":"hidden"},{"type":"text","text":""},{"type":"text","text":7},{"type":"text"},"s",3,{"type":"text","text":"end&"}],"timestamp":1})",
        R"("message":{"role":"user","content":[{"type":"text","text":"before"},{"type":"toolCall","id":"c","name":"n<","arguments":{ "a" : [1, 2.50, "x<"] }}]})",
        R"("message":{"role":"assistant","content":[{"type":"thinking","thinking":""},{"type":"thinking","thinking":5},{"type":"text","text":"say <hi>"},{"type":"toolCall","id":"c1","name":"bash","arguments":{"command":"ls  <d> && echo \"\u00e9\"","n":1e2,"z":null}},{"type":"toolCall","arguments":"str<"},{"type":"toolCall","name":7}],"usage":{"input":10,"output":5},"stopReason":"toolUse","timestamp":2})",
        R"("message":{"role":"assistant","content":"string <b>","timestamp":2.5})",
        R"("message":{"role":"assistant","content":[{"type":"thinking","thinking":"","thinkingSignature":"sig"},{"type":"redactedThinking","data":"ENC"},{"type":"text","text":"","thoughtSignature":"ts"},{"type":"text","text":"signed <shown>","thoughtSignature":"ts2"}],"api":"anthropic-messages","timestamp":3})",
        R"("message":{"role":"assistant","content":[{"type":"text","text":"float usage"}],"usage":{"input":1.5}})",
        R"("message":{"role":"assistant","content":null})",
        R"("message":{"role":"toolResult","toolCallId":"c2","content":[{"type":"text","text":"a&"},{"type":"image","data":"x"},{"type":"text","text":"b>"},{"type":"text","text":1},"s"],"durationMs":1.5})",
        R"("message":{"role":"toolResult","toolCallId":"c3","toolName":7,"content":5,"durationMs":-3})",
        R"("message":{"role":"toolResult","toolName":"","content":[]})",
        R"("message":{"role":"bashExecution","command":"ls","output":"a&b\n<dir>","exitCode":0})",
        R"("message":{"role":"system","content":"sys"})",
        R"("message":"not an object")",
        R"("message":{"content":"first","role":"user","content":"second <wins>"})",
        R"("message":{"\u0072ole":"user","\u0063ontent":"escaped keys &"})",
        R"("summary":"branch <sum> & \"q\"\n")",
    };
    // Each tool output repeats this JSON-escaped piece until it holds at least 16000 bytes, which
    // carries the session past 9 MB.
    std::string piece = R"(src/a.cpp:12: \"x\" < y && z > w\t\u00e9 \ud83d\ude00 \u003c/pre\u003e\n)";
    std::string output;
    while (output.size() < 16000)
        output += piece;
    std::string text =
        R"({"type":"session","version":3,"id":"0e0e0e0e-0000-4000-8000-000000000003","timestamp":"2026-01-01T00:00:00.000Z","cwd":"/w"})"
        "\n";
    // The JSON value for the next entry's parentId: null at first, then the quoted id of the entry
    // just added.
    std::string parent = "null";
    // Writes one entry line and makes it the parent of the next one.
    auto add = [&](const std::string& id, std::string_view type, const std::string& rest) {
        text += R"({"type":")" + std::string(type) + R"(","id":")" + id + R"(","parentId":)" +
                parent + R"(,"timestamp":"2026-01-01T00:00:00.000Z",)" + rest + "}\n";
        parent = "\"" + id + "\"";
    };
    // The checks run in order, so positions 30 and 400 override the other rules, and a model
    // change wins over a shape where both match.
    for (size_t i = 0; i < 700; ++i) {
        const std::string id = "e" + std::to_string(i);
        if (i == 30) {
            // The compaction at e30 keeps the context from e12 onward.
            add(id, "compaction", R"("summary":"earlier <work> & more","firstKeptEntryId":"e12","tokensBefore":9)");
        } else if (i == 400) {
            // Restoring the old parent after e400 makes e401 its sibling, so e400 ends up on an
            // abandoned branch.
            const std::string fork = parent;
            add(id, "message", R"("message":{"role":"assistant","content":"ABANDONED"})");
            parent = fork;
        } else if (i % 37 == 5) {
            add(id, "model_change", R"("provider":"p","modelId":"m")");
        } else if (i % 9 == 0) {
            const std::string& shape = shapes[(i / 9) % shapes.size()];
            add(id, shape.starts_with(R"("summary")") ? "branch_summary" : "message", shape);
        } else {
            // Every remaining position is a large read result whose timestamp is its position.
            add(id, "message",
                R"("message":{"role":"toolResult","toolCallId":"c","toolName":"read","content":")" +
                    output + R"(","timestamp":)" + std::to_string(i) + "}");
        }
    }
    return text;
}

// The export renders from the session's lines without building its messages, on threads for a
// long session: its page is the page of the context's messages, byte for byte.
TEST(HtmlExport, LongSessionPageIsThePageOfItsContext) {
    TempDir dir;
    const std::string text = longSessionText();
    ASSERT_GT(text.size(), 9'000'000u); // past the size from which the export uses threads
    dir.write("long.jsonl", text);
    auto store = loadSessionStore(systemIo(), dir / "long.jsonl");
    ASSERT_TRUE(store);
    auto context = buildSessionContext(**store);
    ASSERT_TRUE(context);
    // The expected page is rendered from the built context's messages, the path the export itself
    // skips.
    const std::string expected = renderSessionHtml((*store)->id(), *context);
    ASSERT_TRUE(exportSessionHtml(**store, dir / "long.html"));
    const std::string page = dir.read("long.html");
    // On a mismatch the failure reports the offset of the first differing byte instead of printing
    // two multi-megabyte strings.
    EXPECT_TRUE(page == expected) << "the pages differ first at byte "
                                  << std::mismatch(page.begin(), page.end(), expected.begin(),
                                                   expected.end()).first - page.begin();
    // The compaction summary appears on the page, escaped.
    EXPECT_NE(page.find("earlier &lt;work&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(page.find("ABANDONED"), std::string::npos);
    // Blocks kept only for the service's signatures show nothing.
    EXPECT_NE(page.find("<pre>signed &lt;shown&gt;</pre>"), std::string::npos);
}

TEST(HtmlExport, EmptyBranchGivesTheSkeletonTitledById) {
    TempDir dir;
    FakeIo io;
    SessionOptions options;
    options.id = "0e0e0e0e-0000-4000-8000-000000000002";
    auto store = createSession(io, dir.path(), "/w", options);
    ASSERT_TRUE(store);
    // The model change is the branch's only entry, so there is no message to show.
    appendModelChangeEntry(**store, "p", "m");
    const std::string out = dir / "empty.html";
    ASSERT_TRUE(exportSessionHtml(**store, out));
    const std::string page = readOr(out);
    // With no name set, the title and the heading are both the session id, and the body holds only
    // the heading.
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>"
                                 "0e0e0e0e-0000-4000-8000-000000000002</title><style>"));
    EXPECT_TRUE(page.ends_with("</style></head><body><h1>0e0e0e0e-0000-4000-8000-000000000002"
                               "</h1></body></html>\n"));
}

TEST(HtmlExport, WriteFailuresLeaveNothingBehind) {
    TempDir dir;
    FakeIo io;
    auto store = fixtureSession(io, dir);

    // A missing parent folder makes the export fail and is not created.
    auto missing = exportSessionHtml(*store, dir / "no/such/folder/page.html");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::CannotWrite);
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));

    // A folder in the way: the export fails and the folder and its content are untouched.
    dir.write("taken/keep.txt", "kept");
    // The target path names an existing folder.
    auto taken = exportSessionHtml(*store, dir / "taken");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), Error::CannotWrite);
    EXPECT_EQ(dir.read("taken/keep.txt"), "kept");

    // A write that fails part-way (a file-size limit, for root too) leaves the old page whole.
    dir.write("out/page.html", "old page");
    // The size limit is scoped to the lambda so that only this export call runs under the 600-byte
    // limit.
    auto cut = [&] {
        test::FileSizeLimit limit(600);
        EXPECT_TRUE(limit.set());
        return exportSessionHtml(*store, dir / "out/page.html");
    }();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), Error::CannotWrite);
    EXPECT_EQ(dir.read("out/page.html"), "old page");
    // The folder holds a single entry, the old page, so no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              1);

    // An old page is replaced whole, and no temporary file stays beside it.
    dir.write("out/page.html", "old page");
    // A successful export replaces the old page.
    ASSERT_TRUE(exportSessionHtml(*store, dir / "out/page.html"));
    EXPECT_TRUE(dir.read("out/page.html").starts_with("<!doctype html>"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(HtmlExport, DefaultPathIsTheSessionPathPlusHtml) {
    // The default path is the session path with ".html" appended.
    auto path = formatExportHtmlPath("/s/--w--/2026_abc.jsonl");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/s/--w--/2026_abc.jsonl.html");
    // A 507-byte path gives 512 bytes with the suffix and is accepted; a 508-byte path gives 513
    // and fails with NoSpaceLeft.
    EXPECT_TRUE(formatExportHtmlPath(std::string(507, 'a')));
    auto tooLong = formatExportHtmlPath(std::string(508, 'a'));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), Error::NoSpaceLeft);
}

// The page as a browser shows it: the DOM holds the session's text as text (no element came out
// of it), the screenshot is not blank, and the console reports nothing.
TEST(HtmlExport, ChromiumRendersThePage) {
    TempDir dir;
    FakeIo io;
    auto store = fixtureSession(io, dir);
    const std::string page = dir / "page.html";
    ASSERT_TRUE(exportSessionHtml(*store, page));

    ProcessSpec spec;
    // A headless run that prints the DOM to stdout and saves a screenshot into the temp folder,
    // with its own profile folder. Logging to stderr lets console messages be checked.
    spec.argv = {"chromium",
                 "--headless",
                 "--no-sandbox",
                 "--disable-gpu",
                 "--no-first-run",
                 "--disable-extensions",
                 "--disable-background-networking",
                 "--user-data-dir=" + (dir / "profile"),
                 "--window-size=800,600",
                 "--screenshot=" + (dir / "shot.png"),
                 "--dump-dom",
                 "--enable-logging=stderr",
                 "--v=0",
                 "file://" + page};
    // 120 seconds, expressed in nanoseconds.
    spec.timeoutNs = int64_t(120) * 1'000'000'000;
    auto run = runProcess(spec);
    ASSERT_TRUE(run) << "chromium could not be started: install the chromium package";
    ASSERT_TRUE(run->succeeded()) << run->err;

    const std::string& dom = run->out;
    EXPECT_NE(dom.find("<title>Notes &lt;draft&gt; &amp; more</title>"), std::string::npos) << dom;
    // The user's script text appears as escaped text, and the DOM contains no script element at
    // all.
    EXPECT_NE(dom.find("&lt;script&gt;alert('x')&lt;/script&gt;"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
    size_t blocks = 0;
    for (size_t at = dom.find("<div class=\"msg "); at != std::string::npos;
         at = dom.find("<div class=\"msg ", at + 1))
        ++blocks;
    // Seven blocks: u1, a1, t1, t2, a2, s1 and the empty e1. The abandoned x1 and the model change
    // show no block.
    EXPECT_EQ(blocks, 7u);
    // Any console message from the page would show up in stderr with this marker.
    EXPECT_EQ(run->err.find(":CONSOLE"), std::string::npos) << run->err;

    auto png = readFile(dir / "shot.png");
    ASSERT_TRUE(png);
    auto image = decodePng(*png);
    ASSERT_TRUE(image);
    // Not blank: the coloured blocks and the text give many distinct pixel values.
    std::set<uint32_t> colours;
    // Reads the pixels four bytes at a time as red, green and blue plus one ignored byte, and
    // stops once 16 distinct colours are found.
    for (size_t i = 0; i + 3 < image->pixels.size() && colours.size() < 16; i += 4)
        colours.insert(uint32_t(image->pixels[i]) << 16 | uint32_t(image->pixels[i + 1]) << 8 |
                       image->pixels[i + 2]);
    EXPECT_GE(colours.size(), 16u);
}

} // namespace
} // namespace vesk
