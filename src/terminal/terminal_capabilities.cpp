/*
 * Decides terminal capabilities from environment variables, asking tmux through a caller-given
 * function only when TMUX is set. Inside a multiplexer, graphics stay off and hyperlinks come only
 * from tmux's reported client features. Outside one, the terminal program's lower-cased name and
 * known session variables decide both. queryTmuxClientFeatures runs tmux to supply the features,
 * with bounded output and time.
 */
#include "terminal/terminal_capabilities.h"

#include "base/text.h"
#include "platform/process.h"

#include <array>

namespace vesk {

namespace {

constexpr size_t kLowerCaseLimit = 64;
constexpr size_t kTmuxOutputLimit = 4096;
// Two seconds, in nanoseconds.
constexpr int64_t kTmuxTimeoutNs = 2'000'000'000;

// Namespace-scope constexpr arrays, so the span stored in TerminalCapabilities stays valid for the
// whole program.
constexpr std::array<std::string_view, 10> kBrailleFrames{
    "\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8", "\xE2\xA0\xBC",
    "\xE2\xA0\xB4", "\xE2\xA0\xA6", "\xE2\xA0\xA7", "\xE2\xA0\x87", "\xE2\xA0\x8F"};
constexpr std::array<std::string_view, 14> kBlockFrames{
    "\xE2\x96\x8F", "\xE2\x96\x8E", "\xE2\x96\x8D", "\xE2\x96\x8C", "\xE2\x96\x8B",
    "\xE2\x96\x8A", "\xE2\x96\x89", "\xE2\x96\x88", "\xE2\x96\x89", "\xE2\x96\x8A",
    "\xE2\x96\x8B", "\xE2\x96\x8C", "\xE2\x96\x8D", "\xE2\x96\x8E"};

// The value lower-cased when it is at most 64 bytes long (a longer one is compared as it is);
// empty when unset.
std::string lowered(const Io& env, std::string_view name) {
    std::string value = env.getEnv(name).value_or("");
    if (value.size() <= kLowerCaseLimit)
        for (char& c : value)
            c = foldAscii(c);
    return value;
}

// Trims space, CR and LF from both ends, then compares each comma-separated item, space-trimmed,
// to "hyperlinks" exactly. "RGB, hyperlinks\n" gives true; "Hyperlinks" gives false.
bool hasHyperlinkFeature(std::string_view features) {
    features = trimBytes(features, " \r\n");
    while (true) {
        auto comma = features.find(',');
        if (trimBytes(features.substr(0, comma), " ") == "hyperlinks")
            return true;
        if (comma == std::string_view::npos)
            return false;
        features.remove_prefix(comma + 1);
    }
}

} // namespace

TerminalCapabilities
detectTerminalCapabilities(const Io& env,
                           const std::function<std::optional<std::string>()>& tmuxFeatures) {
    TerminalCapabilities caps;
    auto set = [&](std::string_view name) {
        return envVarIsSet(env, name);
    };
    auto term = getEnvOwned(env, "TERM");
    bool tmux = set("TMUX");
    // Uses TERM as set, not lower-cased. It is true whenever TMUX is set, whatever tmux later
    // reports.
    caps.noHyperlinks = tmux || (term && (term->starts_with("tmux") || *term == "dumb"));

    std::string lowerTerm = lowered(env, "TERM");
    std::string program = lowered(env, "TERM_PROGRAM");
    // Here TERM is lower-cased, so "Screen-256color" also counts.
    caps.multiplexer = tmux || lowerTerm.starts_with("tmux") || lowerTerm.starts_with("screen");
    if (caps.multiplexer) {
        // Under screen without TMUX nothing is asked and hyperlinks stay false; graphics stay
        // false under any multiplexer.
        if (tmux)
            if (auto features = tmuxFeatures())
                caps.hyperlinks = hasHyperlinkFeature(*features);
    } else {
        bool contains = false;
        auto programHas = [&](std::string_view part) {
            return program.find(part) != std::string::npos;
        };
        // ghostty and wezterm match anywhere in the name; kitty and iterm.app must be the whole
        // name.
        caps.graphics = set("KITTY_WINDOW_ID") || set("ITERM_SESSION_ID") ||
                        programHas("ghostty") || programHas("wezterm") || program == "kitty" ||
                        program == "iterm.app";
        for (std::string_view name :
             {"KITTY_WINDOW_ID", "WEZTERM_PANE", "WARP_SESSION_ID", "WARP_TERMINAL_SESSION_UUID",
              "ITERM_SESSION_ID", "WT_SESSION"})
            contains = contains || set(name);
        caps.hyperlinks = contains || programHas("ghostty") || programHas("kitty") ||
                          programHas("wezterm") || program == "iterm.app" ||
                          program == "alacritty" || program == "vscode" || program == "zed";
    }
    if (getEnvOwned(env, "WT_SESSION"))
        caps.spinnerFrames = kBrailleFrames;
    else
        caps.spinnerFrames = kBlockFrames;
    return caps;
}

std::optional<std::string> queryTmuxClientFeatures() {
    ProcessSpec spec;
    spec.argv = {"tmux", "display-message", "-p", "#{client_termfeatures}"};
    // One byte over the accepted size, so a longer output shows as longer and is refused below
    // instead of being taken cut short.
    spec.stdoutLimit = kTmuxOutputLimit + 1;
    spec.stderrLimit = 0;
    spec.timeoutNs = kTmuxTimeoutNs;
    auto result = runProcess(spec);
    // A failed start, a failing exit or an overlong output gives none, which leaves hyperlinks
    // false in detectTerminalCapabilities.
    if (!result || !result->succeeded() || result->out.size() > kTmuxOutputLimit)
        return std::nullopt;
    return result->out;
}

} // namespace vesk
