// Mouse actions on a rendered 80x24 screen: selections become plain text, double and triple clicks
// select words and lines and copy them, a click opens a link or toggles a block, the scrollbar
// and the jump hint answer presses, and the copy key falls back to the newest answer.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "interactive/key_dispatch.h"
#include "interactive/mouse_actions.h"
#include "interactive/selection_copy.h"
#include "interactive_fixture.h"
#include "platform/files.h"
#include "terminal/clipboard.h"
#include "views/agent_event_apply.h"
#include "views/mouse_drag.h"
#include "views/tool_item.h"
#include "views/screen.h"
#include "views/transcript_layout.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {
namespace {

std::string freshFolder(std::string_view name) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesk-test-" + std::string(name) + "-" +
                                                  std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

struct SCOPED_CAPABILITY MouseFixture : test::InteractiveFixture {
    App& app = ia.app;

    MouseFixture() ACQUIRE(ia.app.loopThread) {
        // No desktop clipboard: a copy is the OSC 52 sequence alone, in `written`.
        io.env.erase("DISPLAY");
        io.env.erase("WAYLAND_DISPLAY");
    }
    void add(std::string text) REQUIRES(app.loopThread) {
        appendTranscriptLine(app.transcript, std::move(text), TranscriptItem{});
    }
    void render() REQUIRES(app.loopThread) {
        wantFrame(app);
        drawFrame(app);
        flushTerminal(app);
    }
    // The content row whose plain text contains `needle`.
    uint64_t rowOf(std::string_view needle) REQUIRES(app.loopThread) {
        for (uint64_t r = 0;; ++r) {
            std::optional<std::string> row = transcriptRowText(app, r);
            if (!row)
                ADD_FAILURE() << "no row holds " << needle;
            if (!row || row->find(needle) != std::string::npos)
                return r;
        }
    }
    // The screen row of content row r (the whole transcript fits: offset 0 unless scrolled).
    uint64_t screenRow(uint64_t r) REQUIRES(app.loopThread) {
        return r - app.navigation.scroll.offset;
    }
    std::optional<std::string> selected() REQUIRES(app.loopThread) {
        return transcriptSelectedText(app);
    }
    // What the terminal got, the pass's bytes written out as at its end.
    const std::string& output() REQUIRES(app.loopThread) {
        flushTerminal(app);
        return written;
    }
    bool copied(std::string_view text) REQUIRES(app.loopThread) {
        return output().find(osc52Sequence(text)) != std::string::npos;
    }
    void select(TranscriptPoint a, TranscriptPoint b) REQUIRES(app.loopThread) {
        app.pointer.transcriptSelection = {true, true, a, b};
    }
    ~MouseFixture() RELEASE() {}
};

TEST(SelectionText, EditorPartsJoinWithoutEmptyBreaks) {
    struct Case {
        const char* text;
        EditorPosition a, b;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"abc\ndef", {0, 3}, {1, 2}, "de"},        // the empty end of "abc" adds no break
        {"a\n\nb", {0, 0}, {2, 1}, "a\nb"},        // nor does the empty line
        {"hello world", {0, 6}, {0, 99}, "world"}, // the end is clamped to the line
        {"x", {0, 1}, {0, 1}, std::nullopt},       // both ends equal
        {"x", {3, 0}, {4, 0}, std::nullopt},       // beyond the text
    };
    for (const Case& c : cases) {
        PromptEditor editor;
        editorSetText(editor, c.text);
        editor.selAnchor = c.b; // reversed ends are ordered
        editor.selHead = c.a;
        EXPECT_EQ(editorSelectedText(editor), c.want) << c.text;
    }
}

TEST(SelectionText, TranscriptRowsAreTrimmedAndNeverTakeTheScrollbarColumn) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    f.add("  x  ");
    f.add("");
    f.add("y");
    f.add(std::string(79, 'a') + "b"); // the 80th column is the scrollbar's
    f.add("ab\xe7\x95\x8c" "cd");      // a wide character at columns 2-3
    f.render();
    const uint64_t x = f.rowOf("x"), y = f.rowOf("y"), a = f.rowOf("aaa"), wide = f.rowOf("cd");
    f.select({x, 0}, {x, 79});
    EXPECT_EQ(f.selected(), "x");
    // Rows in between that show nothing keep their lines.
    f.select({x, 0}, {y, 5});
    std::string between(y - x - 1, '\n');
    EXPECT_EQ(f.selected(), "x\n" + between + "y");
    f.select({a, 77}, {a, 78});
    EXPECT_EQ(f.selected(), "aa"); // the last text column is included
    f.select({a, 78}, {a, 79});
    EXPECT_EQ(f.selected(), "a"); // the scrollbar column never is
    f.select({wide, 0}, {wide, 2});
    EXPECT_EQ(f.selected(), "ab\xe7\x95\x8c"); // starts on the last column: whole
    f.select({wide, 3}, {wide, 5});
    EXPECT_EQ(f.selected(), "cd"); // started before the selection: left out
    f.select({x, 2}, {x, 2});
    EXPECT_EQ(f.selected(), std::nullopt);
}

