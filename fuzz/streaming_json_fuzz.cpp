// The tool views' reading of a call's arguments while they stream (parseStreamingJson): the text
// as it stands, else repaired (an open string and open braces closed). The input is the text.
// - a text the project's document reader takes reads as that reader reads it (the two readers
//   of one text);
// - a text holding a NUL byte is refused, as every reader of outside JSON refuses it;
// - whatever is read writes back as valid JSON, and so does the reading of every prefix of the
//   text (what the view shows as the call streams in).
#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "views/tool_view.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "streaming JSON fault: %s\n", what);
    __builtin_trap();
}

void checkWritable(const JsonValue& value) {
    if (value.is_discarded())
        return;
    std::string text;
    writeJsonValue(text, value, kSessionJson);
    if (!isValidJson(text))
        fault("a reading does not write back as valid JSON");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const JsonValue streamed = parseStreamingJson(text);
    const nlohmann::ordered_json full = parseJsonDocument(text);
    if (!full.is_discarded() && (streamed.is_discarded() || streamed != full))
        fault("the streaming reader and the document reader disagree on a whole text");
    if (text.find('\0') != std::string_view::npos && !streamed.is_discarded())
        fault("a text with a NUL byte is read");
    checkWritable(streamed);
    // Prefixes cost a parse each: a few cut points are enough.
    for (size_t cut = 1; cut < text.size(); cut += 1 + text.size() / 8)
        checkWritable(parseStreamingJson(text.substr(0, cut)));
    return 0;
}
