#include "session/session_listing.h"

#include <gtest/gtest.h>

#include "agent/message_json.h"
#include "session/session_lookup.h"
#include "session/session_store.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

std::string header(std::string_view id) {
    return "{\"type\":\"session\",\"version\":3,\"id\":\"" + std::string(id) +
           "\",\"timestamp\":\"t\",\"cwd\":\"/w\"}\n";
}
std::string userLine(std::string_view id, std::string_view contentJson) {
    return "{\"type\":\"message\",\"id\":\"" + std::string(id) +
           "\",\"parentId\":null,\"message\":{\"role\":\"user\",\"content\":" +
           std::string(contentJson) + "}}\n";
}

TEST(SessionListing, RowsNewestFirstWithNamesCountsAndPreviews) {
    TempDir dir;
    FakeIo io;
    std::string folder = "sessions/--w--/";
    // Older session: named twice (the later name wins even off the branch); tool results count.
    dir.write(
        folder + "2026-01-01T10-00-00-000Z_x.jsonl",
        header("x") + userLine("a", "\"  first\\n line \"") +
            "{\"type\":\"session_info\",\"id\":\"n1\",\"name\":\"one\"}\n"
            "{\"type\":\"message\",\"id\":\"b\",\"message\":{\"role\":\"toolResult\"}}\n"
            "{\"type\":\"session_info\",\"id\":\"n2\",\"parentId\":\"zz\",\"name\":\"two\"}\n");
    // Newer session: first user message is only blanks, the next gives the preview; an image
    // block comes before the text block.
    dir.write(folder + "2026-01-02T09-00-00-000Z_y.jsonl",
              header("y") + userLine("a", "\"\\n  \\n\"") +
                  userLine("b", R"([{"type":"image","data":"AA"},{"type":"text","text":"look"}])"));
    // Not conversational: header and a model change only.
    dir.write(folder + "2026-01-03T09-00-00-000Z_z.jsonl",
              header("z") + "{\"type\":\"model_change\",\"id\":\"m\",\"provider\":\"p\"}\n");
    // No header first: listed with an empty id; a skill block alone previews as its name.
    dir.write(folder + "2026-01-00T00-00-00-000Z_h.jsonl",
              userLine("a", "\"<skill name=\\\"pdf\\\">body</skill>\"") + header("late"));
    dir.write(folder + "notes.JSONL", header("q") + userLine("a", "\"x\""));
    dir.write("sessions/--other--/2027-01-01T00-00-00-000Z_o.jsonl",
              header("o") + userLine("a", "\"x\""));

    auto rows = listSessionsInDir(io, dir / "sessions", "/w");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].id, "y");
    EXPECT_EQ((*rows)[0].firstMessage, "look");
    EXPECT_EQ((*rows)[0].messageCount, 2u);
    EXPECT_EQ((*rows)[1].id, "x");
    EXPECT_EQ((*rows)[1].name, "two");
    EXPECT_EQ((*rows)[1].messageCount, 2u);
    EXPECT_EQ((*rows)[1].firstMessage, "first line");
    EXPECT_EQ((*rows)[1].fileName, "2026-01-01T10-00-00-000Z_x.jsonl");
    EXPECT_EQ((*rows)[1].path, dir / folder + "2026-01-01T10-00-00-000Z_x.jsonl");
    EXPECT_GT((*rows)[1].modifiedMs, 0);
    EXPECT_EQ((*rows)[2].id, "");
    EXPECT_EQ((*rows)[2].firstMessage, "skill: pdf");

    EXPECT_EQ(formatSessionListHeader("/w", rows->size()), "sessions for /w (3):\n");
    EXPECT_EQ(formatSessionListRow((*rows)[1]),
              "  two  2 msgs  " + dir / folder + "2026-01-01T10-00-00-000Z_x.jsonl\n");
    EXPECT_TRUE(formatSessionListRow((*rows)[0]).starts_with("  (unnamed)  2 msgs  /"));

    auto none = listSessionsInDir(io, dir / "sessions", "/nowhere");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // --continue's shortcut lands on the listing's first row without summarising the rest.
    EXPECT_EQ(newestSessionInDir(dir / "sessions", "/w"), (*rows)[0].path);
    EXPECT_EQ(newestSessionInDir(dir / "sessions", "/nowhere"), std::nullopt);
}

// The listing and the loader take the same header, or resuming by the listed id would report
// another session's id: only the file's first JSON object is a header (a later one, as in two
// files joined, changes nothing), and a line nested too deep for the loader is skipped by both.
TEST(SessionListing, ListingAndLoaderAgreeOnTheHeader) {
    const size_t tooDeep = kMaxMessageLineNesting + 1;
    const std::string deep =
        "{\"type\":\"session\",\"id\":\"deep\",\"x\":" + std::string(tooDeep, '[') +
        std::string(tooDeep, ']') + "}\n";
    struct Case {
        const char* name;
        std::string text;
        std::string id, cwd;
        std::optional<std::string> parent;
    };
    const std::vector<Case> cases = {
        {"two headers: the first wins for every field",
         header("first") + userLine("a", "\"x\"") +
             "{\"type\":\"session\",\"id\":\"second\",\"cwd\":\"/b\",\"parentSession\":\"/p\"}\n",
         "first", "/w", std::nullopt},
        {"header after an entry is none", userLine("a", "\"x\"") + header("late"), "", "",
         std::nullopt},
        {"a line too deep to read is skipped by both",
         deep + header("next") + userLine("a", "\"x\""), "next", "/w", std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        FakeIo io;
        dir.write("sessions/--w--/2026-01-01T00-00-00-000Z_s.jsonl", c.text);
        auto rows = listSessionsInDir(io, dir / "sessions", "/w");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u) << c.name;
        auto store = loadSessionStore(io, (*rows)[0].path);
        ASSERT_TRUE(store) << c.name;
        EXPECT_EQ((*rows)[0].id, c.id) << c.name;
        EXPECT_EQ((*store)->id(), c.id) << c.name;
        EXPECT_EQ((*store)->cwd(), c.cwd) << c.name;
        EXPECT_EQ((*store)->parentSession(), c.parent) << c.name;
    }
}

