// The responses-API dialect: one data payload per call, the event named by its "type".
#include "providers/stream_parsers.h"

#include "providers/request_errors.h"
#include "providers/stream_payload.h"

namespace vesk {

using namespace stream_payload;

namespace {

// A content part opened or ended: a refusal part makes the answer a refusal. Its text counts
// when it comes whole, without deltas before it.
void takeRefusalPart(StreamParseState& state, StreamListener& listener, Raw part) {
    static constexpr std::array<std::string_view, 2> kPartKeys{"type", "refusal"};
    auto p = members(objectOrNone(part), kPartKeys);
    if (!isString(p[0], "refusal"))
        return;
    std::string text;
    if (state.refusal.empty() && nonEmptyString(p[1], text)) {
        addRefusal(state, listener, text);
    } else if (!state.refused) {
        state.refused = true;
        emitStop(state, listener, StreamStopCode::Refusal);
    }
}

// A reasoning piece of another part than the last one begins with a blank line: the parts of a
// summary are paragraphs of their own, each opening with its bold title, which would otherwise
// stick to the last sentence of the part before.
void emitReasoning(StreamParseState& state, StreamListener& listener, std::string piece, Raw itemId,
                   Raw summaryIndex, Raw contentIndex) {
    auto wholeIndex = [](Raw raw) -> std::optional<uint64_t> {
        Number n = numberOf(raw);
        if (n.kind == Number::Kind::Unsigned)
            return n.u;
        return std::nullopt;
    };
    ReasoningPart part{stringOf(itemId), wholeIndex(summaryIndex), wholeIndex(contentIndex)};
    if (state.reasoningPart && *state.reasoningPart != part)
        emitThinking(listener, "\n\n");
    state.reasoningPart = std::move(part);
    emitThinking(listener, std::move(piece));
}

} // namespace

void parseResponsesEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    static constexpr std::array<std::string_view, 9> kKeys{
        "type", "delta",   "message",       "error",        "item",
        "part", "item_id", "summary_index", "content_index"};
    // "response" is looked up only by the events that read it: it can be the whole answer.
    std::array<Raw, 9> m{};
    std::string repaired;
    Raw doc = parseObject(payload, kKeys, m, repaired);
    std::string typeStorage;
    std::string_view type;
    if (!stringText(m[0], typeStorage, type))
        return;
    std::string piece;
    if (type == "response.output_text.delta") {
        if (nonEmptyString(m[1], piece))
            emitText(listener, std::move(piece));
    } else if (type == "response.function_call_arguments.delta") {
        if (nonEmptyString(m[1], piece)) {
            uint64_t index = state.functionCallCount ? state.functionCallCount - 1 : 0;
            emitToolCall(listener, index, std::nullopt, std::nullopt, std::move(piece));
        }
    } else if (type == "response.reasoning_summary_text.delta" ||
               type == "response.reasoning_text.delta") {
        if (nonEmptyString(m[1], piece))
            emitReasoning(state, listener, std::move(piece), m[6], m[7], m[8]);
    } else if (type == "response.refusal.delta") {
        if (nonEmptyString(m[1], piece))
            addRefusal(state, listener, piece);
    } else if (type == "response.content_part.added" || type == "response.content_part.done") {
        takeRefusalPart(state, listener, m[5]);
    } else if (type == "error" || type == "response.error") {
        recordProviderError(state, errorEventText(m[2], m[3]), *doc);
    } else if (type == "response.output_item.added") {
        static constexpr std::array<std::string_view, 4> kItemKeys{"type", "call_id", "id", "name"};
        auto item = members(objectOrNone(m[4]), kItemKeys);
        if (!isString(item[0], "function_call"))
            return;
        std::optional<std::string> id = stringOf(item[1]);
        if (!id)
            id = stringOf(item[2]);
        uint64_t index = state.functionCallCount++;
        emitToolCall(listener, index, std::move(id), stringOf(item[3]), std::string());
    } else if (type == "response.completed" || type == "response.incomplete") {
        state.completed = true;
        Raw response = findJsonMember(*doc, "response");
        if (!response)
            return;
        if (!isJsonObjectText(response)) {
            emitStop(state, listener, StreamStopCode::Stop);
            return;
        }
        static constexpr std::array<std::string_view, 2> kResponseKeys{"usage",
                                                                       "incomplete_details"};
        auto r = members(response, kResponseKeys);
        if (Raw usage = objectOrNone(r[0])) {
            static constexpr std::array<std::string_view, 3> kUsageKeys{
                "input_tokens", "output_tokens", "input_tokens_details"};
            auto c = members(usage, kUsageKeys);
            Usage u;
            u.input = positiveCount(c[0]);
            u.output = positiveCount(c[1]);
            if (Raw details = objectOrNone(c[2]))
                u.cacheRead = positiveCount(findJsonMember(*details, "cached_tokens"));
            u.totalTokens = u.input + u.output;
            listener.onStreamEvent(StreamEvent::usageReport(u));
        }
        Raw details = r[1];
        // An answer the content filter cut is declined, as in the chat dialect.
        if (!isJsonObjectText(details)) {
            emitStop(state, listener, StreamStopCode::Stop);
        } else if (auto reason = stringOf(findJsonMember(*details, "reason"))) {
            if (*reason == "max_output_tokens")
                emitStop(state, listener, StreamStopCode::Length, true);
            else
                emitStop(state, listener,
                         *reason == "content_filter" ? StreamStopCode::Refusal
                                                     : StreamStopCode::Stop);
        }
    } else if (type == "response.failed") {
        // The response ended in failure: its own error message is the detail.
        Raw response = objectOrNone(findJsonMember(*doc, "response"));
        Raw error = response ? objectOrNone(findJsonMember(*response, "error")) : std::nullopt;
        recordProviderError(
            state, error ? stringOf(findJsonMember(*error, "message")) : std::nullopt, *doc);
    }
}

} // namespace vesk
