/*
 * Checks how detectTerminalCapabilities sets the hyperlink, graphics and no-hyperlink flags and
 * picks spinner frames from a fake environment. tmux's feature report comes from a callback that
 * the test expects to be called exactly when TMUX is set.
 */
#include "terminal/terminal_capabilities.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// env is copied into FakeIo, tmux is what the callback returns, and the three flags are the
// expected results.
struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> tmux; // what tmux reports
    bool noHyperlinks, graphics, hyperlinks;
};

TEST(TerminalCapabilities, FromTheEnvironment) {
    // Inside tmux, hyperlinks follow tmux's report, whose entries may carry spaces and a trailing
    // newline, and a failed query gives none. A tmux or dumb TERM sets noHyperlinks even without
    // TMUX, matched case-sensitively since DUMB does not. KITTY_WINDOW_ID counts even when empty
    // and outranks TERM_PROGRAM, but gives nothing under a screen TERM.
    const Case cases[] = {
        {{{"TMUX", "/tmp/s,1,0"}, {"TERM", "tmux-256color"}},
         " RGB,hyperlinks ,title\n",
         true,
         false,
         true},
        {{{"TMUX", "/tmp/s,1,0"}, {"KITTY_WINDOW_ID", "1"}}, "RGB,title", true, false, false},
        {{{"TMUX", "/tmp/s,1,0"}}, std::nullopt, true, false, false},
        {{{"TERM", "screen-256color"}, {"KITTY_WINDOW_ID", "1"}},
         "hyperlinks",
         false,
         false,
         false},
        {{{"TERM", "tmux-256color"}}, "hyperlinks", true, false, false},
        {{{"TERM_PROGRAM", "WezTerm"}}, {}, false, true, true},
        {{{"TERM_PROGRAM", "vscode"}}, {}, false, false, true},
        {{{"TERM_PROGRAM", "ghostty"}}, {}, false, true, true},
        {{{"TERM_PROGRAM", "iTerm.app"}}, {}, false, true, true},
        {{{"TERM_PROGRAM", "Apple_Terminal"}}, {}, false, false, false},
        {{{"KITTY_WINDOW_ID", ""}, {"TERM_PROGRAM", "Apple_Terminal"}}, {}, false, true, true},
        {{{"WT_SESSION", "x"}}, {}, false, false, true},
        {{{"TERM", "dumb"}}, {}, true, false, false},
        {{{"TERM", "DUMB"}}, {}, false, false, false},
        {{}, {}, false, false, false},
    };
    for (const auto& c : cases) {
        FakeIo io;
        for (const auto& [k, v] : c.env)
            io.env[k] = v;
        bool asked = false;
        auto caps = detectTerminalCapabilities(io, [&] {
            asked = true;
            return c.tmux;
        });
        // Failures are labelled with the first environment pair only.
        std::string label = c.env.empty() ? "(empty)" : c.env[0].first + "=" + c.env[0].second;
        EXPECT_EQ(caps.noHyperlinks, c.noHyperlinks) << label;
        EXPECT_EQ(caps.graphics, c.graphics) << label;
        EXPECT_EQ(caps.hyperlinks, c.hyperlinks) << label;
        // The callback must run when TMUX is set and never otherwise.
        EXPECT_EQ(asked, io.env.contains("TMUX")) << label;
    }
}

TEST(TerminalCapabilities, SpinnerFrames) {
    FakeIo io;
    auto none = [] {
        return std::optional<std::string>();
    };
    // With no variables the spinner has fourteen block frames. WT_SESSION, even empty, switches it
    // to ten braille frames, but a 3000-byte value does not.
    auto blocks = detectTerminalCapabilities(io, none).spinnerFrames;
    ASSERT_EQ(blocks.size(), 14u);
    EXPECT_EQ(blocks[0], "\xE2\x96\x8F");
    EXPECT_EQ(blocks[7], "\xE2\x96\x88");
    io.env["WT_SESSION"] = "";
    auto braille = detectTerminalCapabilities(io, none).spinnerFrames;
    ASSERT_EQ(braille.size(), 10u);
    EXPECT_EQ(braille[0], "\xE2\xA0\x8B");
    io.env["WT_SESSION"] = std::string(3000, 'x');
    EXPECT_EQ(detectTerminalCapabilities(io, none).spinnerFrames.size(), 14u);
}

} // namespace
} // namespace vesk
