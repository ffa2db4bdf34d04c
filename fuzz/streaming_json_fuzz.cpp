// The tool views' reading of a call's arguments while they stream (parseStreamingJson): the text
// as it stands, else repaired (an open string and open braces closed). The input is the text.
// - a text the project's document reader takes reads as that reader reads it (the two readers
//   of one text), but for the glyphs the console filter takes out by design: joiners, variation
//   selectors and the characters above the basic plane but emoji. Everything else shows,
//   private-use glyphs (icon fonts) included;
// - a text holding a NUL byte is refused, as every reader of outside JSON refuses it;
// - whatever is read writes back as valid JSON, and so does the reading of every prefix of the
//   text (what the view shows as the call streams in).
#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/utf8.h"
#include "views/tool_view.h"

#include <algorithm>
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

// Whether the view leaves the code point out: terminals disagree on how wide they draw these.
bool droppedByDesign(uint32_t cp) {
    const bool emoji = cp >= 0x1F000 && cp <= 0x1FAFF;
    return cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x10000 && !emoji);
}

// A well-formed UTF-8 text (the document reader takes no other) without those code points.
std::string shownText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = std::max<size_t>(1, utf8SequenceLength(text, i));
        const auto lead = static_cast<uint8_t>(text[i]);
        uint32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        if (!droppedByDesign(cp))
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// The document reader's value as the view should show it. Keys that read alike once shown are
// one member, in the place of the first, the later value winning.
JsonValue shownValue(const JsonValue& value) {
    if (value.is_string())
        return shownText(value.get_ref<const std::string&>());
    if (value.is_array()) {
        JsonValue out = JsonValue::array();
        for (const JsonValue& element : value)
            out.push_back(shownValue(element));
        return out;
    }
    if (value.is_object()) {
        JsonValue out = JsonValue::object();
        for (const auto& [key, member] : value.items())
            out[shownText(key)] = shownValue(member);
        return out;
    }
    return value;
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
    if (!full.is_discarded() && (streamed.is_discarded() || streamed != shownValue(full)))
        fault("the streaming reader and the document reader disagree on a whole text");
    if (text.find('\0') != std::string_view::npos && !streamed.is_discarded())
        fault("a text with a NUL byte is read");
    checkWritable(streamed);
    // Prefixes cost a parse each: a few cut points are enough.
    for (size_t cut = 1; cut < text.size(); cut += 1 + text.size() / 8)
        checkWritable(parseStreamingJson(text.substr(0, cut)));
    return 0;
}
