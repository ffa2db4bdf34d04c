#include "session/session_store.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json_writer.h"
#include "session/session_entries.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::readOr;
using test::TempDir;

// A message entry line as the message writer makes it, for tests that need the persistence test
// to fire without the message module.
void appendUserText(SessionStore& store, std::string_view text) {
    std::string json = "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":";
    writeJsonString(json, text, kSessionJson);
    json += "}],\"timestamp\":1}";
    appendMessageJsonEntry(store, json);
}

TEST(SessionNames, FolderNamesTimestampsAndIds) {
    EXPECT_EQ(sessionDirName("C:\\work\\proj"), "C--work-proj");
    EXPECT_EQ(sessionDirName("/home/u/p"), "home-u-p");
    EXPECT_EQ(sessionDirForCwd("root", sessionDirName("//\\/")), "root/----");
    EXPECT_EQ(sessionDirForCwd("/s", sessionDirName("/home/u/p")), "/s/--home-u-p--");

    struct Case {
        int64_t ms;
        const char* text;
    };
    for (auto [ms, text] :
         {Case{0, "1970-01-01T00:00:00.000Z"}, Case{1767323045678, "2026-01-02T03:04:05.678Z"},
          Case{951782400000, "2000-02-29T00:00:00.000Z"},
          Case{253402300799999, "9999-12-31T23:59:59.999Z"}, Case{-1, "1969-12-31T23:59:59.999Z"}})
        EXPECT_EQ(formatIsoTimestamp(ms), text) << ms;

    FakeIo io;
    EXPECT_EQ(generateSessionId(io), "00010203-0405-4607-8809-0a0b0c0d0e0f");
    EXPECT_EQ(generateEntryId(io), "10111213");
    EXPECT_TRUE(isSessionIdForm("00010203-0405-4607-8809-0a0b0c0d0e0f"));
    EXPECT_FALSE(isSessionIdForm("00010203-0405-4607-8809-0a0b0c0d0e0"));
    EXPECT_FALSE(isSessionIdForm("../../etc/passwd-aaaaaaaaaaaaaaaaaaaa"));
}

