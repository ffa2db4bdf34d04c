// The chat-completions dialect: one whole line of the body at a time.
#include "providers/stream_parsers.h"

#include <algorithm>

#include "providers/request_errors.h"
#include "providers/stream_payload.h"

namespace vesk {

using namespace stream_payload;

namespace {

// The chat dialect's count: a negative number is a count of 0, a non-number is no count.
std::optional<uint64_t> chatCount(Raw raw) {
    Number n = numberOf(raw);
    switch (n.kind) {
    case Number::Kind::Unsigned:
        return n.u;
    case Number::Kind::Negative:
        return 0;
    case Number::Kind::Float:
        return n.d < 1 ? 0 : clampToCount(n.d);
    default:
        return std::nullopt;
    }
}

std::optional<Usage> parseChatUsage(Raw usage) {
    static constexpr std::array<std::string_view, 7> kKeys{"prompt_tokens",
                                                           "completion_tokens",
                                                           "total_tokens",
                                                           "prompt_tokens_details",
                                                           "cache_read_input_tokens",
                                                           "cache_read_tokens",
                                                           "cache_creation_input_tokens"};
    auto m = members(usage, kKeys);
    auto prompt = chatCount(m[0]);
    auto completion = chatCount(m[1]);
    Usage u;
    u.input = prompt.value_or(0);
    u.output = completion.value_or(0);
    if (auto total = chatCount(m[2]))
        u.totalTokens = *total;
    else if (prompt || completion)
        u.totalTokens = u.input + u.output;
    std::optional<uint64_t> cached;
    if (Raw details = objectOrNone(m[3]))
        cached = chatCount(findJsonMember(*details, "cached_tokens"));
    if (cached && *cached != 0)
        u.cacheRead = *cached;
    else if (auto read = chatCount(m[4]); read && *read != 0)
        u.cacheRead = *read;
    else
        u.cacheRead = chatCount(m[5]).value_or(0);
    // Only an integer above 0: a fraction is not taken.
    if (Number write = numberOf(m[6]); write.kind == Number::Kind::Unsigned)
        u.cacheWrite = write.u;
    if (u.totalTokens == 0 && !prompt && !completion)
        return std::nullopt;
    return u;
}

// Content sent as an array of parts (Mistral's reasoning models), in order: a text part as text,
// a thinking part as thinking, whose own "thinking" is a list of text parts (or a plain string).
// Parts of other kinds carry nothing to show.
void emitContentParts(StreamListener& listener, std::string_view parts) {
    forEachJsonElement(parts, [&](std::string_view part) {
        static constexpr std::array<std::string_view, 3> kPartKeys{"type", "text", "thinking"};
        auto p = members(Raw(part), kPartKeys);
        std::string piece;
        if (isString(p[0], "text")) {
            if (nonEmptyString(p[1], piece))
                emitText(listener, std::move(piece));
        } else if (isString(p[0], "thinking")) {
            if (nonEmptyString(p[2], piece))
                emitThinking(listener, std::move(piece));
            else if (isJsonArrayText(p[2]))
                forEachJsonElement(*p[2], [&](std::string_view inner) {
                    if (nonEmptyString(findJsonMember(inner, "text"), piece))
                        emitThinking(listener, std::move(piece));
                    return true;
                });
        }
        return true;
    });
}

// A choice's finish reason as a stop. The content filter's stop declines the answer, as a
// refusal does.
StreamStopCode chatStopCode(std::string_view finish) {
    if (finish == "tool_calls")
        return StreamStopCode::ToolUse;
    if (finish == "length")
        return StreamStopCode::Length;
    if (finish == "content_filter")
        return StreamStopCode::Refusal;
    return StreamStopCode::Stop;
}

// Mistral (2024) and Ollama send whole calls without "index", several in one chunk: an element
// goes on with the call of the one before unless it names another id. The first such element, and
// one naming another id, open a slot after every slot opened so far, so a call never merges into
// one an indexed element opened.
uint64_t unindexedCallSlot(StreamParseState& state, const std::optional<std::string>& id) {
    const bool named = id && !id->empty();
    if (!state.unindexedCallSlot || (named && *id != state.unindexedCallId))
        state.unindexedCallSlot = state.callSlotsOpened;
    if (named)
        state.unindexedCallId = *id;
    return *state.unindexedCallSlot;
}

} // namespace

bool parseChatCompletionsLine(StreamParseState& state, std::string_view line,
                              StreamListener& listener, bool& done) {
    std::string_view payload;
    if (!sseDataPayload(line, payload)) {
        readSseErrorLine(state, line);
        return false;
    }
    if (payload == "[DONE]") {
        done = true;
        return false;
    }
    static constexpr std::array<std::string_view, 3> kKeys{"usage", "choices", "error"};
    std::array<Raw, 3> top{};
    std::string repaired;
    Raw doc = parseObject(payload, kKeys, top, repaired);
    if (!doc)
        return true;
    if (Raw usage = objectOrNone(top[0]))
        if (auto u = parseChatUsage(usage))
            listener.onStreamEvent(StreamEvent::usageReport(*u));
    // An error member is the provider's error report, with or without choices beside it:
    // OpenRouter reports a failure in mid-answer as one chunk holding both.
    if (top[2] && *top[2] != "null") {
        std::optional<std::string> text = stringOf(top[2]);
        if (!text && isJsonObjectText(top[2]))
            text = stringOf(findJsonMember(*top[2], "message"));
        recordProviderError(state, text, *doc);
        return true;
    }
    Raw choices = top[1];
    if (!isJsonArrayText(choices))
        return true;
    // A choice's members end where the choice does, so no choice is stepped over a second time.
    forEachElementStart(*choices, [&](std::string_view choice) -> size_t {
        static constexpr std::array<std::string_view, 2> kChoiceKeys{"finish_reason", "delta"};
        if (!isJsonObjectText(choice))
            return skipJsonValue(choice, 0);
        size_t end = 0;
        auto c = members(Raw(choice), kChoiceKeys, &end);
        if (auto finish = stringOf(c[0])) {
            // An answer that ends in error is cut, never complete: the chunk is the report when
            // it carries none of its own.
            if (*finish == "error") {
                recordProviderError(state, std::nullopt, *doc);
                return 0;
            }
            state.finishReasonSeen = true;
            emitStop(state, listener, chatStopCode(*finish));
        }
        Raw delta = objectOrNone(c[1]);
        if (!delta)
            return end;
        static constexpr std::array<std::string_view, 7> kDeltaKeys{
            "reasoning_content", "reasoning",         "reasoning_text", "content",
            "tool_calls",        "reasoning_details", "refusal"};
        auto d = members(delta, kDeltaKeys);
        std::string piece;
        for (size_t k = 0; k < 3; ++k)
            if (nonEmptyString(d[k], piece))
                emitThinking(listener, std::move(piece));
        // OpenRouter's reasoning objects, kept whole for the next request; the receiver merges
        // the pieces of one entry.
        if (isJsonArrayText(d[5]))
            forEachJsonElement(*d[5], [&](std::string_view entry) {
                if (isJsonObjectText(entry))
                    listener.onStreamEvent(
                        StreamEvent::of(StreamEventKind::ReasoningDetail, std::string(entry)));
                return true;
            });
        if (nonEmptyString(d[3], piece))
            emitText(listener, std::move(piece));
        else if (isJsonArrayText(d[3]))
            emitContentParts(listener, *d[3]);
        if (nonEmptyString(d[6], piece))
            addRefusal(state, listener, piece);
        if (!isJsonArrayText(d[4]))
            return end;
        forEachJsonElement(*d[4], [&](std::string_view call) {
            static constexpr std::array<std::string_view, 3> kCallKeys{"index", "id", "function"};
            if (!isJsonObjectText(call))
                return true;
            auto m = members(Raw(call), kCallKeys);
            std::optional<std::string> id = stringOf(m[1]);
            // An index that is no whole number of at least 0 names no slot and reads as none:
            // Z.ai's coding endpoint sends a whole call with -1.
            const Number n = numberOf(m[0]);
            const uint64_t index =
                n.kind == Number::Kind::Unsigned ? n.u : unindexedCallSlot(state, id);
            if (index < kMaxToolCallSlots)
                state.callSlotsOpened = std::max(state.callSlotsOpened, index + 1);
            std::optional<std::string> name, arguments;
            if (Raw function = objectOrNone(m[2])) {
                static constexpr std::array<std::string_view, 2> kFunctionKeys{"name", "arguments"};
                auto f = members(function, kFunctionKeys);
                name = stringOf(f[0]);
                arguments = stringOf(f[1]);
            }
            emitToolCall(listener, index, std::move(id), std::move(name), std::move(arguments));
            return true;
        });
        return end;
    });
    return true;
}

} // namespace vesk
