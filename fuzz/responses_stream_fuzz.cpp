// The responses-API stream parser on arbitrary response bodies (see stream_fuzz.h).
#include "stream_fuzz.h"

#include <optional>
#include <tuple>

using namespace vesk;
using namespace vesk::fuzz;

namespace {

// A whole index of at least 0, as the parser takes a reasoning part's index.
std::optional<uint64_t> wholeIndex(const nlohmann::ordered_json& doc, const char* key) {
    const auto* value = member(doc, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The part of the last reasoning piece: a piece of another part comes after a blank line.
    using Part =
        std::tuple<std::optional<std::string>, std::optional<uint64_t>, std::optional<uint64_t>>;
    std::optional<Part> lastPart;
    runPayloadBody(data, size, parseResponsesEvent, [&](const nlohmann::ordered_json& doc) {
        Expected expected;
        const auto* type = member(doc, "type");
        if (!type || !type->is_string())
            return expected;
        if (*type == "response.output_text.delta") {
            expected.text = nonEmptyString(doc, "delta");
        } else if (*type == "response.reasoning_summary_text.delta" ||
                   *type == "response.reasoning_text.delta") {
            expected.thinking = nonEmptyString(doc, "delta");
            if (expected.thinking.empty())
                return expected;
            const auto* item = member(doc, "item_id");
            Part part{item && item->is_string() ? std::optional(item->get<std::string>())
                                                : std::nullopt,
                      wholeIndex(doc, "summary_index"), wholeIndex(doc, "content_index")};
            if (lastPart && *lastPart != part)
                expected.thinking.insert(0, "\n\n");
            lastPart = std::move(part);
        }
        return expected;
    });
    return 0;
}
