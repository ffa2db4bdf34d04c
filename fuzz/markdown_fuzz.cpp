// Feeds arbitrary bytes to the markdown renderer and checks that nothing from the input reaches
// the terminal as a control: the only escape sequences in the output are the renderer's own SGR
// sequences and OSC 8 links with clean targets. The first two bytes choose the width and the
// options.
#include "render/markdown.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../tests/render/output_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint64_t width = 1 + data[0] % 160;
    vesk::RenderOptions options;
    options.hyperlinksDisabled = data[1] & 1;
    options.widths.set(vesk::AmbiguousWidthClass::boxDrawing, data[1] & 2 ? 2 : 1);
    const std::string_view base = data[1] & 4 ? "\x1b[38;2;1;2;3m" : "";
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    vesk::MarkdownBlockState state;
    for (const vesk::StyledLine& line :
         vesk::renderMarkdownBlocks(text, width, base, state, data[1] & 8, options)) {
        size_t at = 0;
        if (vesk::test::firstForeignControl(line, at) != nullptr)
            __builtin_trap();
    }
    return 0;
}
