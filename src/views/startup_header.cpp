/*
 * Builds the text block shown at the top of the transcript and swaps it in when the expansion key
 * toggles. renderStartupHeader appends the title, then key hints in one of two forms, then an
 * invitation line, then model scope, prompt templates and skills read from disk, stopping early
 * according to `expanded` and the settings' quietness; it returns none only when memory runs out.
 * setToolsExpanded stores the flag, clears per-item overrides, redraws tool and custom message
 * items and, when the header is shown, replaces its transcript slot with a fresh render.
 */
#include "views/startup_header.h"

#include <algorithm>

#include "base/fixed_colours.h"
#include "render/styled_text.h"
#include "resources/prompt_templates.h"
#include "resources/skills.h"
#include "views/app.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"

namespace vesk {

namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kPurple = fixed::kAccentFg;
constexpr std::string_view kSalmon = fixed::kLogoSalmonFg;
constexpr std::string_view kBlue = fixed::kLogoBlueFg;
constexpr std::string_view kGold = fixed::kLogoGoldFg;
constexpr std::string_view kBlueBg = fixed::kLogoBlueBgEscape;
constexpr std::string_view kFull = "█";
constexpr std::string_view kLowerHalf = "▄";

struct KeyHint {
    std::string_view keys;
    std::string_view description;
};
constexpr KeyHint startupKeyHints[] = {
    {"escape", "to interrupt"},
    {"ctrl+c", "to clear"},
    {"ctrl+c twice", "to exit"},
    {"ctrl+d", "to exit (empty)"},
    {"ctrl+z", "to suspend"},
    {"ctrl+k", "to delete to end"},
    {"shift+tab", "to cycle thinking level"},
    {"ctrl+s", "to save thinking level"},
    {"ctrl+p/shift+ctrl+p", "to cycle models"},
    {"ctrl+l", "to select model"},
    {"ctrl+o", "to expand tools"},
    {"ctrl+t", "to expand thinking"},
    {"ctrl+g", "for external editor"},
    {"/", "for commands"},
    {"!", "to run bash"},
    {"!!", "to run bash (no context)"},
    {"alt+enter", "to queue follow-up"},
    {"alt+up", "to edit all queued messages"},
};

// Each glyph ends with kReset, so its colour and reverse video never reach the text that follows.
void glyph(std::string& out, std::string_view colour, std::string_view g, bool reverse = false) {
    out += colour;
    if (reverse)
        out += "\x1b[7m";
    out += g;
    out += kReset;
}

// A "v" drawn in four cells over two rows: two salmon and gold strokes meeting on a blue base.
void emblemRow1(std::string& out) {
    glyph(out, kSalmon, kFull);
    out += "  ";
    glyph(out, kGold, kFull);
}
void emblemRow2(std::string& out) {
    out += " ";
    // In reverse video the blue foreground becomes the cell's background, so the glyph's empty
    // upper half shows blue.
    glyph(out, kBlue, kLowerHalf, true);
    glyph(out, std::string(kBlue) + std::string(kBlueBg), kFull);
}

std::string versionText(const ThemePalette& palette) {
    std::string out(palette.fg(ThemeColor::Muted));
    out += " v";
    out += VESK_VERSION;
    out += kReset;
    return out;
}

void appendTitle(const Io& io, const ThemePalette& palette, std::string& out) {
    const std::optional<std::string> term = getEnvOwned(io, "TERM_PROGRAM");
    // On this terminal the two-row block emblem is replaced by the name in two colours on the
    // version line, so the title takes one row instead of two.
    if (term && *term == "Apple_Terminal") {
        out.append(kSalmon).append("ve").append(kGold).append("sk").append(kReset);
        out += " ";
        out += versionText(palette);
        out += "\n";
        return;
    }
    emblemRow1(out);
    out += " ";
    out += versionText(palette);
    out += "\n";
    emblemRow2(out);
    out += "\n";
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
    }
    return out;
}

void appendModelScope(const ProjectFacts& project, const ViewOptions& view, std::string& out) {
    std::vector<std::string> names;
    // Scoped model keys win when they are in use and not empty; otherwise every model id of the
    // settings is listed; with neither, no line is written.
    if (project.scopedModelsInUse && !project.scopedModelKeys.empty())
        names = project.scopedModelKeys;
    else if (view.settings)
        for (const Model& m : view.settings->models)
            names.push_back(m.id);
    if (names.empty())
        return;
    for (std::string& n : names)
        n = sanitizeTerminalText(n);
    out.append(kDim).append("Model scope: ").append(joinNames(names));
    out.append(" (ctrl+p to cycle)").append(kReset).append("\n");
}

