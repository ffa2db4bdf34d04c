/*
 * Draws the rule above the editor, the rules that report rows hidden above or below, and the stats
 * footer, all measured in display columns under the terminal's ambiguous-width setting.
 * renderStatusLine combines appendStatus (spinner, run label, MCP startup text) with an optional
 * count of editor rows above, falling back to a plain rule; renderRuleWithLabel centres a label or
 * cuts it with an ellipsis; renderFooterStats reads the FooterSnapshot that buildFooterSnapshot
 * fills from the agent and fits token counts, context use and the model name into one line.
 * ruleColour picks the rule colour from the thinking level.
 */
#include "views/status_line.h"

#include <cmath>
#include <cstdio>

#include "agent/agent.h"
#include "base/fixed_colours.h"
#include "views/app.h"

namespace vesk {

namespace {

constexpr std::string_view kRule = "─";
constexpr std::string_view kGrey = fixed::kDimFg;
constexpr std::string_view kAmber = fixed::kWarningFg;
constexpr std::string_view kRed = fixed::kErrorFg;

void appendRules(std::string& out, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        out += kRule;
}

ThinkingLevel agentThinkingLevel(const Agent* agent) {
    return agent ? agentSelection(*agent).thinkingLevel : ThinkingLevel::Off;
}

// The code point at text[i] with its length and columns (control bytes none).
struct Step {
    size_t length;
    uint64_t width;
};
Step stepAt(std::string_view text, size_t i, AmbiguousWidths widths) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80)
        return {1, lead < 0x20 ? 0u : 1u};
    const LenientChar c = decodeLenient(text, i);
    // A truncated multi-byte sequence (cutShort) is counted as one column.
    return {c.length, c.cutShort ? 1u : measureCodepointWidth(c.codepoint, widths)};
}

std::string formatFixed(double value, int decimals) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// value / unit rounded half up to the nearest integer, without overflow.
uint64_t roundedQuotient(uint64_t value, uint64_t unit) {
    const uint64_t q = value / unit;
    // The remainder is compared with unit - unit/2, half the unit rounded up, instead of adding
    // half to value first, which could overflow. Example: 1,500 / 1,000 leaves 500 >= 500 and
    // gives 2; 1,499 gives 1.
    return value % unit >= unit - unit / 2 ? q + 1 : q;
}