// The exact bytes of a new session: nothing on disk until a user message, then the header and
// every entry in order; folder 0700, file 0600.
TEST(SessionStore, NewSessionGoldenFile) {
    TempDir dir;
    FakeIo io;
    io.wallMs = 1767323045678; // 2026-01-02T03:04:05.678Z
    auto store = createSession(io, dir / "sessions", "/home/u/p",
                               SessionOptions{std::nullopt, "demo", std::nullopt});
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    EXPECT_EQ(s.path(), dir /
                            "sessions/--home-u-p--/"
                            "2026-01-02T03-04-05-678Z_00010203-0405-4607-8809-0a0b0c0d0e0f.jsonl");
    appendModelChangeEntry(s, "anthropic", "claude");
    io.wallMs += 1;
    appendThinkingLevelChangeEntry(s, "high");
    EXPECT_FALSE(std::filesystem::exists(s.path()));
    EXPECT_FALSE(s.persisted());
    io.wallMs += 1;
    appendUserText(s, "hi \"there\"");

    const std::string golden =
        "{\"type\":\"session\",\"version\":3,\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\","
        "\"timestamp\":\"2026-01-02T03:04:05.678Z\",\"cwd\":\"/home/u/p\"}\n"
        "{\"type\":\"model_change\",\"id\":\"10111213\",\"parentId\":null,"
        "\"timestamp\":\"2026-01-02T03:04:05.678Z\",\"provider\":\"anthropic\",\"modelId\":"
        "\"claude\"}\n"
        "{\"type\":\"thinking_level_change\",\"id\":\"14151617\",\"parentId\":\"10111213\","
        "\"timestamp\":\"2026-01-02T03:04:05.679Z\",\"thinkingLevel\":\"high\"}\n"
        "{\"type\":\"message\",\"id\":\"18191a1b\",\"parentId\":\"14151617\","
        "\"timestamp\":\"2026-01-02T03:04:05.680Z\",\"message\":{\"role\":\"user\",\"content\":"
        "[{\"type\":\"text\",\"text\":\"hi \\\"there\\\"\"}],\"timestamp\":1}}\n";
    EXPECT_EQ(readOr(s.path()), golden);
    EXPECT_EQ(s.fileImage(), golden);
    EXPECT_EQ(s.leafId(), "18191a1b");
    EXPECT_EQ(s.name(), "demo"); // held, not written: no session_info line for a create

    struct stat st;
    ASSERT_EQ(::stat(s.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "sessions/--home-u-p--").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Later appends add just their line; the file stays the image.
    for (int i = 0; i < 5; ++i)
        appendErrorEntry(s, "Error: x");
    EXPECT_EQ(readOr(s.path()), s.fileImage());

    // Loading gives back the same records, leaf and header fields.
    auto loaded = loadSessionStore(io, s.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->id(), s.id());
    EXPECT_EQ((*loaded)->cwd(), "/home/u/p");
    EXPECT_EQ((*loaded)->leafId(), s.leafId());
    ASSERT_EQ((*loaded)->entryCount(), s.entryCount());
    for (size_t i = 0; i < s.entryCount(); ++i) {
        const SessionEntryRef* a = s.entryAt(i);
        const SessionEntryRef* b = (*loaded)->entryAt(i);
        EXPECT_EQ(a->id, b->id);
        EXPECT_EQ(a->parentId, b->parentId);
        EXPECT_EQ(a->kind, b->kind);
        EXPECT_EQ(a->line, std::string(b->line) + "\n");
    }
    EXPECT_TRUE((*loaded)->startsWithHeader());
    EXPECT_FALSE((*loaded)->persisted());
}

// Damaged and foreign lines survive a rewrite byte for byte; CR line ends are kept; a missing
// final line feed is added before the next line instead of joining two entries.
TEST(SessionStore, LoadKeepsTheFileImageAndRepairsTheLastLine) {
    TempDir dir;
    FakeIo io;
    const std::string original =
        "{\"type\":\"session\",\"version\":3,\"id\":\"abc\",\"cwd\":\"/w\"}\r\n"
        "\r\n"
        "{\"type\":\"message\",\"id\":\"e1\",\"parentId\":null,\"message\":{\"role\":\"user\"}}\r\n"
        "not json at all\n"
        "{\"type\":\"session_info\",\"name\":\"renamed\"}\n"
        "{\"type\":\"weird\",\"id\":\"e2\",\"parentId\":\"e1\"}\n"
        "  {\"type\":\"message\",\"id\":\"e3\",\"parentId\":7,\"message\":{}}";
    dir.write("s.jsonl", original);
    auto loaded = loadSessionStore(io, dir / "s.jsonl");
    ASSERT_TRUE(loaded);
    SessionStore& s = **loaded;
    EXPECT_EQ(s.id(), "abc");
    EXPECT_EQ(s.name(), "renamed");
    ASSERT_EQ(s.entryCount(), 3u);
    EXPECT_EQ(
        s.entryAt(0)->line,
        "{\"type\":\"message\",\"id\":\"e1\",\"parentId\":null,\"message\":{\"role\":\"user\"}}");
    EXPECT_EQ(s.entryAt(1)->kind, SessionEntryKind::Unknown);
    EXPECT_EQ(s.entryAt(1)->parentId, "e1");
    EXPECT_EQ(s.entryAt(2)->parentId, std::nullopt); // a number is no parent
    EXPECT_EQ(s.leafId(), "e3");
    EXPECT_EQ(s.fileImage(), original);

    appendErrorEntry(s, "Error: boom");
    std::string after = readOr(dir / "s.jsonl");
    ASSERT_TRUE(after.starts_with(original + "\n{\"type\":\"custom\",")) << after;
    EXPECT_EQ(after, s.fileImage());
    auto reloaded = loadSessionStore(io, dir / "s.jsonl");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)->entryCount(), 4u);
    EXPECT_EQ((*reloaded)->entryAt(3)->parentId, "e3");
}

TEST(SessionStore, UnreadableFileAndHeaderlessFile) {
    TempDir dir;
    FakeIo io;
    EXPECT_EQ(loadSessionStore(io, dir / "missing.jsonl").error(), Error::CannotRead);
    EXPECT_EQ(loadSessionStore(io, dir.path()).error(), Error::CannotRead);
    dir.write("README.md", "# Title\n{\"type\":\"session\",\"id\":\"x\"}\n");
    auto readme = loadSessionStore(io, dir / "README.md");
    ASSERT_TRUE(readme);
    EXPECT_FALSE((*readme)->startsWithHeader());
    dir.write("only.jsonl", "{\"type\":\"session\",\"id\":\"x\"}\n");
    auto only = loadSessionStore(io, dir / "only.jsonl");
    ASSERT_TRUE(only);
    EXPECT_TRUE((*only)->startsWithHeader());
    EXPECT_EQ((*only)->entryCount(), 0u);
    EXPECT_EQ((*only)->leafId(), std::nullopt);
}

