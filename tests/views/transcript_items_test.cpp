/*
 * Checks how transcript entries are turned into rows and rendered again. The cases cover
 * background rows padded and cut to the terminal width, the renderers for user, compaction, skill
 * and thinking blocks, and the rerender of every entry after a width change. Each test sets the
 * fixture's terminal width, calls a renderer and compares rows, either stripped with plain or with
 * escapes made visible with shown. TranscriptFixture holds the loop-thread capability, so the
 * REQUIRES-annotated helpers can be called from the test body. Its resize handles the change and
 * then flushes, so the bytes it writes land in the fixture's written buffer.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "render/escapes.h"
#include "views/app_fixture.h"
#include "views/inline_image.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::esc;
using test::plain;
using test::plainRows;
using test::shown;
using Rows = std::vector<std::string>;

// Background escape given to padLinesWithBackground; the expected rows show it opening each row
// and written again after an \e[0m or \e[m reset inside the line.
constexpr std::string_view kBg = "\x1b[48;2;1;2;3m";

TEST(BackgroundRows, PadCutAndResets) {
    test::AppFixture f;
    f.app.terminal.width = 8;
    // At width 8 a row is one margin space, then text up to 7 columns, then padding and a closing
    // reset. "ab" becomes " ab" plus five spaces. "abcdefghij" is cut after 'g', but its later
    // \e[1m is still copied. In " 日本語\x01 ", the three wide characters fill 6 columns and the
    // control byte takes none, leaving one space of padding.
    struct Case {
        const char* line;
        const char* row;
    } cases[] = {
        {"ab", "\\e[48;2;1;2;3m ab     \\e[0m"},
        // Cut at the last character that fits; later escapes still copied; no padding.
        {"abcdefghij\\e[1mk", "\\e[48;2;1;2;3m abcdefg\\e[1m\\e[0m"},
        {"a\\e[0mb\\e[mc\\e[00md",
         "\\e[48;2;1;2;3m a\\e[0m\\e[48;2;1;2;3mb\\e[m\\e[48;2;1;2;3mc\\e[00md"
         "   \\e[0m"},
        {"日本語\x01", "\\e[48;2;1;2;3m 日本語\x01 \\e[0m"},
    };
    // Cases write escapes as \e; esc turns them into real escape bytes for the input, and shown
    // turns the output back for comparison.
    for (const Case& c : cases) {
        std::string out;
        padLinesWithBackground(f.app.terminal, out, esc(c.line), kBg);
        EXPECT_EQ(shown(out), c.row) << c.line;
    }
    // A non-empty out gets a newline before the new row, even when the line given is empty.
    std::string out = "x";
    padLinesWithBackground(f.app.terminal, out, "", kBg);
    EXPECT_TRUE(out.starts_with("x\n"));
}

TEST(EntryRenderers, ContentWidthFollowsTheTerminal) {
    test::AppFixture f;
    // Two columns are kept back from the terminal width, and the content never gets less than one
    // column: widths 0 and 3 give 1, 4 gives 2, 80 gives 78.
    for (auto [width, content] : {std::pair{0, 1}, {3, 1}, {4, 2}, {80, 78}}) {
        f.app.terminal.width = static_cast<uint16_t>(width);
        EXPECT_EQ(contentWidth(f.app.terminal), static_cast<uint64_t>(content));
    }
}

TEST(EntryRenderers, UserBlock) {
    test::AppFixture f;
    f.app.terminal.width = 20;
    std::string out;
    renderUserMarkdown(f.app.terminal, f.app.palette(), "hello **you**", out);
    // The block is a blank row, the text with the bold markers rendered away, and a blank row;
    // every row starts with the user background and measures the full 20 columns.
    EXPECT_EQ(plainRows(out), (Rows{"", " hello you", ""}));
    for (const std::string& row : test::splitRows(out)) {
        EXPECT_TRUE(row.starts_with(f.app.palette().bg(ThemeColor::UserMessageBg)));
        EXPECT_EQ(measureVisibleWidth(row, {}), 20u);
    }
    out.clear();
    // Empty text leaves only the two blank rows.
    renderUserMarkdown(f.app.terminal, f.app.palette(), "", out);
    EXPECT_EQ(plainRows(out), (Rows{"", ""}));
}

TEST(EntryRenderers, CompactionNotice) {
    test::AppFixture f;
    // With usage present, the notice reports input and output tokens. Without it, the notice falls
    // back to tokensBefore. Both start in the BashMode colour.
    CompactionNotice withUsage;
    withUsage.usagePresent = true;
    withUsage.usage.input = 1200;
    withUsage.usage.output = 300;
    std::string out;
    renderCompactionNotice(f.app.palette(), withUsage, out);
    EXPECT_EQ(plain(out), "●  Context compacted (1200 input, 300 output tokens).");
    CompactionNotice before;
    before.tokensBefore = 45000;
    out.clear();
    renderCompactionNotice(f.app.palette(), before, out);
    EXPECT_EQ(plain(out), "●  Context compacted (45000 tokens).");
    EXPECT_TRUE(out.starts_with(f.app.palette().fg(ThemeColor::BashMode)));
}

TEST(EntryRenderers, SkillBlockCollapsedAndExpanded) {
    test::AppFixture f;
    f.app.terminal.width = 40;
    // Collapsed, the skill is one row with its name and the expand hint. Expanded, the header and
    // the name take separate rows, and the body's blank lines are kept. The path field never
    // appears in either form.
    CustomMessage m{"deploy\x1b[2J", "/x/SKILL.md", "line one\n\nline two\n\nline three", {}, {}};
    std::string out;
    renderCustomMessageBlock(f.app.terminal, f.app.view, m, out);
    EXPECT_EQ(plainRows(out), (Rows{" [skill] deploy (ctrl+o to expand)"}));
    m.expandedOverride = true;
    out.clear();
    renderCustomMessageBlock(f.app.terminal, f.app.view, m, out);
    EXPECT_EQ(plainRows(out),
              (Rows{" [skill]", " deploy", "", " line one", "", " line two", "", " line three"}));
    EXPECT_EQ(out.find("/x/SKILL.md"), std::string::npos);
}

struct SCOPED_CAPABILITY TranscriptFixture : test::AppFixture {
    TranscriptFixture() ACQUIRE(app.loopThread) {}
    ~TranscriptFixture() RELEASE() {}
    uint64_t add(std::string text, TranscriptItem item) REQUIRES(app.loopThread) {
        return appendTranscriptLine(app.transcript, std::move(text), std::move(item));
    }
    // A resize as the loop handles it, its bytes written at the end of the pass.
    bool resize() REQUIRES(app.loopThread) {
        const bool changed = handleConsoleResize(app);
        flushTerminal(app);
        return changed;
    }
    // Renders the source, stores it with the entry so it can be rendered again, and records the
    // index in thinkingEntries, the list the thinking toggles and rerenders work from.
    uint64_t addThinking(std::string source) REQUIRES(app.loopThread) {
        std::string text;
        renderThinkingBlock(app.terminal, app.palette(), source, text);
        uint64_t i = add(text, TranscriptItem::withSource(TranscriptItemKind::thinking, source));
        app.transcript.thinkingEntries.push_back(i);
        return i;
    }
};

// Entries 0 to 5 are a plain note, an assistant, a user, a thinking, a tool and a dangling custom
// entry. Dropping the width from 80 to 14 renders every sourced kind again in one pass, which
// bumps the generation once. The note and the custom entry, which refers to a missing message 9,
// keep their text.
TEST(Rerender, EveryKindAtTheNewWidthNotesKeepTheirs) {
    TranscriptFixture f;
    f.app.terminal.width = 80;
    const std::string words = "alpha beta gamma delta epsilon";
    f.add("a note of the old width", {});
    std::string text;
    renderMarkdownMessage(words, 80, text, f.app.renderOptions());
    f.add(text, TranscriptItem::withSource(TranscriptItemKind::assistant, words));
    text.clear();
    renderUserMarkdown(f.app.terminal, f.app.palette(), words, text);
    f.add(text, TranscriptItem::withSource(TranscriptItemKind::user, words));
    const uint64_t thinking = f.addThinking(words);
    f.app.transcript.collapsedThinking.push_back(thinking);
    refreshThinkingItem(f.app.transcript, f.app.terminal, f.app.palette(), thinking);
    EXPECT_EQ(plain(f.app.transcript.texts[thinking]), " · Thinking…");
    // renderToolItem appends the tool's entry, which becomes transcript index 4.
    f.app.transcript.toolItems.push_back({});
    f.app.transcript.toolItems[0].name = "t";
    f.app.transcript.toolItems[0].running = false;
    renderToolItem(f.app, 0);
    TranscriptItem dangling = TranscriptItem::referring(TranscriptItemKind::custom, 9);
    f.add("dangling", dangling);

    f.app.terminal.width = 14;
    const uint64_t generation = f.app.transcript.generation;
    rerenderChatItems(f.app);
    EXPECT_EQ(f.app.transcript.generation, generation + 1);
    EXPECT_EQ(f.app.transcript.texts[0], "a note of the old width");
    EXPECT_EQ(plainRows(f.app.transcript.texts[1]),
              (Rows{" alpha beta", " gamma delta", " epsilon"}));
    // The user block at width 14 is a blank row, three wrapped rows and a blank row.
    EXPECT_EQ(plainRows(f.app.transcript.texts[2]).size(), 5u);
    // A collapsed thinking entry shows in full again; the list keeps its index.
    EXPECT_EQ(plainRows(f.app.transcript.texts[thinking]).size(), 3u);
    EXPECT_EQ(f.app.transcript.collapsedThinking, (std::vector<uint64_t>{thinking}));
    // The tool entry's second row is measured after its fills are expanded, and spans the new 14
    // columns.
    EXPECT_EQ(
        measureVisibleWidth(expandRowFills(test::splitRows(f.app.transcript.texts[4])[1]), {}),
        14u);
    EXPECT_EQ(f.app.transcript.texts[5], "dangling");
}

// Collapsing replaces the text with collapsedThinkingText; clearing the list and refreshing
// renders the full block again from the stored source.
TEST(Rerender, ThinkingClickTogglesBetweenCollapsedAndFull) {
    TranscriptFixture f;
    const uint64_t i = f.addThinking("deep thought");
    const uint64_t note = f.add("note", {});
    const std::string full = f.app.transcript.texts[i];
    f.app.transcript.collapsedThinking.push_back(i);
    refreshThinkingItem(f.app.transcript, f.app.terminal, f.app.palette(), i);
    EXPECT_EQ(f.app.transcript.texts[i], collapsedThinkingText(f.app.palette()));
    f.app.transcript.collapsedThinking.clear();
    refreshThinkingItem(f.app.transcript, f.app.terminal, f.app.palette(), i);
    EXPECT_EQ(f.app.transcript.texts[i], full);
    // Not a thinking entry, or out of range: nothing changes.
    const uint64_t generation = f.app.transcript.generation;
    // A note and an index past the end are both ignored without bumping the generation.
    refreshThinkingItem(f.app.transcript, f.app.terminal, f.app.palette(), note);
    refreshThinkingItem(f.app.transcript, f.app.terminal, f.app.palette(), 99);
    EXPECT_EQ(f.app.transcript.generation, generation);
}

TEST(Rerender, SkillItemAppendedOnceThenReplacedInPlace) {
    TranscriptFixture f;
    f.app.transcript.customMessages.push_back({"s", "", "body", {}, {}});
    // The first render appends an entry and records its index in transcriptSlot; later renders of
    // the same message overwrite that entry instead of appending.
    renderCustomMessageItem(f.app.transcript, f.app.terminal, f.app.view, 0);
    ASSERT_EQ(f.app.transcript.texts.size(), 1u);
    EXPECT_EQ(*f.app.transcript.customMessages[0].transcriptSlot, 0u);
    f.app.transcript.customMessages[0].expandedOverride = true;
    renderCustomMessageItem(f.app.transcript, f.app.terminal, f.app.view, 0);
    ASSERT_EQ(f.app.transcript.texts.size(), 1u);
    EXPECT_EQ(plainRows(f.app.transcript.texts[0])[0], " [skill]");
    // Index 5 has no custom message, so nothing is added.
    renderCustomMessageItem(f.app.transcript, f.app.terminal, f.app.view, 5);
    EXPECT_EQ(f.app.transcript.texts.size(), 1u);
}

// A height-only change keeps the entry text. It still clears the screen and forgets the previous
// frame's rows and image ids, so the next frame is drawn in full. With graphics supported, a
// graphics command is written before the clear.
TEST(ConsoleResize, WidthChangeRendersAgainHeightOnlyRedraws) {
    TranscriptFixture f;
    const std::string words = "alpha beta gamma delta epsilon";
    std::string text;
    renderMarkdownMessage(words, 80, text, f.app.renderOptions());
    f.add(text, TranscriptItem::withSource(TranscriptItemKind::assistant, words));
    f.app.render.frameWriter.state().previousRows = {"old"};
    f.app.render.frameWriter.state().previousImageIds = {3};

    f.app.terminal.graphicsSupported = true;
    f.console = TerminalSize{80, 30};
    EXPECT_TRUE(f.resize());
    EXPECT_EQ(f.app.terminal.height, 30);
    EXPECT_EQ(f.app.transcript.texts[0], text); // height alone renders nothing again
    EXPECT_EQ(f.written, "\x1b_Ga=d,d=a,q=2\x1b\\\x1b[2J");
    EXPECT_TRUE(f.app.render.frameWriter.state().previousRows.empty());
    EXPECT_TRUE(f.app.render.frameWriter.state().previousImageIds.empty());
    EXPECT_EQ(f.completionUpdates, 1);

    // A terminal without kitty graphics is sent no graphics command: tmux would take it for
    // the window's title.
    f.app.terminal.graphicsSupported = false;
    f.written.clear();
    // The width change to 14 renders the assistant entry again, now three rows.
    f.console = TerminalSize{14, 30};
    EXPECT_TRUE(f.resize());
    EXPECT_EQ(f.written, "\x1b[2J");
    EXPECT_EQ(plainRows(f.app.transcript.texts[0]).size(), 3u);
    EXPECT_FALSE(f.resize()); // unchanged
    EXPECT_EQ(f.completionUpdates, 2);

    f.written.clear();
    // No size, width 1 and height 2 are all refused: the width stays 14 and nothing is written.
    for (auto size : {std::optional<TerminalSize>{}, std::optional{TerminalSize{1, 30}},
                      std::optional{TerminalSize{40, 2}}}) {
        f.console = size;
        EXPECT_FALSE(f.resize());
    }
    EXPECT_EQ(f.app.terminal.width, 14);
    EXPECT_TRUE(f.written.empty());
    // The terminal went through those sizes and may have dropped what it showed: back at the
    // size laid out, everything is drawn again, once.
    f.console = TerminalSize{14, 30};
    f.app.render.frameWriter.state().previousRows = {"row"};
    EXPECT_TRUE(f.resize());
    EXPECT_EQ(f.written, "\x1b[2J");
    EXPECT_TRUE(f.app.render.frameWriter.state().previousRows.empty());
    EXPECT_FALSE(f.resize());
}

// After the width goes from 80 to 40, the image's placement is rebuilt for the new width. Its
// command row lies 23 rows from the end at width 80 and 15 rows at width 40, and the entry ends in
// an empty row.
TEST(Rerender, ToolEntryGetsItsImageAgainAtTheNewWidth) {
    TranscriptFixture f;
    f.app.terminal.graphicsSupported = true;
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR\0\0\x03\x20\0\0\x02\x58\x08\x06\0\0\0", 21);
    ToolItem item;
    item.name = "read";
    item.running = false;
    item.imageBase64 = base64Encode(png);
    item.imageMime = "image/png";
    item.imageWidth = 800;
    item.imageHeight = 600;
    item.imageSizeKnown = true;
    f.app.transcript.toolItems.push_back(item);
    renderInlineImage(f.app, f.app.transcript.toolItems[0]);
    renderToolItem(f.app, 0);
    const Rows before = test::splitRows(f.app.transcript.texts[0]);
    ASSERT_GE(before.size(), 23u);
    EXPECT_TRUE(before[before.size() - 23].starts_with("\x1b_Ga=T,f=100,q=2,C=1,c=60,r=22,i=1"));
    f.app.terminal.width = 40;
    rerenderChatItems(f.app);
    const Rows after = test::splitRows(f.app.transcript.texts[0]);
    EXPECT_TRUE(after[after.size() - 15].starts_with("\x1b_Ga=T,f=100,q=2,C=1,c=38,r=14,i=1"));
    EXPECT_EQ(after.back(), "");
}

} // namespace
} // namespace vesk