// value / unit with one decimal, rounded half up.
std::string oneDecimal(uint64_t value, uint64_t unit) {
    // Rounds to tenths of the unit first: 1,250 with unit 1,000 gives 1,250 / 100 = 12 remainder
    // 50, rounded to 13, printed "1.3".
    const uint64_t tenths = roundedQuotient(value, unit / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

std::string_view ruleColour(const OverlayState& overlay, const ThemePalette& palette,
                            const Agent* agent) {
    if (isFullScreenOverlay(overlay.overlayKind))
        return palette.fg(ThemeColor::Border);
    static constexpr ThemeColor byLevel[] = {ThemeColor::ThinkingOff,    ThemeColor::ThinkingLow,
                                             ThemeColor::ThinkingMedium, ThemeColor::ThinkingHigh,
                                             ThemeColor::ThinkingXhigh,  ThemeColor::ThinkingMax};
    const auto level = static_cast<size_t>(agentThinkingLevel(agent));
    // A level outside the six listed colours falls back to the ThinkingOff colour.
    return palette.fg(byLevel[level < 6 ? level : 0]);
}

FooterSnapshot buildFooterSnapshot(const Agent& agent) {
    const AgentStatus status = agentStatus(agent);
    const ModelSelection selection = agentSelection(agent);
    const Usage& sum = status.cumulativeUsage;
    FooterSnapshot f;
    // Cache reads are subtracted from the cumulative input, floored at zero rather than wrapping.
    f.uncachedInputTokens = sum.input > sum.cacheRead ? sum.input - sum.cacheRead : 0;
    f.outputTokens = sum.output;
    f.cacheReadTokens = sum.cacheRead;
    f.cacheWriteTokens = sum.cacheWrite;
    if (status.latestUsage) {
        const Usage& u = *status.latestUsage;
        // The hit rate uses only the latest request: cacheRead × 100 / (input + cacheWrite); input
        // 800, cacheWrite 200 and cacheRead 500 give 50%. With a base of zero no percentage is
        // set.
        const uint64_t base = u.input + u.cacheWrite;
        if (base > 0) {
            f.cacheHitPercent =
                static_cast<double>(u.cacheRead) * 100.0 / static_cast<double>(base);
            f.hasCacheHitPercent = true;
        }
    }
    f.totalCost = sum.cost.total;
    f.contextTokens = status.contextEstimate;
    // With no model selected the context window is 0, which the footer shows as "0.0%/0".
    f.contextWindow = selection.model ? selection.model->contextWindow : 0;
    f.autoCompaction = agent.autoCompaction.load();
    f.compactedSinceUsage = status.compactedSinceUsage;
    return f;
}

std::string renderStatusRule(std::string_view colour, uint64_t width) {
    std::string out(colour);
    appendRules(out, width);
    out += kReset;
    return out;
}

std::string renderRuleWithLabel(std::string_view colour, const TerminalFacts& terminal,
                                std::string_view label) {
    const uint64_t W = terminal.width;
    const uint64_t w = measureDisplayWidth(label, terminal.widths);
    std::string out(colour);
    // A label with at least two spare columns is centred, the odd column going to the right: W 20
    // and a 9-column label give 5 rules, the label, then 6 rules.
    if (W >= w + 2) {
        const uint64_t left = (W - w) / 2;
        appendRules(out, left);
        out += label;
        appendRules(out, W - left - w);
        out += kReset;
        return out;
    }
    // Otherwise up to three rules lead, then whole code points while three columns stay free for
    // "...", then rules fill any rest: W 10 and a 12-column label give three rules, four columns
    // of label and the ellipsis.
    uint64_t used = std::min<uint64_t>(W, 3);
    appendRules(out, used);
    for (size_t i = 0; i < label.size();) {
        const Step s = stepAt(label, i, terminal.widths);
        if (used + s.width + 3 > W)
            break;
        out += label.substr(i, s.length);
        used += s.width;
        i += s.length;
    }
    if (used + 3 <= W) {
        out += "...";
        used += 3;
    }
    appendRules(out, W > used ? W - used : 0);
    out += kReset;
    return out;
}

std::string formatMoreAbove(uint64_t n) {
    return " ↑ " + std::to_string(n) + " more ";
}

std::string moreIndicator(std::string_view colour, const TerminalFacts& terminal,
                          uint64_t rowsBelow) {
    if (rowsBelow == 0)
        return renderStatusRule(colour, terminal.width);
    return renderRuleWithLabel(colour, terminal, " ↓ " + std::to_string(rowsBelow) + " more ");
}

namespace {

// The status the rule above the editor begins with: "── ", the spinner while busy, the label cut
// to `limit` columns (at least 3), then a space when there is room. Returns the columns used.
uint64_t appendStatus(std::string& out, const App& app, std::string_view colour, uint64_t limit)
    REQUIRES(app.loopThread) {
    // The opening "── " counts 3 columns, so callers pass a limit of at least 3 and the returned
    // count then never exceeds the limit.
    out += "── ";
    uint64_t used = 3;
    if (app.busy && !app.status.spinnerFrames.empty()) {
        const std::string& frame =
            app.status.spinnerFrames[app.status.spinnerIndex % app.status.spinnerFrames.size()];
        const uint64_t f = measureDisplayWidth(frame, app.terminal.widths);
        // A spinner frame that does not fit within the limit is left out rather than cut.
        if (limit >= used + f) {
            out += app.palette().fg(ThemeColor::Accent);
            out += frame;
            used += f;
        }
    }
    out += app.palette().fg(ThemeColor::Muted);
    const std::string& mcp = app.status.mcpStartup;
    // Busy: the compaction notice wins, then the waiting-run text, then "Working"; idle, the label
    // holds only the MCP text.
    std::string label;
    if (app.busy)
        label = app.compactionRunning           ? " Compacting context... (esc to cancel)"
                : app.status.runWaiting.empty() ? " Working"
                                                : " " + app.status.runWaiting;
    // A prompt sent now is offered the tools of the servers connected so far: say that more
    // may come.
    if (!mcp.empty())
        label.append(app.busy ? " \xc2\xb7 " : "").append(mcp);
    for (size_t i = 0; i < label.size();) {
        const Step s = stepAt(label, i, app.terminal.widths);
        if (used + s.width > limit)
            break;
        out += label.substr(i, s.length);
        used += s.width;
        i += s.length;
    }
    if (used < limit) {
        out += ' ';
        ++used;
    }
    out += colour;
    return used;
}

} // namespace

std::string renderStatusLine(const App& app, uint64_t editorRowsAbove) {
    const std::string_view colour = ruleColour(app.overlay, app.palette(), app.agent);
    const bool hasStatus = app.busy || !app.status.mcpStartup.empty();
    const uint64_t W = app.terminal.width;
    if (editorRowsAbove != 0) {
        const std::string count = formatMoreAbove(editorRowsAbove);
        if (!hasStatus)
            return renderRuleWithLabel(colour, app.terminal, count);
        // The status stays in sight beside the count, which closes the rule: that something runs,
        // or that Escape sends a waiting prompt, matters more than how much of the editor is out
        // of sight. Too narrow for both, the status alone.
        const uint64_t c = measureDisplayWidth(count, app.terminal.widths);
        // Example: W 80 and a count measuring 10 columns give closing 13 and a status limit of 67;
        // a status using 20 columns leaves 80 − 10 − 2 − 20 = 48 rules before the count.
        const uint64_t closing = 1 + c + 2; // a rule, the count, two rules
        // Three columns beyond closing are needed for appendStatus's opening; narrower, the count
        // is dropped and the status alone is drawn below.
        if (W >= closing + 3) {
            std::string out(colour);
            const uint64_t used = appendStatus(out, app, colour, W - closing);
            appendRules(out, W - c - 2 - used);
            out += count;
            appendRules(out, 2);
            out += kReset;
            return out;
        }
    }
    if (!hasStatus)
        return renderStatusRule(colour, W);
    std::string out(colour);
    // Below 3 columns the status's opening would not fit, so only rules are drawn.
    if (W < 3) {
        appendRules(out, W);
        out += kReset;
        return out;
    }
    const uint64_t used = appendStatus(out, app, colour, W);
    appendRules(out, W - used);
    out += kReset;
    return out;
}

// Examples: 999 stays "999", 1,250 gives "1.3k", 12,345 gives "12k", 1,500,000 gives "1.5M" and
// 25,600,000 gives "26M".
std::string formatTokenCount(uint64_t n) {
    if (n <= 999)
        return std::to_string(n);
    if (n <= 9'999)
        return oneDecimal(n, 1000) + "k";
    if (n <= 999'999)
        return std::to_string(roundedQuotient(n, 1000)) + "k";
    if (n <= 9'999'999)
        return oneDecimal(n, 1'000'000) + "M";
    return std::to_string(roundedQuotient(n, 1'000'000)) + "M";
}

void appendFooterSegment(std::string& line, std::string_view label, std::string_view value) {
    line += label;
    line += value;
    line += ' ';
}

std::string footerRightPart(const FooterModelInfo& model, bool withProvider) {
    if (model.id.empty())
        return "unknown";
    std::string out;
    if (withProvider && !model.provider.empty()) {
        out += "(";
        out += model.provider;
        out += ") ";
    }
    out += model.id;
    if (model.reasoning) {
        out += " • ";
        if (model.level == ThinkingLevel::Off)
            out += "thinking off";
        else
            out += thinkingLevelWord(model.level);
    }
    return out;
}

std::string renderFooterStats(const StatusState& status, const TerminalFacts& terminal,
                              const Agent* agent) {
    const FooterSnapshot& f = status.footer;
    const uint64_t W = terminal.width;
    const AmbiguousWidths widths = terminal.widths;

    std::string S;
    const std::pair<std::string_view, uint64_t> counts[] = {{"↑", f.uncachedInputTokens},
                                                            {"↓", f.outputTokens},
                                                            {"R", f.cacheReadTokens},
                                                            {"W", f.cacheWriteTokens}};
    // Zero counts are left out; every segment, cost included, ends with a space that separates it
    // from the next.
    for (const auto& [label, value] : counts)
        if (value != 0)
            appendFooterSegment(S, label, formatTokenCount(value));
    // The hit rate is shown only when some cache reads or writes were counted and the latest usage
    // gave a percentage.
    if ((f.cacheReadTokens != 0 || f.cacheWriteTokens != 0) && f.hasCacheHitPercent)
        appendFooterSegment(S, "CH", formatFixed(f.cacheHitPercent, 1) + "%");
    if (f.totalCost > 0)
        appendFooterSegment(S, "$", formatFixed(f.totalCost, 3));

    const double p = f.contextWindow == 0 ? 0.0
                                          : static_cast<double>(f.contextTokens) * 100.0 /
                                                static_cast<double>(f.contextWindow);
    // When compactedSinceUsage is set the percentage is shown as "?".
    std::string C = f.compactedSinceUsage ? "?/" : formatFixed(p, 1) + "%/";
    C += formatTokenCount(f.contextWindow);
    if (f.autoCompaction)
        C += " (auto)";

    FooterModelInfo model;
    std::optional<ModelSelection> selection;
    if (agent) {
        selection = agentSelection(*agent);
        if (selection->model) {
            model.provider = selection->model->provider;
            model.id = selection->model->id;
            model.reasoning = selection->model->reasoning;
        }
        model.level = selection->thinkingLevel;
    }
    const std::string plainM = footerRightPart(model, false);
    std::optional<std::string> providerM;
    // The provider form is only a candidate: it is used below only if it fits beside the stats and
    // context with two columns to spare.
    if (status.showProvider && !model.provider.empty())
        providerM = footerRightPart(model, true);

    // Each check in order, every difference guarded: nothing may wrap below zero on a narrow
    // screen.
    uint64_t s = measureDisplayWidth(S, widths);
    // Stats wider than the screen are cut to W, so rest = W − s cannot wrap.
    if (s > W) {
        S = std::string(prefixWithinWidth(S, W, widths));
        s = W;
    }
    const uint64_t rest = W - s;
    if (measureDisplayWidth(C, widths) > rest)
        C = std::string(prefixWithinWidth(C, rest, widths));
    const uint64_t c = measureDisplayWidth(C, widths);
    std::string M = plainM;
    if (providerM && s + c + measureDisplayWidth(*providerM, widths) + 2 <= W)
        M = *providerM;
    uint64_t m = measureDisplayWidth(M, widths);
    // When the model does not fit, it is cut to leave a two-column gap: W 60, s 30 and c 15 give a
    // budget of 60 − 30 − 15 − 2 = 13 columns, or zero when nothing remains.
    if (s + c + m + 2 > W) {
        uint64_t budget = 0;
        if (!C.empty())
            budget = s + c + 2 >= W ? 0 : rest - c - 2;
        else
            budget = s + 2 >= W ? 0 : rest - 2;
        M = std::string(prefixWithinWidth(M, budget, widths));
        m = measureDisplayWidth(M, widths);
    }
    // The gap pads with spaces so the model text ends at the right edge when everything fits.
    const uint64_t gap = s + c + m < W ? W - s - c - m : 0;

    std::string line(kGrey);
    line += S;
    // Context use above 70% turns amber, above 90% red; only the context text is coloured before
    // the line returns to grey.
    if (p > 70) {
        line += p > 90 ? kRed : kAmber;
        line += C;
        line += kReset;
        line += kGrey;
    } else {
        line += C;
    }
    line.append(gap, ' ');
    line += M;
    line += kReset;
    return line;
}

} // namespace vesk
