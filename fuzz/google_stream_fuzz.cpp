// The generative-language stream parser on arbitrary response bodies (see stream_fuzz.h).
#include "stream_fuzz.h"

using namespace vesk;
using namespace vesk::fuzz;

// Each parsed chunk is judged on its own: a chunk with an "error" member, or without a non-empty
// "candidates" array, is expected to add nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runPayloadBody(data, size, parseGoogleStreamChunk, [](const nlohmann::ordered_json& doc) {
        Expected expected;
        if (member(doc, "error"))
            return expected;
        const auto* candidates = member(doc, "candidates");
        if (!candidates || !candidates->is_array() || candidates->empty())
            return expected;
        // Only the first candidate is read, so parts of any later candidate must add nothing.
        const auto* content = member((*candidates)[0], "content");
        const auto* parts = content ? member(*content, "parts") : nullptr;
        if (!parts || !parts->is_array())
            return expected;
        for (const auto& part : *parts) {
            // Non-object parts and function-call parts add no text. A part's text is thinking only
            // when "thought" is the boolean true, so a "thought" of the string "true" still leaves
            // it as text.
            if (!part.is_object() || member(part, "functionCall"))
                continue;
            const auto* thought = member(part, "thought");
            bool isThought = thought && thought->is_boolean() && thought->get<bool>();
            (isThought ? expected.thinking : expected.text) += nonEmptyString(part, "text");
        }
        return expected;
    });
    return 0;
}