TEST(MouseClicks, DoubleAndTripleClicksSelectAndCopyWordsAndRows) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    f.add("abc  def");
    f.render();
    const uint64_t row = f.screenRow(f.rowOf("abc"));
    struct Case {
        uint64_t column;
        uint8_t clicks;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {1, 2, "abc"},         // on "b"
        {3, 2, "abc"},         // the space right after the word
        {4, 2, std::nullopt},  // the second space: nothing
        {6, 2, "def"},         //
        {40, 2, "abc  def"},   // beyond the text: the whole row
        {6, 3, "abc  def"},    // triple click: the whole row
    };
    for (const Case& c : cases) {
        f.written.clear();
        handleMousePress(f.ia, c.column, row, c.clicks);
        EXPECT_EQ(f.selected(), c.want) << c.column;
        if (c.want)
            EXPECT_TRUE(f.copied(*c.want)) << c.column;
        else
            EXPECT_EQ(f.output().find("\x1b]52"), std::string::npos);
    }

    // In the editor: the word under the pointer, or the line past its end.
    editorSetText(f.app.editor, "foo_bar baz");
    f.render();
    const EditorGeometry g = f.app.render.editorGeometry;
    handleMousePress(f.ia, 2, g.editorTopRow, 2);
    EXPECT_EQ(editorSelectedText(f.app.editor), "foo_bar");
    EXPECT_TRUE(f.copied("foo_bar"));
    handleMousePress(f.ia, 30, g.editorTopRow, 2);
    EXPECT_EQ(editorSelectedText(f.app.editor), "foo_bar baz");
}

// Clicks count together by when they arrived: a loop held up between handling them (a loaded
// machine) still sees a double click.
TEST(MouseClicks, ADoubleClickIsTimedByWhenItsClicksArrived) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    f.add("abc  def");
    f.render();
    const uint64_t row = f.screenRow(f.rowOf("abc"));
    const int64_t arrived = f.app.nowMs();
    for (const KeyCode code : {KeyCode::MouseClick, KeyCode::MouseRelease, KeyCode::MouseClick}) {
        f.io.sleepMs(600);
        LoopEvent event{KeyEvent::mouse(code, 1, static_cast<uint16_t>(row), 1), {}, arrived};
        EXPECT_TRUE(dispatchEvent(f.ia, event));
    }
    EXPECT_EQ(f.selected(), "abc");
}

// The editor's text begins right after its padding: a click puts the cursor before the character
// under the pointer, on the first character too, and a drag selects from the character pressed
// up to the one under the pointer.
TEST(MouseClicks, ClicksAndDragsInTheEditorLandOnTheCharacterUnderThePointer) {
    for (const uint8_t padding : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(padding));
        MouseFixture f;
        ThreadRoleScope loop(f.app.loopThread);
        ViewSettings view;
        view.editorPaddingX = padding;
        f.app.view.settings = view;
        editorSetText(f.app.editor, "hello world");
        f.render();
        const uint64_t row = f.app.render.editorGeometry.editorTopRow;
        for (const uint64_t column : {6u, 0u}) {
            handleMousePress(f.ia, padding + column, row, 1);
            handleMouseRelease(f.ia, padding + column, row);
            EXPECT_EQ(f.app.editor.cursorCol, column);
        }
        handleMousePress(f.ia, padding + 1, row, 1);
        continueMouseDrag(f.app, padding + 7, row);
        handleMouseRelease(f.ia, padding + 7, row);
        EXPECT_TRUE(f.copied("ello w")) << f.output();
    }
}

