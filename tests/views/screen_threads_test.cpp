#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/agent.h"
#include "views/agent_event_apply.h"
#include "views/app_fixture.h"
#include "views/screen.h"

namespace vesk {
namespace {

// The agent's thread appends answers, adds usage and queues events while the loop's (the test's)
// applies the events and keeps requesting frames, which copy the footer figures: the frames read
// only what the agent publishes under its status lock, never its message list.
TEST(ScreenThreads, RenderRequestsWhileTheAgentRuns) {
    test::AppFixture f;
    Agent agent(f.io);
    Model model;
    model.id = "m";
    setAgentModel(agent, &model, nullptr);
    agent.uiEvents = true;
    f.app.agent = &agent;
    std::atomic<bool> done{false};
    std::thread run([&] {
        for (int i = 0; i < 200; ++i) {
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
        }
        done = true;
    });
    int frames = 0;
    while (!done.load()) {
        {
            UiLockHold lock(f.app.uiLock);
            f.app.busy = true;
        }
        ++f.app.status.spinnerIndex;
        applyAgentEventsToChat(f.app);
        requestRender(f.app);
        drawFrame(f.app);
        ++frames;
        // A frame holds the UI lock for most of its time: back to back, they starve the agent's
        // thread of it, and the case ran from 8 to 40 s as the scheduler pleased.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.join();
    applyAgentEventsToChat(f.app);
    requestRender(f.app);
    drawFrame(f.app);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(f.app.transcript.texts.size(), 200u);
    EXPECT_EQ(f.app.status.footer.outputTokens, 0u);
    EXPECT_TRUE(f.app.status.footer.hasCacheHitPercent);
}

} // namespace
} // namespace vesk