// Several stores on one file, as several vesk processes on one session have: lines another
// writer appended stay where they are and are read in, each store's own lines follow them, and
// each store goes on with its own branch.
TEST(SessionStore, WritersSharingOneFileKeepEveryLine) {
    TempDir dir;
    Io& io = systemIo(); // real random ids: the fake source is not for several threads
    auto created = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(created);
    appendUserText(**created, "start");
    const std::string path = (*created)->path();
    auto a = loadSessionStore(io, path);
    auto b = loadSessionStore(io, path);
    ASSERT_TRUE(a && b);

    appendUserText(**a, "from a");
    appendUserText(**b, "from b");
    // b read a's line in without making it its leaf; a reads b's at its next write.
    EXPECT_NE((*b)->findEntry(*(*a)->leafId()), nullptr);
    EXPECT_EQ((*b)->findEntry(*(*b)->leafId())->parentId, (*created)->leafId());
    appendUserText(**a, "a again");
    EXPECT_EQ(readOr(path), (*a)->fileImage());
    EXPECT_NE((*a)->findEntry(*(*b)->leafId()), nullptr);
    EXPECT_EQ((*a)->collectBranch().size(), 3u); // start, from a, a again

    // Both at once from several threads each: nothing is lost.
    std::vector<std::thread> writers;
    for (SessionStore* store : {a->get(), b->get()})
        for (int t = 0; t < 2; ++t)
            writers.emplace_back([store] {
                for (int i = 0; i < 25; ++i)
                    appendUserText(*store, "m" + std::to_string(i));
            });
    for (auto& w : writers)
        w.join();
    auto reloaded = loadSessionStore(io, path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)->entryCount(), 4u + 100u);
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
}

// A file rewritten by another program keeps what it now holds; the store adds its lines the file
// lacks after it, and the other program's lines join the store's index.
TEST(SessionStore, FileRewrittenElsewhereKeepsItsContent) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    appendUserText(s, "one");
    std::string header = readOr(s.path()).substr(0, readOr(s.path()).find('\n') + 1);
    const std::string foreign =
        header + "{\"type\":\"custom\",\"id\":\"f1\",\"parentId\":null}\nno newline";
    ASSERT_TRUE(writeFileAtomic(s.path(), foreign)); // a rename: another file in its place
    appendUserText(s, "two");
    std::string text = readOr(s.path());
    ASSERT_TRUE(text.starts_with(foreign + "\n")) << text;
    EXPECT_NE(text.find("\"text\":\"one\""), std::string::npos);
    EXPECT_NE(text.find("\"text\":\"two\""), std::string::npos);
    EXPECT_EQ(text.find(header, 1), std::string::npos); // the header is not repeated
    EXPECT_EQ(text, s.fileImage());
    ASSERT_NE(s.findEntry("f1"), nullptr);
    EXPECT_NE(s.leafId(), "f1");
    appendUserText(s, "three");
    EXPECT_EQ(readOr(s.path()), s.fileImage());
}

// A session reached through a symlink is written through it: the link stays a link, even when
// the write has to merge another writer's lines.
TEST(SessionStore, SymlinkedSessionIsWrittenThroughTheLink) {
    TempDir dir;
    FakeIo io;
    auto created = createSession(io, dir / "real", "/w");
    ASSERT_TRUE(created);
    appendUserText(**created, "one");
    const std::string link = dir / "link.jsonl";
    std::filesystem::create_symlink((*created)->path(), link);
    auto viaLink = loadSessionStore(io, link);
    ASSERT_TRUE(viaLink);
    appendUserText(**created, "written beside the link");
    appendUserText(**viaLink, "through the link");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readOr((*created)->path()), (*viaLink)->fileImage());
    EXPECT_NE((*viaLink)->fileImage().find("written beside the link"), std::string::npos);
}