TEST(MouseClicks, ADragCopiesOnReleaseUnlessTurnedOffAndALostReleaseAlwaysCopies) {
    for (const bool copyOnSelect : {true, false}) {
        MouseFixture f;
        ThreadRoleScope loop(f.app.loopThread);
        f.ia.settings.copyOnSelect = copyOnSelect;
        f.add("hello world");
        f.render();
        const uint64_t row = f.screenRow(f.rowOf("hello"));
        handleMousePress(f.ia, 0, row, 1);
        continueMouseDrag(f.app, 4, row);
        EXPECT_TRUE(handleMouseRelease(f.ia, 4, row));
        EXPECT_EQ(f.copied("hello"), copyOnSelect);
        EXPECT_EQ(f.selected(), "hello"); // the selection stays visible
    }
    MouseFixture f;
    ThreadRoleScope fLoop(f.app.loopThread);
    f.ia.settings.copyOnSelect = false;
    f.add("hello world");
    f.render();
    const uint64_t row = f.screenRow(f.rowOf("hello"));
    handleMousePress(f.ia, 6, row, 1);
    continueMouseDrag(f.app, 10, row);
    endSelectionDrag(f.ia); // the next click came first
    EXPECT_TRUE(f.copied("world"));
    EXPECT_EQ(f.selected(), std::nullopt);
    EXPECT_FALSE(handleMouseRelease(f.ia, 10, row)); // no drag is left to end
}

TEST(MouseClicks, AClickOpensALinkAndTogglesBlocksButADragDoesNot) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    const std::string dir = freshFolder("mouse-links");
    const std::string log = dir + "/opened";
    ASSERT_TRUE(writeFileAtomic(dir + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n"));
    ASSERT_TRUE(setMode(dir + "/xdg-open", 0755));
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    f.add("see \x1b]8;;https://example.com/a\x1b\\the site\x1b]8;;\x1b\\ now");
    f.render();
    const uint64_t row = f.screenRow(f.rowOf("site"));
    handleMousePress(f.ia, 2, row, 1); // a drag ending on the link opens nothing
    continueMouseDrag(f.app, 6, row);
    handleMouseRelease(f.ia, 6, row);
    handleMousePress(f.ia, 6, row, 1);
    handleMouseRelease(f.ia, 6, row);
    handleMousePress(f.ia, 1, row, 1); // off the link: the selection is cleared
    handleMouseRelease(f.ia, 1, row);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(readFile(log).value_or(""), "https://example.com/a\n");
    EXPECT_EQ(f.selected(), std::nullopt);
}

TEST(MouseClicks, AClickTogglesOneToolBlockAndAThinkingBlock) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    ToolItem item;
    item.id = "t1";
    item.name = "bash";
    item.arguments = R"({"command":"seq 1 40"})";
    item.result = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15";
    f.app.transcript.toolItems.push_back(item);
    renderToolItem(f.app, 0);
    addThinkingItem(f.app, "pondering deeply");
    f.render();
    const uint64_t toolRow = f.screenRow(f.rowOf("seq 1 40"));
    handleMousePress(f.ia, 5, toolRow, 1);
    handleMouseRelease(f.ia, 5, toolRow);
    EXPECT_EQ(f.app.transcript.toolItems[0].expandedOverride, std::optional<bool>(true));
    EXPECT_FALSE(f.app.view.toolsExpanded); // only this block
    f.render();
    handleMousePress(f.ia, 5, f.screenRow(f.rowOf("seq 1 40")), 1);
    handleMouseRelease(f.ia, 5, f.screenRow(f.rowOf("seq 1 40")));
    EXPECT_EQ(f.app.transcript.toolItems[0].expandedOverride, std::optional<bool>(false));

    f.render();
    const uint64_t thinkingRow = f.screenRow(f.rowOf("pondering"));
    handleMousePress(f.ia, 3, thinkingRow, 1);
    handleMouseRelease(f.ia, 3, thinkingRow);
    EXPECT_EQ(f.app.transcript.collapsedThinking.size(), 1u);
}

