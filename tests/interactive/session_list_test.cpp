#include "interactive/commands/session_list.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "interactive/input_decoder.h"
#include "interactive/key_dispatch.h"
#include "interactive/session_commands_fixture.h"

namespace vesk {
namespace {

TEST(SessionList, AgeTexts) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {-5, "now"},           {59'999, "now"},          {60'000, "1m"},
        {3'599'999, "59m"},    {3'600'000, "1h"},        {86'399'999, "23h"},
        {86'400'000, "1d"},    {604'800'000, "1w"},      {2'591'999'999, "4w"},
        {2'592'000'000, "1mo"}, {31'535'999'999, "12mo"}, {31'536'000'000, "1y"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(sessionAgeText(ms), text) << ms;
}

// Two saved sessions of the working directory, "alpha" the newer (listed first), and the list
// opened on them.
struct SCOPED_CAPABILITY DeleteFixture : test::SessionCommandsFixture {
    std::string folder;
    std::string alpha;
    std::string beta;

    DeleteFixture() ACQUIRE(ia.app.loopThread) {
        folder = sessionDirForCwd(ia.sessionsRoot, sessionDirName("/w"));
        EXPECT_TRUE(makePath(folder));
        beta = save("2026-03-01T10-00-00-000Z", "0000beta-0000-4000-8000-000000000000", "beta");
        alpha = save("2026-03-02T10-00-00-000Z", "0000a1fa-0000-4000-8000-000000000000", "alpha");
        openSessionSelector(ia);
    }
    ~DeleteFixture() RELEASE() {}

    std::string save(std::string_view stamp, std::string_view id, std::string_view text) {
        const std::string path = folder + "/" + std::string(stamp) + "_" + std::string(id) + ".jsonl";
        const std::string header = R"({"type":"session","version":3,"id":")" + std::string(id) +
                                   R"(","timestamp":"2026-03-01T10:00:00.000Z","cwd":"/w"})";
        EXPECT_TRUE(writeFileAtomic(path, header + "\n" + test::messageLine("m0", "", "user", text) +
                                              "\n"));
        return path;
    }
    // A key as the loop hands it on: through the dispatch, which lets the list see it.
    void press(KeyEvent key) REQUIRES(ia.app.loopThread) {
        LoopEvent event;
        event.key = key;
        ASSERT_TRUE(dispatchEvent(ia, event));
    }
    bool asking() REQUIRES(ia.app.loopThread) {
        return !ia.app.overlay.sessionDeleteAsked.empty();
    }
};

TEST(SessionListDelete, OnlyYDeletesAndAnyOtherKeyKeepsTheFile) {
    DeleteFixture t;
    ASSERT_EQ(t.rowKeys(), (std::vector<std::string>{t.alpha, t.beta}));
    const KeyEvent ctrlD = KeyEvent::key('d', true);
    // Each answer but "y" keeps the file and does nothing else: Ctrl+D again (pressed a few
    // times to leave, as in a shell), a letter that would extend the filter, Escape that would
    // close the list, Down that would move, Enter that would resume.
    for (const KeyEvent answer : {ctrlD, KeyEvent::key('n'), KeyEvent::key('Y'),
                                  KeyEvent::of(KeyCode::Escape), KeyEvent::of(KeyCode::Down),
                                  KeyEvent::of(KeyCode::Enter)}) {
        t.press(ctrlD);
        ASSERT_TRUE(t.asking());
        EXPECT_EQ(t.ia.app.overlay.sessionDeleteAsked, t.alpha);
        t.press(answer);
        EXPECT_FALSE(t.asking());
        EXPECT_TRUE(std::filesystem::exists(t.alpha));
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Sessions);
        EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
        EXPECT_TRUE(t.ia.app.overlay.sessionFilter.empty());
        EXPECT_EQ(t.ia.session, nullptr);
    }
    EXPECT_TRUE(t.transcript().empty());

    // A key command's key only answers too: Ctrl+T would hide the thinking blocks.
    const bool hidden = t.ia.app.view.hideThinking;
    t.press(ctrlD);
    t.press(KeyEvent::key('t', true));
    EXPECT_FALSE(t.asking());
    EXPECT_EQ(t.ia.app.view.hideThinking, hidden);
    t.press(KeyEvent::key('t', true)); // with no question, it is the key command again
    EXPECT_NE(t.ia.app.view.hideThinking, hidden);

    t.press(ctrlD);
    t.press(KeyEvent::key('y'));
    EXPECT_FALSE(std::filesystem::exists(t.alpha));
    EXPECT_TRUE(std::filesystem::exists(t.beta));
    EXPECT_EQ(t.rowKeys(), std::vector<std::string>{t.beta});
    // Named whole, however narrow the terminal: wrapped, never cut.
    EXPECT_EQ(test::unwrappedNote(t.transcript().back(), t.ia.app.terminal.width),
              "deleted " + std::filesystem::path(t.alpha).filename().string());
}

