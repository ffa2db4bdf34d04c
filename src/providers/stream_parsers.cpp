#include "providers/stream_parsers.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/json/json_scan.h"
#include "providers/request_errors.h"
#include "providers/request_json.h"

namespace vesk {

// The payloads are validated once and then read in place: members are found by scanning the
// object's text and only the texts an event carries are decoded. A stream of many small deltas
// is read at the speed of its bytes instead of building a document per line.

namespace {

using Raw = std::optional<std::string_view>;

// The members named by `keys` of an object's text, in one pass (all empty when it is no object).
// `end`, when given, receives the position just after the object.
template <size_t N>
std::array<Raw, N> members(Raw object, const std::array<std::string_view, N>& keys,
                           size_t* end = nullptr) {
    std::array<Raw, N> values{};
    if (isJsonObjectText(object)) {
        size_t after = scanJsonMembers(*object, keys, values);
        if (end)
            *end = after;
    }
    return values;
}

// The elements of a validated array from the first one on, each handed over as the text from its
// start to the end of the array: fn reads what it needs and returns the position just after the
// element (or 0 to stop). A reader that scans an element's members anyway learns its end for
// free, so no element is stepped over twice.
template <typename Fn> void forEachElementStart(std::string_view array, Fn&& fn) {
    size_t pos = skipJsonWhitespace(array, 1);
    if (pos >= array.size() || array[pos] == ']')
        return;
    while (pos < array.size()) {
        size_t used = fn(array.substr(pos));
        if (used == 0)
            return;
        pos = skipJsonWhitespace(array, pos + used);
        if (pos >= array.size() || array[pos] != ',')
            return;
        pos = skipJsonWhitespace(array, pos + 1);
    }
}

Raw objectOrNone(Raw raw) {
    return isJsonObjectText(raw) ? raw : std::nullopt;
}

std::optional<std::string> stringOf(Raw raw) {
    return jsonStringValue(raw);
}

// A string member that is not empty, decoded.
bool nonEmptyString(Raw raw, std::string& out) {
    if (!raw || raw->size() <= 2 || raw->front() != '"')
        return false;
    auto text = jsonStringValue(raw);
    if (!text || text->empty())
        return false;
    out = std::move(*text);
    return true;
}

// A string member's text, decoded only when it holds an escape (event names never do); false
// when the member is no string.
bool stringText(Raw raw, std::string& storage, std::string_view& out) {
    if (!raw || raw->size() < 2 || raw->front() != '"')
        return false;
    std::string_view inner = raw->substr(1, raw->size() - 2);
    if (inner.find('\\') == std::string_view::npos) {
        out = inner;
        return true;
    }
    auto text = jsonStringValue(raw);
    storage = std::move(*text);
    out = storage;
    return true;
}

// Compared decoded, so an escaped spelling of the same word matches too.
bool isString(Raw raw, std::string_view want) {
    std::string storage;
    std::string_view text;
    return stringText(raw, storage, text) && text == want;
}

// A JSON number as the document parser types it: an integer without fraction or exponent is
// unsigned when it is not negative, signed when it is, and a float when it does not fit.
struct Number {
    enum class Kind : uint8_t { None, Unsigned, Negative, Float } kind = Kind::None;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
};

Number numberOf(Raw raw) {
    Number n;
    if (!raw || raw->empty())
        return n;
    std::string_view t = *raw;
    char c = t.front();
    if (c != '-' && (c < '0' || c > '9'))
        return n;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    bool integer = true;
    for (char d : t)
        if (d == '.' || d == 'e' || d == 'E')
            integer = false;
    if (integer) {
        if (c == '-') {
            int64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                n.kind = v < 0 ? Number::Kind::Negative : Number::Kind::Unsigned;
                n.i = v;
                n.u = v < 0 ? 0 : static_cast<uint64_t>(v);
                return n;
            }
        } else {
            uint64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                n.kind = Number::Kind::Unsigned;
                n.u = v;
                return n;
            }
        }
    }
    std::string copy(t);
    n.kind = Number::Kind::Float;
    n.d = std::strtod(copy.c_str(), nullptr);
    return n;
}

