// Where an export may not write: the open session's file by any of its names, and the session
// files of the sessions folder.
#include "session/export_target.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/message_json.h"
#include "platform/io.h"
#include "session/session_entries.h"
#include "session/session_store.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

constexpr std::string_view kOpenSession = "the target is the open session file";
constexpr std::string_view kSessionsFolder = "the target is a session file in the sessions folder";

TEST(ExportTarget, TheOpenSessionByAnyNameAndTheSessionsFolderAreRefused) {
    test::TempDir root;
    FakeIo io;
    const std::string sessions = root / "sessions";
    auto created = createSession(io, sessions, "/w");
    ASSERT_TRUE(created);
    SessionStore& store = **created;
    const std::string unwritten = store.path();
    // Not written yet: a new session lives in memory until its first message, and its path is
    // still the one its first entry goes to.
    EXPECT_EQ(refusedExportTarget(store, sessions, unwritten),
              std::optional<std::string>(kOpenSession));

    Message user;
    user.role = MessageRole::User;
    user.timestamp = 1;
    user.content.emplace_back(TextBlock{"hi"});
    std::string json;
    writeMessageJson(json, user);
    store.append(
        "u1", std::nullopt, SessionEntryKind::Message,
        formatEntryHead(SessionEntryKind::Message, "u1", std::nullopt, "2026-01-01T00:00:00.000Z") +
            ",\"message\":" + json + "}\n");
    const std::string path = store.path();
    ASSERT_TRUE(pathExists(path));
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string folderName = folder.substr(folder.rfind('/') + 1);
    ASSERT_EQ(::symlink(path.c_str(), (root / "link.html").c_str()), 0);
    ASSERT_EQ(::link(path.c_str(), (root / "hard.html").c_str()), 0);
    ASSERT_EQ(::symlink((root / "nowhere.jsonl").c_str(), (sessions + "/dangling.html").c_str()),
              0);
    ASSERT_EQ(::symlink((folder + "/future.jsonl").c_str(), (root / "future.html").c_str()), 0);

    struct Case {
        std::string target;
        std::optional<std::string_view> refused;
    };
    const Case cases[] = {
        {path, kOpenSession},
        {folder + "/../" + folderName + "/./" + name, kOpenSession},
        {root / "link.html", kOpenSession},
        {root / "hard.html", kOpenSession}, // the same file under a second name
        {folder + "/another.jsonl", kSessionsFolder},
        {sessions + "/top.jsonl", kSessionsFolder},
        {root / "sessions/../sessions/x.jsonl", kSessionsFolder},
        {root / "future.html", kSessionsFolder}, // a link to a session file yet to come
        // What the sessions folder may hold: the default page beside the session, and files that
        // are no session files. A link there that leads outside names where the write goes.
        {path + ".html", std::nullopt},
        {folder + "/notes.txt", std::nullopt},
        {sessions + "/dangling.html", std::nullopt},
        {root / "page.html", std::nullopt},
        {root / "copy.jsonl", std::nullopt},
        {root / "missing/page.html", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<std::string> refused = refusedExportTarget(store, sessions, c.target);
        EXPECT_EQ(refused, c.refused ? std::optional<std::string>(*c.refused) : std::nullopt);
    }
}

} // namespace
} // namespace vesk
