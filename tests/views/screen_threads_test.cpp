#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/agent.h"
#include "support/agent_event_log.h"
#include "views/agent_event_apply.h"
#include "views/app_fixture.h"
#include "views/screen.h"

namespace vesk {
namespace {

// The agent's thread appends answers, adds usage and queues events while the loop's (the test's,
// the only one playing its role) applies the events and keeps requesting frames, which copy the
// footer figures: the frames read only what the agent publishes under its status lock, never its
// message list.
TEST(ScreenThreads, RenderRequestsWhileTheAgentRuns) {
    test::AppFixture f;
    Agent agent(f.io);
    Model model;
    model.id = "m";
    setAgentModel(agent, &model, nullptr);
    agent.uiEvents = true;
    test::AgentEventLog eventLog(agent); // the loop's inbox, as far as the events go
    f.app.agent = &agent;
    constexpr int kSteps = 200;
    std::atomic<int> steps{0};
    std::thread run([&] {
        for (int i = 0; i < kSteps; ++i) {
            Message m;
            m.role = MessageRole::Assistant;
            Usage u;
            u.input = 10;
            u.cacheRead = static_cast<uint64_t>(i);
            m.usage = u;
            addAgentUsage(agent, u);
            ThreadRoleScope agentOwner(agent.owner);
            EXPECT_TRUE(appendMessageInMemory(agent, m));
            enqueueSteering(agent, "more");
            AgentUiEvent e;
            e.kind = AgentUiEventKind::Note;
            e.text = "step";
            pushAgentEvent(agent, std::move(e));
            ++steps;
        }
    });
    int frames = 0;
    for (int seen = 0; seen < kSteps;) {
        // A pass for each step or steps the agent made since the last: the frames keep pace with
        // the agent's thread instead of taking its locks back to back.
        while (steps.load() == seen)
            std::this_thread::yield();
        seen = steps.load();
        f.app.busy = true;
        ++f.app.status.spinnerIndex;
        applyAgentEventBatch(f.app, eventLog.take());
        requestRender(f.app);
        drawFrame(f.app);
        flushTerminal(f.app);
        ++frames;
    }
    run.join();
    applyAgentEventBatch(f.app, eventLog.take());
    requestRender(f.app);
    drawFrame(f.app);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(f.app.transcript.texts.size(), 200u);
    EXPECT_EQ(f.app.status.footer.outputTokens, 0u);
    EXPECT_TRUE(f.app.status.footer.hasCacheHitPercent);
}

} // namespace
} // namespace vesk