uint64_t clampToCount(double d) {
    if (!(d >= 1))
        return 0;
    if (d >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

// Integers as they are, fractions truncated toward zero, anything else 0; below 1 gives 0.
uint64_t positiveCount(Raw raw) {
    Number n = numberOf(raw);
    switch (n.kind) {
    case Number::Kind::Unsigned:
        return n.u;
    case Number::Kind::Float:
        return clampToCount(n.d);
    default:
        return 0;
    }
}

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

// The error text of an error event: "message", else "error" as a string, else "error"."message".
std::optional<std::string> errorEventText(Raw message, Raw error) {
    if (auto m = stringOf(message))
        return m;
    if (auto e = stringOf(error))
        return e;
    if (Raw object = objectOrNone(error))
        return stringOf(findJsonMember(*object, "message"));
    return std::nullopt;
}

// The payload when it is one JSON object, else none; the members named by `keys` are picked out
// in the same pass that checks it.
template <size_t N>
Raw parseObject(std::string_view payload, const std::array<std::string_view, N>& keys,
                std::array<Raw, N>& values) {
    if (payload.empty() || payload.front() != '{' || !validJsonObjectMembers(payload, keys, values))
        return std::nullopt;
    return payload;
}

void emitToolCall(StreamListener& listener, uint64_t index, std::optional<std::string> id,
                  std::optional<std::string> name, std::optional<std::string> arguments) {
    if (index >= kMaxToolCallSlots)
        return;
    StreamToolCallPiece piece;
    piece.index = index;
    piece.id = std::move(id);
    piece.name = std::move(name);
    piece.arguments = std::move(arguments);
    listener.onStreamEvent(StreamEvent::toolCallPiece(std::move(piece)));
}

void emitText(StreamListener& listener, std::string text) {
    listener.onStreamEvent(StreamEvent::textPiece(std::move(text)));
}

void emitThinking(StreamListener& listener, std::string text) {
    listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(text)));
}

} // namespace