std::string_view agentDirOf(const ViewOptions& view) {
    // Without settings, kNoAgentDir is handed to the template and skill loaders in place of an
    // agent directory.
    return view.settings ? std::string_view(view.settings->agentDir) : kNoAgentDir;
}

void appendPrompts(const ProjectFacts& project, const ViewOptions& view, std::string& out,
                   bool expanded) {
    const std::vector<PromptTemplate> templates =
        loadPromptTemplates(agentDirOf(view), project.cwd, project.projectResourcesAllowed);
    if (templates.empty())
        return;
    out += formatPromptsHeading();
    // Expanded, one line per template in load order with its source; collapsed, the names sorted
    // and joined as "/name" on a single line that is not wrapped to the terminal width.
    if (expanded) {
        for (const PromptTemplate& t : templates)
            out += formatPromptEntry(sanitizeTerminalText(t.name), t.source);
    } else {
        std::vector<std::string> names;
        for (const PromptTemplate& t : templates)
            names.push_back(sanitizeTerminalText(t.name));
        std::stable_sort(names.begin(), names.end());
        out.append(kDim).append("  ");
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0)
                out += ", ";
            out.append("/").append(names[i]);
        }
        out.append(kReset).append("\n");
    }
    out += "\n";
}

// False when the skills could not be loaded: the header ends there.
bool appendSkills(const ProjectFacts& project, const ViewOptions& view, uint64_t terminalWidth,
                  std::string& out, bool expanded) {
    SkillSources sources;
    sources.agentDir = agentDirOf(view);
    sources.cwd = project.cwd;
    // The home directory is set only when a user base directory is known; otherwise SkillSources
    // keeps its own default.
    if (!project.userBaseDir.empty())
        sources.homeDir = project.userBaseDir;
    sources.projectResourcesAllowed = project.projectResourcesAllowed;
    const Result<SkillLoadResult> loaded = loadSkills(sources);
    // A failed load appends nothing at all, not even the headings.
    if (!loaded)
        return false;
    if (!loaded->skills.empty()) {
        out += formatSkillsHeading();
        if (expanded) {
            // In the expanded form a skill whose base directory begins with the working directory
            // is tagged "project", any other "user".
            for (const Skill& s : loaded->skills)
                out += formatSkillEntry(sanitizeTerminalText(s.name),
                                        s.baseDir.starts_with(project.cwd) ? "project" : "user");
        } else {
            std::vector<std::string> names;
            for (const Skill& s : loaded->skills)
                names.push_back(sanitizeTerminalText(s.name));
            std::stable_sort(names.begin(), names.end());
            // Collapsed names wrap at the terminal width less 6, counting bytes of each name
            // rather than display columns. With width 40 the limit is 34: after "alpha" (count 5),
            // "beta" fits since 5 + 4 + 2 = 11 <= 34 and is joined with ", ".
            const int64_t limit = static_cast<int64_t>(terminalWidth) - 6;
            // front() is reached only when the skills list is not empty, checked above; the first
            // name is written even if it alone passes the limit.
            out.append(kDim).append("  ").append(names.front());
            int64_t count = static_cast<int64_t>(names.front().size());
            for (size_t i = 1; i < names.size(); ++i) {
                const auto n = static_cast<int64_t>(names[i].size());
                if (count + n + 2 <= limit) {
                    out += ", ";
                    count += 2;
                } else {
                    // A name that would pass the limit starts a new line with the same dim
                    // two-space indent and no comma; the count restarts from that name's length.
                    out.append(kReset).append("\n").append(kDim).append("  ");
                    count = 0;
                }
                out += names[i];
                count += n;
            }
            out.append(kReset).append("\n");
        }
    }
    if (!loaded->diagnostics.empty()) {
        const std::string_view warning = view.theme.palette.fg(ThemeColor::Warning);
        out += formatSkillWarningsHeading(warning);
        // Each diagnostic takes two lines in the warning colour: its path indented two spaces, its
        // message four.
        for (const SkillDiagnostic& d : loaded->diagnostics) {
            out += formatHeaderEntry(warning, sanitizeTerminalText(d.path));
            out += formatHeaderSubEntry(warning, sanitizeTerminalText(d.message));
        }
        out += "\n";
    }
    return true;
}

} // namespace

