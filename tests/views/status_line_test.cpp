/*
 * Tests the one-row status rule, the rule that counts rows hidden below, and the footer of
 * statistics and model. Each status test builds an App through test::AppFixture and holds the loop
 * thread role with ThreadRoleScope while it reads the palette or terminal. It then sets the width
 * and flags, renders, and compares the plain text with the expected row, checking that the visible
 * width matches the terminal. Footer tests attach a local Agent and Model and feed FooterSnapshot
 * values to renderFooterStats. The last test builds snapshots from an Agent's recorded usage and
 * appended messages, with no App at all.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "agent/agent.h"
#include "render/escapes.h"
#include "views/app_fixture.h"
#include "views/status_line.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plain;
using test::shown;

// Returns the escape that opens the idle rule colour. REQUIRES marks that callers must hold
// app.loopThread, which each caller does through ThreadRoleScope before calling it.
std::string rule(const App& app) REQUIRES(app.loopThread) {
    return std::string(app.palette().fg(ThemeColor::ThinkingOff));
}

// Below 1000 the digits are shown as they are, then thousands with one decimal up to 9999, then
// whole thousands, then the same two steps for millions. 1250 rounds up to 1.3k. 9999 shows as
// 10.0k because the one-decimal form is chosen before rounding, and 999999 shows as 1000k for the
// same reason. UINT64_MAX stays in whole millions because no larger unit exists.
TEST(TokenCount, FollowsTheTable) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},           {999, "999"},         {1000, "1.0k"},       {1234, "1.2k"},
        {1250, "1.3k"},     {9999, "10.0k"},      {10000, "10k"},       {12345, "12k"},
        {999999, "1000k"},  {1000000, "1.0M"},    {1234567, "1.2M"},    {9999999, "10.0M"},
        {12500000, "13M"},  {UINT64_MAX, "18446744073710M"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(formatTokenCount(n), text) << n;
}

// Each case fixes the width, the busy flag and the count of rows hidden above, then checks four
// things. The plain text must match, and the visible width must equal the terminal width exactly.
// The line must open with the idle rule colour and end with a reset.
TEST(StatusLine, RulesAndLabels) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    const std::string c = rule(app);
    struct Case {
        uint16_t width;
        bool busy;
        uint64_t above;
        std::string expected; // plain text
    } cases[] = {
        {6, false, 0, "──────"},
        // Too narrow for the working line: the rules alone.
        {2, true, 0, "──"},
        // "── ", the frame, then " Working" cut where the width ends: no space, no rules.
        {10, true, 0, "── ▏ Worki"},
        {20, true, 0, "── ▏ Working ───────"},
        // Rows hidden above close the working line, which is cut to leave them room.
        {20, true, 4, "── ▏ Wo─ ↑ 4 more ──"},
        // A label wider than the width less two: three rules, a cut label and "...".
        {8, false, 123, "─── ↑..."},
        {4, false, 123, "────"},
    };
    // The App is shared by every case, so width and busy are set again on each pass rather than
    // carried over from the previous case.
    for (const Case& k : cases) {
        app.terminal.width = k.width;
        app.busy = k.busy;
        const std::string line = renderStatusLine(app, k.above);
        EXPECT_EQ(plain(line), k.expected) << k.width << " " << k.busy << " " << k.above;
        EXPECT_EQ(measureVisibleWidth(line, app.terminal.widths), k.width);
        EXPECT_TRUE(line.starts_with(c)) << shown(line);
        EXPECT_TRUE(line.ends_with("\x1b[0m"));
    }
    // After the table, a busy line at width 20 is searched for the frame glyph preceded by the
    // accent colour. This shows that the marker is drawn in a colour of its own, not in the rule's
    // colour.
    app.terminal.width = 20;
    app.busy = true;
    const std::string line = renderStatusLine(app, 0);
    EXPECT_NE(line.find(std::string(app.palette().fg(ThemeColor::Accent)) + "▏"),
              std::string::npos);
    // Compaction replaces the Working label with its own text while busy stays set. At width 60
    // that label fits whole, and rules fill the remaining columns.
    app.compactionRunning = true;
    app.terminal.width = 60;
    EXPECT_EQ(plain(renderStatusLine(app, 0)),
              "── ▏ Compacting context... (esc to cancel) ─────────────────");
}

// While MCP servers connect the rule says how many have: alone at idle, after the working
// label during a run; rows hidden above follow.
TEST(StatusLine, McpStartupProgress) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    // The status ends in the UTF-8 bytes that the expected rows show as …. It counts as one
    // column, so every row below still measures exactly 40.
    app.status.mcpStartup = "MCP: 1/2 connected\xe2\x80\xa6";
    app.terminal.width = 40;
    struct Case {
        bool busy;
        uint64_t above;
        std::string expected;
    } cases[] = {
        {false, 0, "── MCP: 1/2 connected… ─────────────────"},
        {true, 0, "── ▏ Working · MCP: 1/2 connected… ─────"},
        {false, 2, "── MCP: 1/2 connected… ───── ↑ 2 more ──"},
    };
    // When busy, the working label and the MCP text are joined by a middle dot. When rows are
    // hidden above, their count takes the end of the rule and the MCP text keeps its place at the
    // start.
    for (const Case& k : cases) {
        app.busy = k.busy;
        const std::string line = renderStatusLine(app, k.above);
        EXPECT_EQ(plain(line), k.expected) << k.busy << " " << k.above;
        EXPECT_EQ(measureVisibleWidth(line, app.terminal.widths), 40u);
    }
}

// A tall editor keeps the status in sight: the count of the rows hidden above ends the rule that
// shows what runs or waits, the status cut first; too narrow for both, the status alone.
TEST(StatusLine, StatusStaysBesideTheRowsHiddenAbove) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    // When runWaiting is set, it takes the place of the Working label in the busy rule, as the
    // 100-column case shows.
    const std::string waiting =
        "waiting for MCP servers: 0/1 connected\xe2\x80\xa6 (Esc runs without them)";
    struct Case {
        uint16_t width;
        bool compaction;
        std::string runWaiting;
        std::string expected;
    } cases[] = {
        {29, false, "", "── ▏ Working ─── ↑ 31 more ──"},
        {40, false, "", "── ▏ Working ────────────── ↑ 31 more ──"},
        {50, true, "", "── ▏ Compacting context... (esc to c─ ↑ 31 more ──"},
        {100, false, waiting,
         "── ▏ waiting for MCP servers: 0/1 connected… (Esc runs without them) ──────────────────"
         " ↑ 31 more ──"},
        {24, false, "", "── ▏ Worki─ ↑ 31 more ──"},
        {16, false, "", "── ▏ Working ───"},
    };
    // Every case renders with 31 rows hidden above. At 29 columns the whole label, some rule and
    // the count fit. At 24 the label is cut to "Worki" and the count still closes the line. At 16
    // both no longer fit, so the label stays and the count is dropped.
    for (const Case& k : cases) {
        app.terminal.width = k.width;
        app.busy = true;
        // The compaction flag and runWaiting are set on every pass because the shared App would
        // otherwise keep the 50- and 100-column values for the cases after them.
        app.compactionRunning = k.compaction;
        app.status.runWaiting = k.runWaiting;
        const std::string line = renderStatusLine(app, 31);
        EXPECT_EQ(plain(line), k.expected) << k.width;
        EXPECT_EQ(measureVisibleWidth(line, app.terminal.widths), k.width);
        EXPECT_TRUE(line.ends_with("\x1b[0m"));
    }
}

// With a count, moreIndicator centres " ↓ 3 more " between rules: 5 columns, 10 columns of label
// and 5 columns make 20. With a count of zero it draws the same plain rule as renderStatusRule.
// ruleColour picks the border colour only for the overlay kinds paired with true. It keeps the
// idle colour for no overlay and for the slash-command and path pickers.
TEST(StatusLine, RuleBelowNamesHiddenRowsAndOverlaysTakeTheBorderColour) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    app.terminal.width = 20;
    const std::string_view rule = ruleColour(app.overlay, app.palette(), app.agent);
    EXPECT_EQ(plain(moreIndicator(rule, app.terminal, 3)), "───── ↓ 3 more ─────");
    EXPECT_EQ(moreIndicator(rule, app.terminal, 0), renderStatusRule(rule, app.terminal.width));
    for (auto [kind, border] : {std::pair{OverlayKind::None, false}, {OverlayKind::SlashCommands, false},
                                {OverlayKind::Paths, false}, {OverlayKind::Settings, true},
                                {OverlayKind::Sessions, true}, {OverlayKind::LogoutProviders, true}}) {
        app.overlay.overlayKind = kind;
        const std::string_view colour = border ? app.palette().fg(ThemeColor::Border)
                                               : app.palette().fg(ThemeColor::ThinkingOff);
        EXPECT_TRUE(
            renderStatusRule(ruleColour(app.overlay, app.palette(), app.agent), app.terminal.width)
                .starts_with(colour))
            << static_cast<int>(kind);
    }
}

// A thinking level set on the attached agent changes the rule colour with the fixture's default
// overlay. Width 4 is enough because only the opening escape is checked.
TEST(StatusLine, ThinkingLevelPicksTheRuleColour) {
    test::AppFixture f;
    // The Agent lives in this stack frame and app.agent only points at it, so it must outlive
    // every render that reads the pointer.
    Agent agent(f.io);
    f.app.agent = &agent;
    f.app.terminal.width = 4;
    setAgentThinkingLevel(agent, ThinkingLevel::XHigh);
    EXPECT_TRUE(renderStatusRule(ruleColour(f.app.overlay, f.app.palette(), f.app.agent),
                                 f.app.terminal.width)
                    .starts_with(f.app.palette().fg(ThemeColor::ThinkingXhigh)));
}

// The footer's line for the snapshot and model given, at width W.
struct FooterCase {
    // A label streamed into failure messages so a failing case can be told apart from the others.
    const char* name;
    uint16_t width;
    FooterSnapshot snapshot;
    const char* expected; // plain text, trailing spaces trimmed
};

// The model's reasoning flag makes the footer add " • thinking off" after the id. Off is set
// explicitly so that label is known in advance.
TEST(Footer, StatisticsContextAndModel) {
    test::AppFixture f;
    Agent agent(f.io);
    Model model;
    model.provider = "acme";
    model.id = "big-model";
    model.reasoning = true;
    setAgentModel(agent, &model, nullptr);
    setAgentThinkingLevel(agent, ThinkingLevel::Off);
    f.app.agent = &agent;

    // The figures exercise each formatter. 1234 input shows as ↑1.2k, 12345 cache reads as R12k,
    // 90.91 as CH90.9%, and 0.01234 as $0.012. 20000 of 200000 shows as 10.0%/200k with (auto). A
    // cache-write count of 0 adds no field.
    FooterSnapshot full;
    full.uncachedInputTokens = 1234;
    full.outputTokens = 56;
    full.cacheReadTokens = 12345;
    full.cacheWriteTokens = 0;
    full.cacheHitPercent = 90.91;
    full.hasCacheHitPercent = true;
    full.totalCost = 0.01234;
    full.contextTokens = 20000;
    full.contextWindow = 200000;
    full.autoCompaction = true;
    // compactedSinceUsage turns the context percentage into ?/200k, because the usage no longer
    // describes the context. Clearing autoCompaction drops the (auto) mark.
    FooterSnapshot compacted = full;
    compacted.compactedSinceUsage = true;
    compacted.autoCompaction = false;

    // Rows are right-aligned. At width 40, 6 columns of context, 10 spaces and 24 of model make
    // 40. At 90, 47 columns of statistics, 19 spaces and 24 of model make 90. At 50, only one
    // letter of the model fits after the two-space gap. When the statistics alone exceed the width
    // they are cut and the model is dropped.
    const FooterCase cases[] = {
        {"zeros", 40, {}, "0.0%/0          big-model • thinking off"},
        {"full", 90, full,
         "↑1.2k ↓56 R12k CH90.9% $0.012 10.0%/200k (auto)                   big-model • thinking "
         "off"},
        // The model is cut so that two spaces stay between it and the context.
        {"compacted", 60, compacted, "↑1.2k ↓56 R12k CH90.9% $0.012 ?/200k  big-model • thinking o"},
        {"cut model", 50, full, "↑1.2k ↓56 R12k CH90.9% $0.012 10.0%/200k (auto)  b"},
        // The statistics alone are wider than the screen.
        {"narrow", 12, full, "↑1.2k ↓56 R1"},
        {"tiny", 2, full, "↑1"},
    };
    // The footer is checked with less-or-equal because expected rows have trailing spaces trimmed.
    // Every row must fit in the width and open with the footer's base colour escape.
    for (const FooterCase& c : cases) {
        f.app.terminal.width = c.width;
        f.app.status.footer = c.snapshot;
        const std::string line = renderFooterStats(f.app.status, f.app.terminal, f.app.agent);
        EXPECT_EQ(plain(line), c.expected) << c.name;
        EXPECT_LE(measureVisibleWidth(line, f.app.terminal.widths), c.width) << c.name;
        EXPECT_TRUE(line.starts_with("\x1b[38;2;126;136;142m")) << c.name;
    }
}

TEST(Footer, ContextColourAndProviderForm) {
    test::AppFixture f;
    Agent agent(f.io);
    Model model;
    model.provider = "acme";
    model.id = "m";
    setAgentModel(agent, &model, nullptr);
    f.app.agent = &agent;
    f.app.terminal.width = 40;
    f.app.status.footer.contextWindow = 1000;
    const std::string amber = "\x1b[38;2;205;154;34m";
    const std::string red = "\x1b[38;2;234;127;129m";
    // With a window of 1000, 700 tokens stays uncoloured, 800 (80%) takes amber and 950 (95%)
    // takes red. The loop keeps 950 as the last value, and the provider checks below rely on that.
    for (auto [tokens, colour] : {std::pair{700, std::string()}, {800, amber}, {950, red}}) {
        f.app.status.footer.contextTokens = tokens;
        const std::string line = renderFooterStats(f.app.status, f.app.terminal, f.app.agent);
        if (colour.empty()) {
            EXPECT_EQ(line.find(amber), std::string::npos);
            EXPECT_EQ(line.find(red), std::string::npos);
        } else {
            // Only the context is coloured; the grey comes back after it.
            EXPECT_NE(line.find(colour + (tokens == 800 ? "80.0%/1.0k" : "95.0%/1.0k") +
                                "\x1b[0m\x1b[38;2;126;136;142m"),
                      std::string::npos)
                << shown(line);
        }
    }
    // No reasoning: no bullet. The provider form when it fits, the plain form when it does not.
    f.app.status.showProvider = true;
    // This model has no reasoning flag, so no bullet or thinking label follows. At 40 columns
    // "(acme) m" fits after the context. At 17 that form would need 10 + 2 + 8 = 20 columns, so
    // the plain id is shown instead: 10 + 6 + 1 = 17.
    EXPECT_EQ(plain(renderFooterStats(f.app.status, f.app.terminal, f.app.agent)),
              "95.0%/1.0k                      (acme) m");
    f.app.terminal.width = 17;
    EXPECT_EQ(plain(renderFooterStats(f.app.status, f.app.terminal, f.app.agent)),
              "95.0%/1.0k      m");
    // With no agent attached, the model part of the footer reads "unknown".
    f.app.agent = nullptr;
    f.app.terminal.width = 40;
    EXPECT_TRUE(
        plain(renderFooterStats(f.app.status, f.app.terminal, f.app.agent)).ends_with("unknown"));
}

// Uses a bare FakeIo with no App. answer() records the usage on the agent and appends an assistant
// message carrying it, under the agent's owner role that appendMessageInMemory is run with.
TEST(Footer, SnapshotComesFromTheAgentsPublishedFigures) {
    FakeIo io;
    Agent agent(io);
    Model model;
    model.contextWindow = 1000;
    setAgentModel(agent, &model, nullptr);
    agent.autoCompaction = true;
    auto answer = [&](uint64_t input, uint64_t cacheRead, uint64_t cacheWrite) {
        Message m;
        m.role = MessageRole::Assistant;
        Usage u;
        u.input = input;
        u.cacheRead = cacheRead;
        u.cacheWrite = cacheWrite;
        u.output = 10;
        u.cost.total = 0.5;
        m.usage = u;
        addAgentUsage(agent, u);
        ThreadRoleScope agentOwner(agent.owner);
        ASSERT_TRUE(appendMessageInMemory(agent, m));
    };
    // Before any answer the snapshot has no cache-hit percentage. It already reports the model's
    // window and the agent's auto-compaction flag.
    FooterSnapshot s = buildFooterSnapshot(agent);
    EXPECT_FALSE(s.hasCacheHitPercent);
    EXPECT_EQ(s.contextWindow, 1000u);
    EXPECT_TRUE(s.autoCompaction);

    // With input 100, cache read 300 and cache write 100, the hit percentage comes out at 150, so
    // it is not capped at 100. The cost and output are taken from the single recorded answer.
    answer(100, 300, 100);
    s = buildFooterSnapshot(agent);
    ASSERT_TRUE(s.hasCacheHitPercent);
    EXPECT_DOUBLE_EQ(s.cacheHitPercent, 150.0);
    EXPECT_EQ(s.uncachedInputTokens, 0u); // cache reads exceed input: never below zero
    EXPECT_EQ(s.outputTokens, 10u);
    EXPECT_DOUBLE_EQ(s.totalCost, 0.5);

    // The latest answer with usage decides, even when it gives no percentage.
    answer(0, 50, 0);
    // The user message carries no usage, so the snapshot still takes the second assistant answer.
    // Its input of 0 yields no percentage, while cache reads add up across answers: 300 + 50 =
    // 350.
    Message user;
    user.role = MessageRole::User;
    ThreadRoleScope agentOwner(agent.owner);
    ASSERT_TRUE(appendMessageInMemory(agent, user));
    s = buildFooterSnapshot(agent);
    EXPECT_FALSE(s.hasCacheHitPercent);
    EXPECT_EQ(s.cacheReadTokens, 350u);
    EXPECT_GT(s.contextTokens, 0u);
}

} // namespace
} // namespace vesk
