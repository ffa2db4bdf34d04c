// The responses-API stream parser on arbitrary response bodies (see stream_fuzz.h).
#include "stream_fuzz.h"

using namespace vesk;
using namespace vesk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runPayloadBody(data, size, parseResponsesEvent, [](const nlohmann::ordered_json& doc) {
        Expected expected;
        const auto* type = member(doc, "type");
        if (!type || !type->is_string())
            return expected;
        if (*type == "response.output_text.delta")
            expected.text = nonEmptyString(doc, "delta");
        else if (*type == "response.reasoning_summary_text.delta" ||
                 *type == "response.reasoning_text.delta")
            expected.thinking = nonEmptyString(doc, "delta");
        return expected;
    });
    return 0;
}