// Entries are indented two spaces and sub-entries four; every formatter closes its colour with
// kReset and ends in a line feed.
std::string formatHeaderEntry(std::string_view colour, std::string_view text) {
    return std::string(colour) + "  " + std::string(text) + std::string(kReset) + "\n";
}
std::string formatHeaderSubEntry(std::string_view colour, std::string_view text) {
    return std::string(colour) + "    " + std::string(text) + std::string(kReset) + "\n";
}
std::string formatSkillWarningsHeading(std::string_view colour) {
    return std::string(colour) + "[Skill warnings]" + std::string(kReset) + "\n";
}
std::string formatSkillsHeading() {
    return std::string(kPurple) + "[Skills]" + std::string(kReset) + "\n";
}
std::string formatPromptsHeading() {
    return std::string(kPurple) + "[Prompts]" + std::string(kReset) + "\n";
}
std::string formatSkillEntry(std::string_view name, std::string_view scope) {
    return std::string(kDim) + "  " + std::string(name) + " [" + std::string(scope) + "]" +
           std::string(kReset) + "\n";
}
std::string formatPromptEntry(std::string_view name, std::string_view source) {
    return std::string(kDim) + "  /" + std::string(name) + " [" + std::string(source) + "]" +
           std::string(kReset) + "\n";
}

std::optional<std::string> renderStartupHeader(App& app, bool expanded) {
    try {
        std::string out;
        appendTitle(app.io, app.palette(), out);
        const HeaderQuietness quiet =
            app.view.settings ? app.view.settings->quietStartup : HeaderQuietness::Full;
        // Without settings the quietness counts as Full; details decides whether model scope,
        // prompts and skills follow the invitation, and holds when expanded, when fully loud or
        // when there are no settings.
        const bool details = expanded || quiet == HeaderQuietness::Full || !app.view.settings;
        if (expanded) {
            out += "\n";
            for (const KeyHint& h : startupKeyHints)
                out.append(kDim)
                    .append(h.keys)
                    .append(" ")
                    .append(h.description)
                    .append(kReset)
                    .append("\n");
        } else if (quiet != HeaderQuietness::Quiet) {
            out.append(kDim)
                .append(
                    "esc interrupt · ctrl+c/ctrl+d clear/exit · / commands · ! bash · ctrl+o more")
                .append(kReset)
                .append("\n");
            out.append(kDim)
                .append("Press ctrl+o to show full startup help and loaded resources.")
                .append(kReset)
                .append("\n");
        } else {
            // Quiet and collapsed, the header is the title alone: no hints and no invitation.
            return out;
        }
        out.append("\n").append(kDim);
        out.append("vesk can explain its own features and look up its docs. Ask it how to use or "
                   "extend vesk.");
        out.append(kReset).append("\n");
        // A collapsed header under a quietness other than Full or Quiet ends after the invitation,
        // before any resources are read.
        if (!details)
            return out;
        appendModelScope(app.project, app.view, out);
        appendPrompts(app.project, app.view, out, expanded);
        // Skills come last: when they cannot be loaded the header simply ends after the prompts.
        appendSkills(app.project, app.view, app.terminal.width, out, expanded);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void setToolsExpanded(App& app, bool expanded) {
    uint64_t customCount = 0;
    app.view.toolsExpanded = expanded;
    // Clearing every item's override makes all tool and custom message blocks follow the new flag.
    for (ToolItem& item : app.transcript.toolItems)
        item.expandedOverride.reset();
    for (CustomMessage& message : app.transcript.customMessages)
        message.expandedOverride.reset();
    customCount = app.transcript.customMessages.size();
    // A long session holds tens of thousands of tool blocks, which took most of a second to draw
    // again at once: those on screen are drawn now, the rest a share per frame.
    queueToolItemRedraws(app);
    redrawQueuedToolItems(app, kFrameRedrawBudgetNs);
    // Custom messages are re-rendered by index, all of them within this call, unlike the tool
    // items.
    for (uint64_t i = 0; i < customCount; ++i)
        renderCustomMessageItem(app.transcript, app.terminal, app.view, i);
    bool shown = app.transcript.startupHeaderShown;
    if (!shown)
        return;
    std::optional<std::string> header = renderStartupHeader(app, expanded);
    if (!header)
        return;
    // The slot index is checked against the transcript's texts before the rendered header replaces
    // that entry in place.
    if (app.transcript.startupHeaderShown &&
        app.transcript.startupHeaderSlot < app.transcript.texts.size()) {
        setTranscriptText(app.transcript, app.transcript.startupHeaderSlot, std::move(*header));
    }
}

} // namespace vesk