std::string_view trimSseLine(std::string_view line) {
    auto isTrim = [](char c) {
        return c == ' ' || c == '\r' || c == '\n';
    };
    while (!line.empty() && isTrim(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isTrim(line.back()))
        line.remove_suffix(1);
    return line;
}

bool sseDataPayload(std::string_view line, std::string_view& payload) {
    line = trimSseLine(line);
    if (line.size() < 5 || !line.starts_with("data:"))
        return false;
    payload = trimSseLine(line.substr(5));
    return true;
}

bool parseChatCompletionsLine(StreamParseState& state, std::string_view line,
                              StreamListener& listener, bool& done) {
    std::string_view payload;
    if (!sseDataPayload(line, payload))
        return false;
    if (payload == "[DONE]") {
        done = true;
        return false;
    }
    static constexpr std::array<std::string_view, 3> kKeys{"usage", "choices", "error"};
    std::array<Raw, 3> top{};
    if (!parseObject(payload, kKeys, top))
        return true;
    if (Raw usage = objectOrNone(top[0]))
        if (auto u = parseChatUsage(usage))
            listener.onStreamEvent(StreamEvent::usageReport(*u));
    Raw choices = top[1];
    if (!choices) {
        std::optional<std::string> text = stringOf(top[2]);
        if (!text && isJsonObjectText(top[2]))
            text = stringOf(findJsonMember(*top[2], "message"));
        if (text)
            setErrorText(state.errorText, *text);
        return true;
    }
    if (!isJsonArrayText(choices))
        return true;
    forEachJsonElement(*choices, [&](std::string_view choice) {
        static constexpr std::array<std::string_view, 2> kChoiceKeys{"finish_reason", "delta"};
        if (!isJsonObjectText(choice))
            return true;
        auto c = members(Raw(choice), kChoiceKeys);
        if (auto finish = stringOf(c[0])) {
            StreamStopCode code = *finish == "tool_calls" ? StreamStopCode::ToolUse
                                  : *finish == "length"   ? StreamStopCode::Length
                                                          : StreamStopCode::Stop;
            listener.onStreamEvent(StreamEvent::stopReport(code));
        }
        Raw delta = objectOrNone(c[1]);
        if (!delta)
            return true;
        static constexpr std::array<std::string_view, 5> kDeltaKeys{
            "reasoning_content", "reasoning", "reasoning_text", "content", "tool_calls"};
        auto d = members(delta, kDeltaKeys);
        std::string piece;
        for (size_t k = 0; k < 3; ++k)
            if (nonEmptyString(d[k], piece))
                emitThinking(listener, std::move(piece));
        if (nonEmptyString(d[3], piece))
            emitText(listener, std::move(piece));
        if (!isJsonArrayText(d[4]))
            return true;
        forEachJsonElement(*d[4], [&](std::string_view call) {
            static constexpr std::array<std::string_view, 3> kCallKeys{"index", "id", "function"};
            if (!isJsonObjectText(call))
                return true;
            auto m = members(Raw(call), kCallKeys);
            uint64_t index = 0;
            Number n = numberOf(m[0]);
            if (n.kind == Number::Kind::Unsigned)
                index = n.u;
            else if (n.kind == Number::Kind::Negative)
                index = UINT64_MAX; // never a slot
            std::optional<std::string> name, arguments;
            if (Raw function = objectOrNone(m[2])) {
                static constexpr std::array<std::string_view, 2> kFunctionKeys{"name", "arguments"};
                auto f = members(function, kFunctionKeys);
                name = stringOf(f[0]);
                arguments = stringOf(f[1]);
            }
            emitToolCall(listener, index, stringOf(m[1]), std::move(name), std::move(arguments));
            return true;
        });
        return true;
    });
    return true;
}

void parseAnthropicEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    static constexpr std::array<std::string_view, 6> kKeys{"type",  "message",       "error",
                                                           "delta", "content_block", "usage"};
    std::array<Raw, 6> m{};
    parseObject(payload, kKeys, m);
    std::string typeStorage;
    std::string_view type;
    if (!stringText(m[0], typeStorage, type))
        return;
    std::string piece;
    if (type == "content_block_delta") {
        static constexpr std::array<std::string_view, 4> kDeltaKeys{"type", "text", "thinking",
                                                                    "partial_json"};
        auto d = members(objectOrNone(m[3]), kDeltaKeys);
        if (isString(d[0], "text_delta")) {
            if (nonEmptyString(d[1], piece))
                emitText(listener, std::move(piece));
        } else if (isString(d[0], "thinking_delta")) {
            if (nonEmptyString(d[2], piece))
                emitThinking(listener, std::move(piece));
        } else if (isString(d[0], "input_json_delta")) {
            if (nonEmptyString(d[3], piece)) {
                uint64_t index = state.functionCallCount ? state.functionCallCount - 1 : 0;
                emitToolCall(listener, index, std::nullopt, std::nullopt, std::move(piece));
            }
        }
    } else if (type == "message_stop") {
        state.completed = true;
    } else if (type == "error") {
        if (auto text = errorEventText(m[1], m[2]))
            setErrorText(state.errorText, *text);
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
        static constexpr std::array<std::string_view, 5> kBlockKeys{"type", "id", "name",
                                                                    "thinking", "text"};
        auto b = members(objectOrNone(m[4]), kBlockKeys);
        if (isString(b[0], "tool_use")) {
            uint64_t index = state.functionCallCount++;
            emitToolCall(listener, index, stringOf(b[1]), stringOf(b[2]), std::string());
        } else if (isString(b[0], "thinking")) {
            if (nonEmptyString(b[3], piece))
                emitThinking(listener, std::move(piece));
        } else if (isString(b[0], "text")) {
            if (nonEmptyString(b[4], piece))
                emitText(listener, std::move(piece));
        }
    } else if (type == "message_delta") {
        if (Raw delta = objectOrNone(m[3])) {
            if (auto reason = stringOf(findJsonMember(*delta, "stop_reason"))) {
                StreamStopCode code = *reason == "tool_use"     ? StreamStopCode::ToolUse
                                      : *reason == "max_tokens" ? StreamStopCode::Length
                                      : *reason == "refusal"    ? StreamStopCode::Refusal
                                                                : StreamStopCode::Stop;
                listener.onStreamEvent(StreamEvent::stopReport(code));
            }
        }
        if (Raw usage = objectOrNone(m[5])) {
            // The final usage keeps the input side of message_start (or the counts this event
            // repeats), so the last usage the sink keeps is the whole one.
            static constexpr std::array<std::string_view, 4> kUsageKeys{
                "input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens",
                "output_tokens"};
            auto c = members(usage, kUsageKeys);
            Usage u = state.inputUsage;
            if (uint64_t v = positiveCount(c[0]))
                u.input = v;
            if (uint64_t v = positiveCount(c[1]))
                u.cacheRead = v;
            if (uint64_t v = positiveCount(c[2]))
                u.cacheWrite = v;
            u.output = positiveCount(c[3]);
            u.totalTokens = u.input + u.cacheRead + u.cacheWrite + u.output;
            listener.onStreamEvent(StreamEvent::usageReport(u));
        }
    }
}

void parseResponsesEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    static constexpr std::array<std::string_view, 5> kKeys{"type", "delta", "message", "error",
                                                           "item"};
    // "response" is looked up only by the events that read it: it can be the whole answer.
    std::array<Raw, 5> m{};
    Raw doc = parseObject(payload, kKeys, m);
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
            emitThinking(listener, std::move(piece));
    } else if (type == "error" || type == "response.error") {
        if (auto text = errorEventText(m[2], m[3]))
            setErrorText(state.errorText, *text);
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
            listener.onStreamEvent(StreamEvent::stopReport(StreamStopCode::Stop));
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
        if (!isJsonObjectText(details)) {
            listener.onStreamEvent(StreamEvent::stopReport(StreamStopCode::Stop));
        } else if (auto reason = stringOf(findJsonMember(*details, "reason"))) {
            listener.onStreamEvent(StreamEvent::stopReport(
                *reason == "max_output_tokens" ? StreamStopCode::Length : StreamStopCode::Stop));
        }
    } else if (type == "response.failed") {
        // The failure's own message is the most useful detail; the stream then ends without its
        // completion event and is handled as such.
        Raw response = objectOrNone(findJsonMember(*doc, "response"));
        Raw error = response ? objectOrNone(findJsonMember(*response, "error")) : std::nullopt;
        if (auto text = error ? stringOf(findJsonMember(*error, "message")) : std::nullopt)
            setErrorText(state.errorText, *text);
    }
}

void parseGoogleStreamChunk(StreamParseState& state, std::string_view payload,
                            StreamListener& listener) {
    state.completed = false;
    static constexpr std::array<std::string_view, 3> kKeys{"error", "candidates", "usageMetadata"};
    std::array<Raw, 3> m{};
    if (!parseObject(payload, kKeys, m))
        return;
    if (m[0]) {
        if (Raw error = objectOrNone(m[0]))
            if (auto text = stringOf(findJsonMember(*error, "message")))
                setErrorText(state.errorText, *text);
        return;
    }
    if (isJsonArrayText(m[1])) {
        // Only the first candidate is read; its members end where the object does.
        Raw candidate;
        forEachElementStart(*m[1], [&](std::string_view first) -> size_t {
            candidate = first;
            return 0;
        });
        if (!isJsonObjectText(candidate))
            return;
        static constexpr std::array<std::string_view, 2> kCandidateKeys{"content", "finishReason"};
        auto c = members(candidate, kCandidateKeys);
        Raw parts = findJsonMember(objectOrNone(c[0]).value_or("{}"), "parts");
        if (isJsonArrayText(parts)) {
            std::string piece;
            forEachElementStart(*parts, [&](std::string_view part) -> size_t {
                static constexpr std::array<std::string_view, 3> kPartKeys{"functionCall", "text",
                                                                           "thought"};
                if (!isJsonObjectText(part))
                    return skipJsonValue(part, 0);
                size_t end = 0;
                auto p = members(Raw(part), kPartKeys, &end);
                if (p[0]) {
                    if (!isJsonObjectText(p[0]))
                        return end;
                    static constexpr std::array<std::string_view, 2> kCallKeys{"name", "args"};
                    auto call = members(p[0], kCallKeys);
                    std::optional<std::string> arguments;
                    if (call[1]) {
                        // Written back compact, members in the order received; text nested too
                        // deep to rewrite safely is passed on as it came, for the tool to refuse.
                        arguments.emplace();
                        if (jsonNestingWithin(*call[1], kMaxJsonNesting))
                            writeRequestJsonValue(*arguments, parseJsonLenient(*call[1]));
                        else
                            arguments->assign(*call[1]);
                    }
                    uint64_t index = state.functionCallCount++;
                    emitToolCall(listener, index, std::nullopt, stringOf(call[0]),
                                 std::move(arguments));
                    return end;
                }
                if (!nonEmptyString(p[1], piece))
                    return end;
                if (p[2] && *p[2] == "true")
                    emitThinking(listener, std::move(piece));
                else
                    emitText(listener, std::move(piece));
                return end;
            });
        }
        if (auto finish = stringOf(c[1])) {
            state.completed = true;
            StreamStopCode code = *finish == "MAX_TOKENS" ? StreamStopCode::Length
                                  : (*finish == "SAFETY" || *finish == "PROHIBITED_CONTENT")
                                      ? StreamStopCode::Refusal
                                      : StreamStopCode::Stop;
            listener.onStreamEvent(StreamEvent::stopReport(code));
        }
    }
    if (Raw usage = objectOrNone(m[2])) {
        static constexpr std::array<std::string_view, 4> kUsageKeys{
            "promptTokenCount", "candidatesTokenCount", "thoughtsTokenCount",
            "cachedContentTokenCount"};
        auto c = members(usage, kUsageKeys);
        Usage u;
        u.input = positiveCount(c[0]);
        u.output = positiveCount(c[1]);
        u.reasoning = positiveCount(c[2]);
        u.cacheRead = positiveCount(c[3]);
        u.totalTokens = u.input + u.output + u.reasoning;
        listener.onStreamEvent(StreamEvent::usageReport(u));
    }
}

} // namespace vesk
