// The messages-API dialect: one data payload per call, the event named by its "type".
#include "providers/stream_parsers.h"

#include "providers/request_errors.h"
#include "providers/stream_payload.h"

namespace vesk {

using namespace stream_payload;

namespace {

using Block = MessagesContentBlock;

// The block an event names by its index; a stream that leaves the index out means the block
// opened last.
std::optional<uint64_t> blockIndex(const StreamParseState& state, Raw raw) {
    if (Number n = numberOf(raw); n.kind == Number::Kind::Unsigned)
        return n.u;
    return state.lastMessagesBlock;
}

Block* findBlock(StreamParseState& state, std::optional<uint64_t> index) {
    if (!index)
        return nullptr;
    auto it = state.messagesBlocks.find(*index);
    return it == state.messagesBlocks.end() ? nullptr : &it->second;
}

// A tool_use block that came whole (its input in its start, as some gateways send it) gets that
// input once it ends without a delta: deltas, when they come, are the arguments.
void sendStartInput(Block& block, StreamListener& listener) {
    if (block.kind != Block::Kind::ToolUse || block.hadDelta || block.startInput.empty())
        return;
    emitToolCall(listener, block.call, std::nullopt, std::nullopt, std::move(block.startInput));
    block.startInput.clear();
}

// Blocks the stream never ended are over when the message is.
void endAllBlocks(StreamParseState& state, StreamListener& listener) {
    for (auto& [index, block] : state.messagesBlocks)
        sendStartInput(block, listener);
}

bool hasMembers(Raw object) {
    if (!isJsonObjectText(object))
        return false;
    size_t pos = skipJsonWhitespace(*object, 1);
    return pos < object->size() && (*object)[pos] != '}';
}

// What the service says of why it stopped: "stop_details"."explanation" (a refusal's reason).
std::string stopExplanation(Raw details) {
    std::string text;
    if (Raw object = objectOrNone(details))
        nonEmptyString(findJsonMember(*object, "explanation"), text);
    return text;
}

// A content block opens: only a tool_use block becomes a call; text and reasoning go on as
// content; any other kind (a server's own tool use or its result, which a gateway may add) is
// skipped whole, deltas and all.
void openBlock(StreamParseState& state, Raw index, Raw contentBlock, StreamListener& listener) {
    static constexpr std::array<std::string_view, 8> kBlockKeys{
        "type", "id", "name", "thinking", "text", "signature", "data", "input"};
    auto b = members(objectOrNone(contentBlock), kBlockKeys);
    std::string kindStorage;
    std::string_view kind;
    if (!stringText(b[0], kindStorage, kind))
        return;
    uint64_t at = 0;
    if (Number n = numberOf(index); n.kind == Number::Kind::Unsigned)
        at = n.u;
    else if (state.lastMessagesBlock)
        at = *state.lastMessagesBlock + 1;
    if (Block* earlier = findBlock(state, at))
        sendStartInput(*earlier, listener);
    Block block;
    std::string piece;
    if (kind == "tool_use") {
        block.kind = Block::Kind::ToolUse;
        block.call = state.functionCallCount++;
        if (hasMembers(b[7]))
            block.startInput = std::string(*b[7]);
        emitToolCall(listener, block.call, stringOf(b[1]), stringOf(b[2]), std::string());
    } else if (kind == "thinking") {
        if (nonEmptyString(b[3], piece))
            emitThinking(listener, std::move(piece));
        // The signature usually follows in a delta; a block sent whole carries it here.
        emitSignature(listener, StreamEventKind::ThinkingSignature, b[5]);
    } else if (kind == "redacted_thinking") {
        emitSignature(listener, StreamEventKind::RedactedThinking, b[6]);
    } else if (kind == "text") {
        if (nonEmptyString(b[4], piece))
            emitText(listener, std::move(piece));
    } else {
        block.kind = Block::Kind::Skipped;
    }
    state.messagesBlocks[at] = std::move(block);
    state.lastMessagesBlock = at;
}

} // namespace

void parseAnthropicEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    static constexpr std::array<std::string_view, 7> kKeys{
        "type", "message", "error", "delta", "content_block", "usage", "index"};
    std::array<Raw, 7> m{};
    std::string repaired;
    Raw doc = parseObject(payload, kKeys, m, repaired);
    std::string typeStorage;
    std::string_view type;
    if (!stringText(m[0], typeStorage, type))
        return;
    std::string piece;
    if (type == "content_block_delta") {
        static constexpr std::array<std::string_view, 5> kDeltaKeys{"type", "text", "thinking",
                                                                    "partial_json", "signature"};
        auto d = members(objectOrNone(m[3]), kDeltaKeys);
        Block* block = findBlock(state, blockIndex(state, m[6]));
        // Text and reasoning of a block never opened still count; a call's arguments only go
        // to the tool_use block they name.
        const bool content = !block || block->kind == Block::Kind::Content;
        if (isString(d[0], "text_delta")) {
            if (content && nonEmptyString(d[1], piece))
                emitText(listener, std::move(piece));
        } else if (isString(d[0], "thinking_delta")) {
            if (content && nonEmptyString(d[2], piece))
                emitThinking(listener, std::move(piece));
        } else if (isString(d[0], "signature_delta")) {
            if (content)
                emitSignature(listener, StreamEventKind::ThinkingSignature, d[4]);
        } else if (isString(d[0], "input_json_delta")) {
            if (block && block->kind == Block::Kind::ToolUse && nonEmptyString(d[3], piece)) {
                block->hadDelta = true;
                emitToolCall(listener, block->call, std::nullopt, std::nullopt, std::move(piece));
            }
        }
    } else if (type == "content_block_stop") {
        if (Block* block = findBlock(state, blockIndex(state, m[6])))
            sendStartInput(*block, listener);
    } else if (type == "message_stop") {
        endAllBlocks(state, listener);
        state.completed = true;
    } else if (type == "error") {
        recordProviderError(state, errorEventText(m[1], m[2]), *doc);
    } else if (type == "message_start") {
        Raw usage = objectOrNone(findJsonMember(objectOrNone(m[1]).value_or("{}"), "usage"));
        if (!usage)
            return;
        static constexpr std::array<std::string_view, 3> kUsageKeys{
            "input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"};
        auto c = members(usage, kUsageKeys);
        Usage u;
        u.input = positiveCount(c[0]);
        u.cacheRead = positiveCount(c[1]);
        u.cacheWrite = positiveCount(c[2]);
        u.totalTokens = u.input + u.cacheRead + u.cacheWrite;
        state.inputUsage = u;
        listener.onStreamEvent(StreamEvent::usageReport(u));
    } else if (type == "content_block_start") {
        openBlock(state, m[6], m[4], listener);
    } else if (type == "message_delta") {
        endAllBlocks(state, listener);
        static constexpr std::array<std::string_view, 2> kStopKeys{"stop_reason", "stop_details"};
        auto d = members(objectOrNone(m[3]), kStopKeys);
        if (auto reason = stringOf(d[0])) {
            StreamStopCode code = *reason == "tool_use"     ? StreamStopCode::ToolUse
                                  : *reason == "max_tokens" ? StreamStopCode::Length
                                  : *reason == "refusal"    ? StreamStopCode::Refusal
                                                            : StreamStopCode::Stop;
            listener.onStreamEvent(StreamEvent::stopReport(code, stopExplanation(d[1])));
        }
        if (Raw usage = objectOrNone(m[5])) {
            // The service's usage is cumulative: a count this event gives stands, even when it
            // lowers message_start's (a cache read that turned out 0); a count it leaves out
            // keeps message_start's, so the last usage the sink keeps is the whole one.
            static constexpr std::array<std::string_view, 4> kUsageKeys{
                "input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens",
                "output_tokens"};
            auto c = members(usage, kUsageKeys);
            Usage u = state.inputUsage;
            auto given = [](Raw raw) {
                return raw && *raw != "null";
            };
            if (given(c[0]))
                u.input = positiveCount(c[0]);
            if (given(c[1]))
                u.cacheRead = positiveCount(c[1]);
            if (given(c[2]))
                u.cacheWrite = positiveCount(c[2]);
            u.output = positiveCount(c[3]);
            u.totalTokens = u.input + u.cacheRead + u.cacheWrite + u.output;
            listener.onStreamEvent(StreamEvent::usageReport(u));
        }
    }
}

} // namespace vesk