// The shortcut reads a file in pieces: a message after a long first line, a line that straddles
// two pieces and a last line without a line feed must all be found; a file of other entries only
// is passed over for an older one.
TEST(SessionListing, NewestConversationIsFoundAcrossReadPieces) {
    TempDir dir;
    const std::string folder = "sessions/--w--/";
    const std::string custom =
        R"({"type":"custom","id":"c","data":")" + std::string(1500000, 'd') + "\"}\n";
    std::string last = userLine("a", "\"x\"");
    last.pop_back();
    const std::string cases[] = {
        header("p") + custom + userLine("a", "\"x\""),
        header("q") + std::string((1 << 20) - 60, ' ') + "\n" + userLine("a", "\"x\""),
        header("r") + custom + last,
    };
    for (const auto& text : cases) {
        dir.write(folder + "2026-01-01T00-00-00-000Z_old.jsonl", header("o") + last);
        dir.write(folder + "2026-01-02T00-00-00-000Z_new.jsonl", text);
        EXPECT_EQ(newestSessionInDir(dir / "sessions", "/w"),
                  dir / folder + "2026-01-02T00-00-00-000Z_new.jsonl");
    }
    dir.write(folder + "2026-01-02T00-00-00-000Z_new.jsonl", header("n") + custom + custom);
    EXPECT_EQ(newestSessionInDir(dir / "sessions", "/w"),
              dir / folder + "2026-01-01T00-00-00-000Z_old.jsonl");
}

TEST(SessionListing, PreviewsAndOrder) {
    EXPECT_EQ(previewSkillMessage("<skill name=\"pdf\" x>\nstuff\n</skill>\n\nSummarise this"),
              "Summarise this");
    EXPECT_EQ(previewSkillMessage("<skill name=\"pdf\">stuff</skill>  \n"), "skill: pdf");
    EXPECT_EQ(previewSkillMessage("<skill broken"), "<skill broken");
    EXPECT_EQ(previewText(std::string(300, 'a')), std::string(200, 'a'));
    EXPECT_EQ(previewText("\n \n  "), std::nullopt);
    EXPECT_EQ(previewText("a\x1b[31mb\x7f"), "a[31mb");
    EXPECT_TRUE(sessionPathLessThan("d/2026-01-02_y.jsonl", "e/2026-01-01_x.jsonl"));
    EXPECT_TRUE(sessionPathLessThan("abc", "ab"));
    EXPECT_FALSE(sessionPathLessThan("ab", "ab"));
    // A name from a file cannot drive the terminal.
    SessionListRow row;
    row.name = "evil\x1b]0;title\x07";
    row.path = "p";
    EXPECT_EQ(formatSessionListRow(row), "  evil?]0;title?  0 msgs  p\n");
}

TEST(SessionLookup, FindsByIdPieceAcrossFolders) {
    TempDir dir;
    FakeIo io;
    dir.write("s/--a--/2026-01-01T00-00-00-000Z_abc-123.jsonl", "{}\n");
    dir.write("s/--b--/2026-01-01T00-00-00-000Z_def-456.jsonl", "{}\n");
    dir.write("s/--b--/noid.jsonl", "{}\n");
    dir.write("s/loose_zzz.jsonl", "{}\n");
    EXPECT_EQ(findSessionFile(io, dir / "s", "456"),
              dir / "s/--b--/2026-01-01T00-00-00-000Z_def-456.jsonl");
    EXPECT_EQ(findSessionFile(io, dir / "s", "2026"), std::nullopt); // timestamp part only
    EXPECT_EQ(findSessionFile(io, dir / "s", "zzz"), std::nullopt);  // files in the root
    EXPECT_EQ(findSessionFile(io, dir / "s", "noid"), std::nullopt);
    EXPECT_TRUE(findSessionFile(io, dir / "s", "").has_value());
    EXPECT_EQ(findSessionFile(io, dir / "s", "abc", SessionIdMatch::Exact), std::nullopt);
    EXPECT_EQ(findSessionFile(io, dir / "s", "abc-123", SessionIdMatch::Exact),
              dir / "s/--a--/2026-01-01T00-00-00-000Z_abc-123.jsonl");
    EXPECT_EQ(findSessionFile(io, dir / "missing", ""), std::nullopt);
    EXPECT_EQ(sessionFileIdPart("a_b_c.jsonl"), "c");
}

} // namespace
} // namespace vesk