TEST(MouseLinks, OnlyWebMailAndPlainFilesAreOpened) {
    const std::string dir = freshFolder("mouse-open");
    ASSERT_TRUE(writeFileAtomic(dir + "/notes.txt", "x"));
    ASSERT_TRUE(writeFileAtomic(dir + "/run.sh", "#!/bin/sh\n"));
    ASSERT_TRUE(setMode(dir + "/run.sh", 0755));
    struct Case {
        std::string url;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"https://example.com/x?y=1", "https://example.com/x?y=1"},
        {"HTTP://example.com", "HTTP://example.com"},
        {"mailto:a@example.com", "mailto:a@example.com"},
        {"file://" + dir + "/notes.txt", dir + "/notes.txt"},
        {"file://notes%2Etxt", dir + "/notes.txt"}, // relative to the working directory
        {"file://" + dir + "/run.sh", std::nullopt},
        {"file://" + dir, std::nullopt},
        {"file://" + dir + "/missing", std::nullopt},
        {"file://" + dir + "/notes.txt%00", std::nullopt},
        {"file://" + dir + "/notes.txt%2", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"https://", std::nullopt},
        {"https://example.com/\n-x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openableTarget(c.url, dir), c.target) << c.url;
}

TEST(MouseLinks, TheLinkUnderAColumn) {
    const std::string row = "ab\x1b[1m\x1b]8;;https://x.y/\x1b\\\xe7\x95\x8c" "cd\x1b]8;;\x1b\\ e";
    EXPECT_EQ(hyperlinkAtColumn(row, 1), std::nullopt);
    EXPECT_EQ(hyperlinkAtColumn(row, 2), "https://x.y/");
    EXPECT_EQ(hyperlinkAtColumn(row, 3), "https://x.y/"); // the wide character's second column
    EXPECT_EQ(hyperlinkAtColumn(row, 5), "https://x.y/");
    EXPECT_EQ(hyperlinkAtColumn(row, 6), std::nullopt); // after the closing sequence
    EXPECT_EQ(hyperlinkAtColumn(row, 40), std::nullopt);
}

TEST(MouseClicks, ScrollbarPressesJumpOrGrabAndTheHintGoesToTheEnd) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    for (int i = 0; i < 100; ++i)
        f.add("line " + std::to_string(i));
    ScrollState& s = f.app.navigation.scroll;
    s.scrollbarMode = 2;
    f.render();
    ASSERT_GT(s.total, s.visible);
    scrollToTop(s, 0);
    s.following = false;
    f.render();
    const ThumbGeometry before = thumbGeometry(s);
    // On the thumb: grabbed where it is, no scroll.
    handleMousePress(f.ia, 79, before.top, 1);
    EXPECT_EQ(s.offset, 0u);
    EXPECT_TRUE(f.app.pointer.thumbGrabbed);
    EXPECT_TRUE(handleMouseRelease(f.ia, 79, before.top));
    EXPECT_FALSE(f.app.pointer.thumbGrabbed);
    // Below it: the thumb is centred on the pointer.
    const uint64_t row = s.visible / 2;
    handleMousePress(f.ia, 79, row, 1);
    const ThumbGeometry after = thumbGeometry(s);
    EXPECT_LE(after.top, row);
    EXPECT_GE(after.top + after.size, row);
    EXPECT_NE(s.offset, 0u);
    handleMouseRelease(f.ia, 79, row);
    // The jump hint, drawn while the view does not follow, goes to the end and selects nothing.
    f.render();
    const uint32_t region = f.app.render.jumpBadgeRegion;
    ASSERT_NE(region, 0u);
    handleMousePress(f.ia, ((region >> 8) & 0xFFF) + 1, region >> 20, 1);
    EXPECT_EQ(s.offset, scrollBottom(s));
    EXPECT_FALSE(f.app.pointer.selectionDragActive);
    EXPECT_EQ(f.selected(), std::nullopt);
}

TEST(CopyKey, SelectionFirstThenTheLastAnswerTextThenNothing) {
    MouseFixture f;
    ThreadRoleScope loop(f.app.loopThread);
    copyMessageOrSelection(f.ia);
    EXPECT_EQ(f.app.status.transientStatus.text, "Nothing to copy");

    Message answer;
    answer.role = MessageRole::Assistant;
    answer.content = {TextBlock{"a"}, ThinkingBlock{}, TextBlock{"b"}};
    Message empty;
    empty.role = MessageRole::Assistant;
    ThreadRoleScope fAgentOwner(f.agent.owner);
    f.agent.messages = {answer, empty};
    copyMessageOrSelection(f.ia);
    EXPECT_TRUE(f.copied("b")); // what /copy copies: the answer's last text block
    EXPECT_EQ(f.app.status.transientStatus.text, "Copied!");

    f.add("picked");
    f.render();
    const uint64_t r = f.rowOf("picked");
    f.select({r, 0}, {r, 5});
    copyMessageOrSelection(f.ia);
    EXPECT_TRUE(f.copied("picked"));
    EXPECT_EQ(f.selected(), "picked"); // selections stay
}

} // namespace
} // namespace vesk
