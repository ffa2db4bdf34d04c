// What the terminal can do, decided once at the interactive start from the environment (and,
// inside tmux, from tmux itself): whether to write OSC 8 hyperlinks at all, whether the tool
// views may turn paths into links, whether kitty graphics may be placed, and which spinner
// frames to animate.
#pragma once

#include "platform/io.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

struct TerminalCapabilities {
    // Hyperlink writers print the text and the URL in parentheses instead of OSC 8.
    bool noHyperlinks = false;
    bool multiplexer = false;
    bool graphics = false;   // kitty graphics protocol
    bool hyperlinks = false; // OSC 8 rendered (tool views link paths)
    std::span<const std::string_view> spinnerFrames;
};

// `tmuxFeatures` is asked only when TMUX is set: the output of
// tmux display-message -p '#{client_termfeatures}', or none when tmux could not tell.
TerminalCapabilities
detectTerminalCapabilities(const Io& env,
                           const std::function<std::optional<std::string>()>& tmuxFeatures);

// Runs tmux display-message -p '#{client_termfeatures}' (argv, no shell), at most 4096 bytes
// of output and a short timeout.
std::optional<std::string> queryTmuxClientFeatures();

} // namespace vesk
