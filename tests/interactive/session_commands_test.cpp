// /resume, /clone and /import: each puts another session file in place of the current one, and
// the screen, the conversation and the open store then agree; every failure keeps the current
// session.
#include "interactive/commands/session_commands.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "interactive/key_dispatch.h"
#include "interactive/session_commands_fixture.h"
#include "session/session_store.h"

namespace vesk {
namespace {

using test::chainLines;
using test::messageLine;

// The resume test finds this session by the inner piece 1111-4222, so ids are matched by any part
// of them, not only by their start.
const std::string kOtherId = "0a0b0c0d-1111-4222-8333-444455556666";

// Unlike the fixture's kSessionHeader, the header here carries the given id. Every line, the last
// one included, ends in a newline.
std::string sessionText(const std::string& id, const std::vector<std::string>& lines) {
    std::string text = R"({"type":"session","version":3,"id":")" + id +
                       R"(","timestamp":"2026-03-02T10:00:00.000Z","cwd":"/w"})" "\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The commands wrap their notes in these codes, so the tests compare whole notes, codes included.
std::string red(std::string_view text) { return "\x1b[91m" + std::string(text) + "\x1b[0m"; }
std::string grey(std::string_view text) { return "\x1b[90m" + std::string(text) + "\x1b[0m"; }

// Collision names carry a counter before the last extension. x.jsonl and x-1.jsonl exist, so
// x.jsonl becomes x-2.jsonl. a.b.jsonl becomes a.b-1.jsonl. A name that is only .jsonl, or that
// has no extension, takes the counter at its end. A trailing slash is dropped, a backslash
// separates directories, and a source with no file name, such as /, gives an empty path.
TEST(ImportCommand, CollisionNamesCountBeforeTheExtension) {
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomic(dir / "x.jsonl", "a"));
    ASSERT_TRUE(writeFileAtomic(dir / "x-1.jsonl", "a"));
    ASSERT_TRUE(writeFileAtomic(dir / ".jsonl", "a"));
    ASSERT_TRUE(writeFileAtomic(dir / "a.b.jsonl", "a"));
    ASSERT_TRUE(writeFileAtomic(dir / "plain", "a"));
    const std::pair<std::string, std::string> cases[] = {
        {"/src/x.jsonl", "x-2.jsonl"},   {"/src/.jsonl", ".jsonl-1"},
        {"/src/a.b.jsonl", "a.b-1.jsonl"}, {"/src/plain", "plain-1"},
        {"/src/new.jsonl/", "new.jsonl"}, {"rel\\y.jsonl", "y.jsonl"},
    };
    for (const auto& [source, name] : cases)
        EXPECT_EQ(importTargetPath(dir.path(), source), dir / name) << source;
    EXPECT_EQ(importTargetPath(dir.path(), "/"), "");
}

// saved.jsonl is already taken under the root, so the import is copied to saved-1.jsonl and the
// taken file is left alone. The relative source resolves against project.cwd. The transcript is
// rebuilt from the imported session alone.
TEST(ImportCommand, CopiesUnderTheSessionsRootAndContinuesThere) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(2));
    const std::string root = t.ia.sessionsRoot;
    ASSERT_TRUE(makePath(root));
    ASSERT_TRUE(writeFileAtomic(root + "/saved.jsonl", "taken"));
    const std::string text = sessionText(kOtherId, {messageLine("i0", "", "user", "imported question")});
    ASSERT_TRUE(makePath(t.dir / "in"));
    ASSERT_TRUE(writeFileAtomic(t.dir / "in/saved.jsonl", text));
    // A relative path is taken from the working directory.
    t.ia.app.project.cwd = t.dir / "in";
    addNote(t.ia, "shown before");

    EXPECT_EQ(t.run("/import saved.jsonl"),
              grey("imported session " + kOtherId + " from " + t.dir / "in/saved.jsonl"));
    EXPECT_EQ(readFile(root + "/saved-1.jsonl").value_or(""), text);
    EXPECT_EQ(readFile(root + "/saved.jsonl").value_or(""), "taken");
    // The imported copy becomes the owned store, and ia.session points at it.
    ASSERT_EQ(t.ia.session, t.owner.get());
    EXPECT_EQ(t.owner->id(), kOtherId);
    ThreadRoleScope tAgentOwner(t.agent.owner);
    ASSERT_EQ(t.agent.messages.size(), 1u);
    EXPECT_TRUE(t.shows("imported question"));
    EXPECT_FALSE(t.shows("shown before"));
}

