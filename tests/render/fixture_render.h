// How a markdown fixture is shown in its golden file: rendered at a width, with or without OSC 8
// hyperlinks (inside tmux they are off), one output line per line and ESC written as "\e".
// Shared by the golden test and by render_tool, which writes the golden files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/escapes.h"
#include "render/markdown.h"

namespace vesk::test {

inline std::string renderFixture(std::string_view markdown, uint64_t width, bool insideTmux) {
    RenderOptions options;
    options.hyperlinksDisabled = insideTmux;
    MarkdownBlockState state;
    std::string out;
    for (const StyledLine& line : renderMarkdownBlocks(markdown, width, "", state, true, options))
        out.append(shown(line)).append("\n");
    return out;
}

} // namespace vesk::test
