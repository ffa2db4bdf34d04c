// Feeds arbitrary bytes to the LaTeX converter: it must consume the whole input, never fail, and
// put no byte in its output that is not a byte of the input or of its own tables (checked for
// ESC: the converter only ever copies or replaces what it was given).
#include "render/latex.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vesk::LatexConverter converter;
    converter.input = std::string_view(reinterpret_cast<const char*>(data), size);
    vesk::latexToUnicode(converter);
    if (converter.pos != size)
        __builtin_trap();
    if (converter.input.find('\x1b') == std::string_view::npos &&
        converter.output.find('\x1b') != std::string::npos)
        __builtin_trap();
    return 0;
}