TEST(ImportCommand, FailuresKeepTheCurrentSession) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(2));
    SessionStore* before = t.owner.get();
    ASSERT_TRUE(writeFileAtomic(t.dir / "notes.txt", "not a session\n"));
    ASSERT_TRUE(makePath(t.dir / "folder.jsonl"));
    // A directory is reported as a missing file. A file that exists but does not parse fails only
    // after it has been copied under the sessions root.
    const std::pair<std::string, std::string> cases[] = {
        {"/import", "Usage: /import <path.jsonl>"},
        {"/import " + t.dir / "missing.jsonl", red("/import: no such file: " + t.dir / "missing.jsonl")},
        {"/import " + t.dir / "folder.jsonl", red("/import: no such file: " + t.dir / "folder.jsonl")},
        {"/import " + t.dir / "notes.txt", red("/import: parse failed")},
    };
    // Each failure adds its note and leaves both the owner and ia.session on the same store.
    for (const auto& [line, note] : cases) {
        EXPECT_EQ(t.run(line), note) << line;
        EXPECT_EQ(t.owner.get(), before) << line;
        EXPECT_EQ(t.ia.session, before) << line;
    }
    // The copy of the file that is no session stays where it was written.
    EXPECT_EQ(readFile(t.ia.sessionsRoot + "/notes.txt").value_or(""), "not a session\n");
}

TEST(ResumeCommand, ByIdShowsTheResumedConversationAndReleasesTheOldStore) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(2));
    // This must be the folder the commands derive for cwd /w, or /resume would not find the file.
    const std::string folder = t.ia.sessionsRoot + "/--w--";
    ASSERT_TRUE(makePath(folder));
    const std::string file = folder + "/2026-03-02T10-00-00-000Z_" + kOtherId + ".jsonl";
    ASSERT_TRUE(writeFileAtomic(
        file, sessionText(kOtherId, {messageLine("r0", "", "user", "resumed question")})));
    addNote(t.ia, "shown before");

    // A failed match adds a note without clearing the transcript.
    EXPECT_EQ(t.run("/resume ffff"), red("no session matching 'ffff'"));
    EXPECT_TRUE(t.shows("shown before"));

    EXPECT_EQ(t.run("/resume 1111-4222"), grey("resumed session " + kOtherId));
    EXPECT_EQ(t.owner->path(), file);
    EXPECT_EQ(t.ia.session, t.owner.get());
    EXPECT_EQ(t.ia.app.status.currentSessionPath, file);
    ThreadRoleScope tAgentOwner(t.agent.owner);
    ASSERT_EQ(t.agent.messages.size(), 1u);
    EXPECT_TRUE(t.shows("resumed question"));
    EXPECT_FALSE(t.shows("shown before"));

    // A session file that cannot be read as one keeps the conversation.
    ASSERT_TRUE(writeFileAtomic(folder + "/2026-03-03T10-00-00-000Z_feedbeef-0000-4000-8000-000000000000.jsonl",
                                "garbage\n"));
    // The garbage file matches the id, but it cannot be loaded, so the store opened before stays
    // current.
    EXPECT_EQ(t.run("/resume feedbeef"), red("[resume: cannot open]"));
    EXPECT_EQ(t.owner->path(), file);
}

