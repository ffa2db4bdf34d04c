// A tool call's arguments read as they stream in (the preview drawn while the call arrives)
// against the whole text read at once (the view of the call once it has come): fed in pieces of
// the size the first byte chooses, wherever the whole text so far reads as arguments the streamed
// reading gives the same arguments and, for a "content" text, the same count of lines. Texts stay
// below the head a preview keeps of a long text, so nothing is cut.
#include "render/styled_text.h"
#include "views/streamed_arguments.h"
#include "views/tool_view.h"
#include "views/tool_view_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what, std::string_view prefix) {
    std::fprintf(stderr, "streamed arguments fault: %s after %zu bytes\n", what, prefix.size());
    __builtin_trap();
}

// The lines of a text as the write view counts them, the long way.
uint64_t cleanLineCount(std::string_view text) {
    const std::string clean = sanitizeTerminalText(text);
    std::vector<std::string_view> lines = splitAllLines(clean);
    dropTrailingBlankLines(lines);
    return lines.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > StreamedArguments::kHeadBytes)
        return 0;
    const size_t piece = data[0] % 16 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    StreamedArguments streamed;
    for (size_t at = 0; at < text.size();) {
        const size_t n = std::min(piece, text.size() - at);
        streamed.append(text.substr(at, n));
        at += n;
        const std::string_view prefix = text.substr(0, at);
        const JsonValue whole = parseToolArguments(prefix);
        if (whole.is_null())
            continue; // the whole text reads as nothing yet; the streamed one may read more
        if (streamed.preview() != whole) {
            constexpr auto replace = JsonValue::error_handler_t::replace;
            std::fprintf(stderr, "streamed %s\nwhole    %s\n",
                         streamed.preview().dump(-1, ' ', true, replace).c_str(),
                         whole.dump(-1, ' ', true, replace).c_str());
            fault("the preview and the whole text read different arguments", prefix);
        }
        const auto content = whole.find("content");
        if (content != whole.end() && content->is_string() &&
            streamed.contentLines() != cleanLineCount(content->get_ref<const std::string&>()))
            fault("the preview counts other lines than the whole text", prefix);
    }
    return 0;
}
