/*
 * Tests the area that lists queued messages. planQueueArea splits a number of queued texts, plus a
 * wanted hint, into a hidden count, shown texts and hint within a row limit. queueAreaRowLimit
 * derives that limit from the screen height and the other regions' rows. composeScreen keeps
 * wrapped summaries of queued texts in app.render.queuedSummaries only while they stay queued.
 */
#include "views/queue_area.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "views/app_fixture.h"
#include "views/screen.h"

namespace vesk {
namespace {

TEST(QueueArea, PlanKeepsTheLastTextsInTheRowsThereAre) {
    struct Case {
        uint64_t texts;
        bool wantHint;
        uint64_t maxRows;
        QueueAreaPlan plan; // hidden, shown, hint
        const char* what;
    } cases[] = {
        {0, false, 5, {0, 0, false}, "nothing queued"},
        {2, true, 5, {0, 2, true}, "all with the hint"},
        {4, true, 5, {0, 4, true}, "all with the hint"},
        {5, true, 5, {0, 5, false}, "the hint gives way to a text"},
        {6, true, 5, {3, 3, true}, "the count, three texts, the hint"},
        {6, false, 5, {2, 4, false}, "the count, four texts"},
        {6, true, 3, {5, 1, true}, "60x15: the count, the last text, the hint"},
        {6, true, 2, {5, 1, false}, "the hint goes before the last text does"},
        {6, true, 1, {6, 0, false}, "only the count"},
        {1, true, 1, {0, 1, false}, "the one text"},
        {3, true, 0, {0, 0, false}, "a screen too small for the area"},
    };
    for (const Case& c : cases) {
        // The expected plans agree with one count row when any text is hidden, plus the shown
        // texts, plus the hint. For example, 6 texts in 5 rows give 1 + 3 + 1.
        const QueueAreaPlan plan = planQueueArea(c.texts, c.wantHint, c.maxRows);
        EXPECT_EQ(plan, c.plan) << c.what;
        EXPECT_LE(plan.rows(), c.maxRows);
    }
}

TEST(QueueArea, RowLimitLeavesTheOtherRegionsAndOneTranscriptRow) {
    // The expected limits agree with the smallest of 5, a quarter of the height, and the height
    // less the other rows and one, never below 0.
    EXPECT_EQ(queueAreaRowLimit(30, 6), 5u); // min(5, 7)
    EXPECT_EQ(queueAreaRowLimit(15, 6), 3u); // 15 / 4
    EXPECT_EQ(queueAreaRowLimit(12, 9), 2u); // 12 - 9 - 1
    EXPECT_EQ(queueAreaRowLimit(10, 9), 0u); // the transcript's one row
    EXPECT_EQ(queueAreaRowLimit(3, 5), 0u);
}

// A queued text is wrapped once while it stays queued, and forgotten once it left the queue:
// a pasted megabyte is not kept after it was sent.
TEST(QueueArea, SummariesLiveAsLongAsTheirTexts) {
    test::AppFixture f;
    Agent agent(f.io);
    f.app.agent = &agent;
    f.app.terminal.width = 80;
    f.app.terminal.height = 24;
    f.app.busy = true;
    std::string log;
    for (int i = 0; i < 2000; ++i)
        log += "line " + std::to_string(i) + "\n";
    // The 2000-line text must be summarised as its first line plus a count of the remaining 1999.
    enqueueSteering(agent, log);
    enqueueSteering(agent, "short");
    const auto frame = [&]() REQUIRES(f.app.loopThread) {
        std::string text;
        for (const std::string& row : composeScreen(f.app).rows)
            text += row + "\n";
        return text;
    };
    const std::string first = frame();
    EXPECT_NE(first.find("Steering: line 0 \xe2\x80\xa6 (+1999 lines)"), std::string::npos)
        << first;
    EXPECT_NE(first.find("Steering: short"), std::string::npos) << first;
    EXPECT_EQ(f.app.render.queuedSummaries.size(), 2u);
    // A second frame comes out identical and adds no summary, so each text is wrapped only once.
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(f.app.render.queuedSummaries.size(), 2u);

    {
        MutexLock lock(agent.queueMutex); // the run took them
        // Emptying the queue under queueMutex, as a run taking the texts would, leaves both
        // summaries for the next frame to drop.
        agent.steeringQueue.clear();
    }
    const std::string after = frame();
    EXPECT_EQ(after.find("Steering:"), std::string::npos) << after;
    EXPECT_EQ(f.app.render.queuedSummaries.size(), 0u);
}

} // namespace
} // namespace vesk