// A write that fails (here: the file size limit) leaves the file as it was, is reported once for
// a run of failures, and the first append after the cause is gone writes the whole image.
TEST(SessionStore, FailedWritesNeverDamageTheFileAndAreReportedOnce) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    std::vector<std::string> reports;
    s.setWriteReporter([&](std::string_view text) { reports.emplace_back(text); });
    appendUserText(s, "first");
    const std::string good = readOr(s.path());
    ASSERT_EQ(good, s.fileImage());

    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = good.size() + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    appendUserText(s, std::string(500, 'x')); // tail append fails part way
    appendUserText(s, std::string(500, 'y')); // whole rewrite fails
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(readOr(s.path()), good);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "[session: cannot write " + s.path() + ": FileTooBig]\n");
    EXPECT_FALSE(s.lastWriteResult());

    appendUserText(s, "after");
    EXPECT_EQ(readOr(s.path()), s.fileImage());
    EXPECT_TRUE(s.lastWriteResult());
    EXPECT_FALSE(std::filesystem::exists(s.path() + ".tmp." + std::to_string(::getpid())));
}

TEST(SessionStore, MissingFolderIsReportedNotIgnored) {
    TempDir dir;
    FakeIo io;
    dir.write("blocker", "a file where the sessions root should be");
    auto store = createSession(io, dir / "blocker", "/w");
    ASSERT_TRUE(store);
    std::vector<std::string> reports;
    (*store)->setWriteReporter([&](std::string_view text) { reports.emplace_back(text); });
    appendUserText(**store, "a");
    appendUserText(**store, "b");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("[session: cannot write ")) << reports[0];
    EXPECT_EQ((*store)->entryCount(), 2u); // the conversation goes on in memory
}

// The session's folder removed while the session runs is made again by the next write, which
// then writes the whole conversation.
TEST(SessionStore, FolderRemovedWhileRunningIsMadeAgain) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    std::vector<std::string> reports;
    (*store)->setWriteReporter([&](std::string_view text) { reports.emplace_back(text); });
    appendUserText(**store, "a");
    std::filesystem::remove_all(std::filesystem::path((*store)->path()).parent_path());
    appendUserText(**store, "b");
    EXPECT_EQ(reports, std::vector<std::string>{});
    EXPECT_EQ(readOr((*store)->path()), (*store)->fileImage());
}

// A working directory too long for one folder name: the session goes on in memory and the
// failure is said once, not on every message.
TEST(SessionStore, OverlongWorkingDirectoryIsReportedOnce) {
    TempDir dir;
    FakeIo io;
    std::string cwd = "/" + std::string(300, 'd');
    auto store = createSession(io, dir.path(), cwd);
    ASSERT_TRUE(store);
    std::vector<std::string> reports;
    (*store)->setWriteReporter([&](std::string_view text) { reports.emplace_back(text); });
    for (int i = 0; i < 3; ++i)
        appendUserText(**store, "m");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ends_with(": NameTooLong]\n")) << reports[0];
}

// Appends from several threads and readers walking the branch meanwhile: every entry lands, the
// file matches the image, and each reader sees a well-formed branch.
TEST(SessionStore, ConcurrentAppendsAndReads) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    appendUserText(s, "start");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            BranchPath path = s.collectBranch();
            for (const SessionEntryRef* e : path)
                ASSERT_FALSE(e->id.empty());
            (void)findSessionThinkingLevel(s);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                std::string line =
                    "{\"type\":\"custom\",\"id\":\"" + id + "\",\"parentId\":null}\n";
                s.append(id, std::nullopt, SessionEntryKind::Custom, line);
            }
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(s.entryCount(), 201u);
    EXPECT_EQ(readOr(s.path()), s.fileImage());
}

// Entry writers on several threads at once (the run's messages, model and thinking-level changes
// from the input thread): each new entry names the one before it as its parent, so the branch
// holds every entry and nothing is split off onto a side branch the context would not see.
TEST(SessionStore, ConcurrentEntryWritersKeepOneBranch) {
    TempDir dir;
    Io& io = systemIo(); // real random ids: the fake source is not for several threads
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (t % 2 == 0)
                    appendUserText(s, "m" + std::to_string(i));
                else
                    appendModelChangeEntry(s, "p", "m" + std::to_string(i));
            }
        });
    for (auto& w : writers)
        w.join();
    ASSERT_EQ(s.entryCount(), 200u);
    EXPECT_EQ(s.collectBranch().size(), 200u);
    for (size_t i = 1; i < s.entryCount(); ++i)
        EXPECT_EQ(s.entryAt(i)->parentId, std::optional<std::string>(s.entryAt(i - 1)->id));
    EXPECT_EQ(readOr(s.path()), s.fileImage());
}

} // namespace
} // namespace vesk
