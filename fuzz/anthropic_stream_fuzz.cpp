// The messages-API stream parser on arbitrary response bodies (see stream_fuzz.h).
#include "stream_fuzz.h"

using namespace vesk;
using namespace vesk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runPayloadBody(data, size, parseAnthropicEvent, [](const nlohmann::ordered_json& doc) {
        Expected expected;
        const auto* type = member(doc, "type");
        if (!type || !type->is_string())
            return expected;
        // A delta's kind is "text_delta" or "thinking_delta"; a block that opens with text is of
        // the kind "text" or "thinking". Each carries its text in the member of that name.
        const bool delta = *type == "content_block_delta";
        if (!delta && *type != "content_block_start")
            return expected;
        const auto* holder = member(doc, delta ? "delta" : "content_block");
        const auto* kind = holder ? member(*holder, "type") : nullptr;
        if (kind && *kind == (delta ? "text_delta" : "text"))
            expected.text = nonEmptyString(*holder, "text");
        else if (kind && *kind == (delta ? "thinking_delta" : "thinking"))
            expected.thinking = nonEmptyString(*holder, "thinking");
        return expected;
    });
    return 0;
}
