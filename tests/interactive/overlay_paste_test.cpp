// A paste while a full-screen overlay is open goes where that overlay's typing goes: a picker's
// filter takes it as one line and filters at once, the masked key prompt takes it as the key,
// and an overlay without a filter drops it rather than hide it in the editor beneath.
#include "interactive/commands/full_overlays.h"

#include <gtest/gtest.h>

#include "interactive/commands/model_commands.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"

namespace vesk {
namespace {

TEST(PastedFilterLine, LineBreaksBecomeSpacesAndTheEndsAreTrimmed) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"m2", "m2"},           {"\r\n li\r", "li"},         {"a\r\nb\rc\nd", "a b c d"},
        {"a\r\n\r\nb", "a  b"}, {"x\ty\x1b[A\x7f", "x y[A"}, {"caf\xc3\xa9", "caf\xc3\xa9"},
        {" \r\n\t", ""},
    };
    for (const auto& [pasted, line] : cases)
        EXPECT_EQ(pastedFilterLine(pasted), line) << pasted;
}

struct SCOPED_CAPABILITY PasteFixture : test::InteractiveFixture {
    PasteFixture() ACQUIRE(ia.app.loopThread) {}
    ~PasteFixture() RELEASE() {}
    void paste(std::string text) REQUIRES(ia.app.loopThread) {
        LoopEvent event{KeyEvent::of(KeyCode::Paste), std::move(text)};
        EXPECT_TRUE(dispatchEvent(ia, event));
    }
};

TEST(OverlayPaste, AFilterTakesItTheKeyPromptKeepsItAndAListWithoutFilterDropsIt) {
    PasteFixture t;
    Model model;
    model.id = "r1";
    model.reasoning = true;
    setAgentModel(t.agent, &model, nullptr);
    openThinkingSelector(t.ia);
    ASSERT_EQ(t.ia.app.overlay.selectors.thinking.rows.size(), 4u);
    t.paste("hi\r\n");
    EXPECT_EQ(t.editorText(), "hi");
    EXPECT_EQ(t.ia.app.overlay.selectors.thinking.rows,
              std::vector<ThinkingLevel>{ThinkingLevel::High});

    PasteFixture trust;
    openTrustDialog(trust.ia, "/w", std::nullopt, true);
    trust.paste("pasted");
    EXPECT_EQ(trust.ia.app.overlay.overlayKind, OverlayKind::ProjectTrust);
    EXPECT_EQ(trust.editorText(), "");

    PasteFixture key;
    EXPECT_FALSE(runSlashCommand(key.ia, "/login anthropic"));
    ASSERT_EQ(key.ia.app.overlay.overlayKind, OverlayKind::ApiKeyInput);
    key.paste(" sk a\r\n");
    EXPECT_EQ(key.editorText(), " sk a");
}

} // namespace
} // namespace vesk