// A session file gone between the listing and Enter is named whole, wrapped to the width.
TEST(SessionList, AResumeThatCannotOpenTheFileNamesItWhole) {
    DeleteFixture t;
    ASSERT_TRUE(std::filesystem::remove(t.alpha));
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_EQ(t.ia.session, nullptr);
    ASSERT_GT(("resume failed: cannot open " + t.alpha).size(), t.ia.app.terminal.width);
    EXPECT_EQ(test::unwrappedNote(t.transcript().back(), t.ia.app.terminal.width),
              "resume failed: cannot open " + t.alpha);
}

// After a deletion the selection stays on the row that took the deleted one's place (the new
// last row when the last was deleted), so Enter resumes the session the user was looking at.
TEST(SessionListDelete, TheSelectionStaysInPlace) {
    DeleteFixture t;
    const std::string gamma =
        t.save("2026-02-28T10-00-00-000Z", "0000c0de-0000-4000-8000-000000000000", "gamma");
    openSessionSelector(t.ia);
    ASSERT_EQ(t.rowKeys(), (std::vector<std::string>{t.alpha, t.beta, gamma}));
    const auto deleteSelected = [&]() REQUIRES(t.ia.app.loopThread) {
        t.press(KeyEvent::key('d', true));
        t.press(KeyEvent::key('y'));
    };
    t.press(KeyEvent::of(KeyCode::Down));
    deleteSelected(); // beta, in the middle
    EXPECT_EQ(t.rowKeys(), (std::vector<std::string>{t.alpha, gamma}));
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 1u);
    deleteSelected(); // gamma, the last
    EXPECT_EQ(t.rowKeys(), std::vector<std::string>{t.alpha});
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
    EXPECT_FALSE(std::filesystem::exists(gamma));

    const std::string delta =
        t.save("2026-02-27T10-00-00-000Z", "0000de17-0000-4000-8000-000000000000", "delta");
    const std::string eps =
        t.save("2026-02-26T10-00-00-000Z", "0000e995-0000-4000-8000-000000000000", "eps");
    openSessionSelector(t.ia);
    t.press(KeyEvent::of(KeyCode::Down));
    deleteSelected(); // delta: eps takes its place, and Enter resumes it
    t.press(KeyEvent::of(KeyCode::Enter));
    ASSERT_NE(t.ia.session, nullptr);
    EXPECT_EQ(t.ia.session->path(), eps);
}

TEST(SessionListDelete, TheOpenSessionIsNeverDeleted) {
    DeleteFixture t;
    t.openSession({test::messageLine("m0", "", "user", "open one")},
                  std::filesystem::relative(t.alpha, t.dir.path()).string());
    ASSERT_NE(t.ia.session, nullptr);
    openSessionSelector(t.ia);
    ASSERT_EQ(t.rowKeys().front(), t.alpha);
    t.press(KeyEvent::key('d', true));
    EXPECT_FALSE(t.asking());
    t.press(KeyEvent::key('y'));
    EXPECT_TRUE(std::filesystem::exists(t.alpha));
    EXPECT_EQ(t.transcript(), std::vector<std::string>{"The open session cannot be deleted"});
}

} // namespace
} // namespace vesk
