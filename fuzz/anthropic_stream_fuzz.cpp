// The messages-API stream parser on arbitrary response bodies (see stream_fuzz.h).
#include "stream_fuzz.h"

#include <map>
#include <optional>

using namespace vesk;
using namespace vesk::fuzz;

namespace {

// The content blocks a body opened, as the parser files them: text and reasoning blocks are
// content, a tool_use block takes only its call's arguments, any other kind is skipped whole.
enum class BlockKind { Content, ToolUse, Skipped };

struct OpenBlocks {
    std::map<uint64_t, BlockKind> kinds;
    std::optional<uint64_t> last;
};

// An "index" that is an integer of no fraction or exponent and not below zero.
std::optional<uint64_t> blockIndex(const nlohmann::ordered_json* index) {
    if (!index || !index->is_number_integer())
        return std::nullopt;
    if (index->is_number_unsigned())
        return index->get<uint64_t>();
    const auto value = index->get<int64_t>();
    return value < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(value));
}

// A block opens at its index, or after the block opened last when it names none; a block whose
// kind is no string opens nothing.
void openBlock(OpenBlocks& blocks, const nlohmann::ordered_json& doc,
               const nlohmann::ordered_json* kind) {
    if (!kind || !kind->is_string())
        return;
    uint64_t at = 0;
    if (auto index = blockIndex(member(doc, "index")))
        at = *index;
    else if (blocks.last)
        at = *blocks.last + 1;
    const auto& name = kind->get_ref<const std::string&>();
    blocks.kinds[at] = name == "tool_use" ? BlockKind::ToolUse
                       : name == "text" || name == "thinking" || name == "redacted_thinking"
                           ? BlockKind::Content
                           : BlockKind::Skipped;
    blocks.last = at;
}

// A delta's text counts unless it names a block that is not content (a delta that names no open
// block, or names none and follows none, counts).
bool deltaIsContent(const OpenBlocks& blocks, const nlohmann::ordered_json& doc) {
    std::optional<uint64_t> at = blockIndex(member(doc, "index"));
    if (!at)
        at = blocks.last;
    if (!at)
        return true;
    auto it = blocks.kinds.find(*at);
    return it == blocks.kinds.end() || it->second == BlockKind::Content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OpenBlocks blocks;
    runPayloadBody(data, size, parseAnthropicEvent, [&](const nlohmann::ordered_json& doc) {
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
        if (!delta)
            openBlock(blocks, doc, kind);
        else if (!deltaIsContent(blocks, doc))
            return expected;
        if (kind && *kind == (delta ? "text_delta" : "text"))
            expected.text = nonEmptyString(*holder, "text");
        else if (kind && *kind == (delta ? "thinking_delta" : "thinking"))
            expected.thinking = nonEmptyString(*holder, "thinking");
        return expected;
    });
    return 0;
}
