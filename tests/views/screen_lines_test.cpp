#include <gtest/gtest.h>

#include "render/escapes.h"
#include "views/app_fixture.h"
#include "views/screen_lines.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::shown;

constexpr std::string_view kGrey = "\x1b[38;2;126;136;142m";
constexpr std::string_view kReset = "\x1b[0m";

TEST(ScreenLines, ColouredFormatters) {
    const std::string c = "\x1b[31m";
    EXPECT_EQ(formatColoredText(c, "/p"), c + "/p" + std::string(kReset));
    EXPECT_EQ(formatSavedDecision(c, "none"), c + "Saved decision: none" + std::string(kReset));
    EXPECT_EQ(formatCurrentSession(c, "untrusted"),
              c + "Current session: untrusted" + std::string(kReset));
    EXPECT_EQ(formatBracketItem(c, ""), c + "[]" + std::string(kReset));
    // The agent's notices come in brackets of their own: the badge shows one pair, not two.
    EXPECT_EQ(formatBracketItem(c, "[interrupted]"), c + "[interrupted]" + std::string(kReset));
    EXPECT_EQ(formatBracketItem(c, "[a] b"), c + "[[a] b]" + std::string(kReset));
    EXPECT_EQ(prefixEditorRow("> ", "abc"), "> abc");
    EXPECT_EQ(indentEditorRow(3, "abc"), "   abc");
    EXPECT_EQ(indentEditorRow(60, "x"), std::string(48, ' ') + "x");
}

TEST(ScreenLines, LocationLine) {
    struct Case {
        const char* name;
        uint16_t columns;
        std::string cwd;
        std::optional<std::string> branch;
        std::optional<std::string> session;
        std::string visible;
    } cases[] = {
        {"whole", 80, "~/src/vesk", "main", "refactor", "~/src/vesk (main) • refactor"},
        // Exactly the width: shown whole, no dots.
        {"exact", 17, "~/src/vesk", "main", std::nullopt, "~/src/vesk (main)"},
        {"cut", 10, "~/projects/long-folder", "x", std::nullopt, "~/proje..."},
        {"two columns", 2, "~/abc", std::nullopt, std::nullopt, ".."},
        // An empty session name adds no bullet; a branch shows without a session.
        {"empty session", 40, "~/a", "dev", "", "~/a (dev)"},
        // Control characters and escape sequences of outside text never reach the terminal.
        {"sanitised", 40, "~/a\x01", "b\x1b]0;title\x07r", "n\x1b[2Jx", "~/a (br) • nx"},
    };
    for (const Case& c : cases) {
        test::AppFixture f;
        f.app.terminal.width = c.columns;
        f.app.status.displayCwd = c.cwd;
        f.app.status.gitBranch = c.branch;
        f.app.status.sessionName = c.session;
        EXPECT_EQ(shown(formatLocationLine(f.app.status, f.app.terminal)),
                  shown(std::string(kGrey) + c.visible + std::string(kReset)))
            << c.name;
    }
}

} // namespace
} // namespace vesk
