// The two rules around the prompt editor and the footer line. The rule above the editor is the
// status line: a spinner and " Working" (or the compaction notice) while a turn runs, followed,
// as long as MCP servers still connect, by how many have ("MCP: 1/2 connected…", shown alone at
// idle), else a plain rule; either rule names the editor rows hidden above or below its window.
// The footer shows the session's token, cache and cost figures, the context fill and the model,
// right-aligned and shrunk to the terminal width. Every line is exactly the terminal width wide.
//
// The footer reads only the FooterSnapshot kept in the App, which render requests copy from the
// agent beforehand, so a frame never reads the agent's conversation. All of these run inside a
// frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/thinking_level.h"
#include "views/app.h"

namespace vesk {

struct Agent;

// The snapshot of the agent's published figures (its running sums and the usage of its latest
// answer); takes only the agent's status and selection locks, never its message list.
FooterSnapshot buildFooterSnapshot(const Agent& agent);

// What the footer's right part shows of the model.
struct FooterModelInfo {
    std::string_view provider;
    std::string_view id; // empty: no model
    bool reasoning = false;
    ThinkingLevel level = ThinkingLevel::Off;
};

// The rules' colour: the border colour under a full-screen overlay, else the agent's thinking
// level's colour (off without an agent).
std::string_view ruleColour(const OverlayState& overlay, const ThemePalette& palette,
                            const Agent* agent);
std::string renderStatusRule(std::string_view colour, uint64_t width);
std::string renderRuleWithLabel(std::string_view colour, const TerminalFacts& terminal,
                                std::string_view label);
// " ↑ n more ".
std::string formatMoreAbove(uint64_t n);
// The rule below the editor: plain, or naming the rows hidden below.
std::string moreIndicator(std::string_view colour, const TerminalFacts& terminal,
                          uint64_t rowsBelow);
// The rule above the editor: the working line while busy (what a prompt waits for before it is
// sent, in place of "Working") or MCP servers connect, else plain; rows hidden above are named
// centred in a plain rule, or at the end of the working line ("── ▉ Working ─── ↑ 31 more ──").
std::string renderStatusLine(const App& app, uint64_t editorRowsAbove) REQUIRES(app.loopThread);

// 999, 1.2k, 12k, 1.2M, 13M.
std::string formatTokenCount(uint64_t n);
// Appends label, value and one space.
void appendFooterSegment(std::string& line, std::string_view label, std::string_view value);
std::string footerRightPart(const FooterModelInfo& model, bool withProvider);
// The agent, when there is one, gives the model and its thinking level.
std::string renderFooterStats(const StatusState& status, const TerminalFacts& terminal,
                              const Agent* agent);

} // namespace vesk
