// The once-a-second redraw of running shell tools, which the animation frames and the idle
// housekeeping both run.
#include "interactive/busy_animation.h"

#include <gtest/gtest.h>

#include "interactive/interactive_fixture.h"
#include "views/tool_item.h"

namespace vesk {
namespace {

TEST(BusyAnimation, RunningShellToolIsRedrawnOnceASecondUnderTheLock) {
    test::InteractiveFixture t;
    ToolItem item;
    item.id = "c1";
    item.name = "bash";
    item.arguments = R"({"command":"sleep 60"})";
    item.startMs = 0;
    t.ia.app.transcript.toolItems.push_back(item);
    renderToolItem(t.ia.app, 0);
    const size_t entries = t.ia.app.transcript.texts.size();

    EXPECT_TRUE(refreshToolElapsed(t.ia, 5000));
    EXPECT_FALSE(refreshToolElapsed(t.ia, 5999));
    EXPECT_TRUE(refreshToolElapsed(t.ia, 6000));
    // Redrawn in its own entry, not appended again.
    EXPECT_EQ(t.ia.app.transcript.texts.size(), entries);

    t.ia.app.transcript.toolItems[0].running = false;
    EXPECT_FALSE(refreshToolElapsed(t.ia, 9000));
}

} // namespace
} // namespace vesk