TEST(ResumeCommand, WithoutAnIdOpensTheListOrSaysThereIsNone) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(2));
    // With no files, /resume adds a note and opens no overlay.
    EXPECT_EQ(t.run("/resume"), grey("no sessions for this directory"));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    const std::string folder = t.ia.sessionsRoot + "/--w--";
    ASSERT_TRUE(makePath(folder));
    ASSERT_TRUE(writeFileAtomic(folder + "/2026-03-02T10-00-00-000Z_" + kOtherId + ".jsonl",
                                sessionText(kOtherId, {messageLine("r0", "", "user", "listed")})));
    t.run("/resume");
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Sessions);
    ASSERT_EQ(t.ia.app.overlay.overlayRows.size(), 1u);
    // A row is labelled with the session's first user message.
    EXPECT_EQ(t.ia.app.overlay.overlayRows[0].label, "listed");
}

// A paste into the list's filter filters at once and never reaches the editor the list hides;
// the filter keeps to its 80 bytes, cut only between characters.
TEST(ResumeCommand, APasteFiltersTheListWithinTheFiltersLimit) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(2));
    const std::string folder = t.ia.sessionsRoot + "/--w--";
    ASSERT_TRUE(makePath(folder));
    const std::pair<std::string, std::string> sessions[] = {
        {kOtherId, "alpha question"},
        {"0a0b0c0d-1111-4222-8333-444455556667", "beta question"},
    };
    for (const auto& [id, question] : sessions)
        ASSERT_TRUE(writeFileAtomic(folder + "/2026-03-02T10-00-00-000Z_" + id + ".jsonl",
                                    sessionText(id, {messageLine("r0", "", "user", question)})));
    t.run("/resume");
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Sessions);
    ASSERT_EQ(t.ia.app.overlay.overlayRows.size(), 2u);
    // dispatchEvent returns true for the paste, because the open list takes it.
    const auto paste = [&t](std::string text) REQUIRES(t.ia.app.loopThread) {
        LoopEvent event{KeyEvent::of(KeyCode::Paste), std::move(text)};
        EXPECT_TRUE(dispatchEvent(t.ia, event));
    };
    // The line breaks and the space around the word do not reach the filter.
    paste("\r\nbeta \r\n");
    EXPECT_EQ(t.ia.app.overlay.sessionFilter, "beta");
    ASSERT_EQ(t.ia.app.overlay.overlayRows.size(), 1u);
    EXPECT_EQ(t.ia.app.overlay.overlayRows[0].label, "beta question");
    EXPECT_EQ(t.editorText(), "");

    // The filter holds 4 bytes. 75 more make 79, and the two-byte character would make 81, which
    // is over 80. The whole character is dropped, and no row matches the filter.
    paste(std::string(75, 'x') + "\xc3\xa9");
    EXPECT_EQ(t.ia.app.overlay.sessionFilter, "beta" + std::string(75, 'x'));
    EXPECT_TRUE(t.ia.app.overlay.overlayRows.empty());
}

// /clone gives a new id, records the old file as its parent session, and copies the three-message
// branch into both the store and the agent.
TEST(CloneCommand, CopiesTheBranchIntoANewCurrentSession) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(3));
    const std::string oldPath = t.owner->path();
    const std::string oldId = t.owner->id();
    const std::string note = t.run("/clone");
    EXPECT_NE(t.owner->id(), oldId);
    EXPECT_EQ(note, grey("cloned to session " + t.owner->id()));
    EXPECT_EQ(t.owner->parentSession(), oldPath);
    EXPECT_EQ(t.owner->collectBranch().size(), 3u);
    ThreadRoleScope tAgentOwner(t.agent.owner);
    EXPECT_EQ(t.agent.messages.size(), 3u);
    EXPECT_TRUE(t.shows("text 2"));
    // The clone is written at once: it holds messages.
    EXPECT_TRUE(pathExists(t.owner->path()));
}

} // namespace
} // namespace vesk
