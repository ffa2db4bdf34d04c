// Reading the JSON payloads of a model stream in place, shared by the four dialects' parsers: a
// payload is validated once, then members are found by scanning the object's text and only the
// texts an event carries are decoded, so a stream of many small deltas is read at the speed of its
// bytes instead of building a document per line. Private to the providers module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/model_stream.h"
#include "base/json/json_scan.h"
#include "base/json/json_text.h"
#include "providers/stream_parsers.h"

namespace vesk::stream_payload {

// The raw text of a member, none when it is missing.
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

// The payload when it is one JSON object, else none; the members named by `keys` are picked out
// in the same pass that checks it. A payload refused for bytes that are not UTF-8 or for a lone
// surrogate escape is read again repaired by the rule for incoming text (repairIncomingJson), so
// a piece is never lost for one bad character; `repaired` then holds the text the members point
// into.
template <size_t N>
Raw parseObject(std::string_view payload, const std::array<std::string_view, N>& keys,
                std::array<Raw, N>& values, std::string& repaired) {
    if (payload.empty() || payload.front() != '{')
        return std::nullopt;
    if (validJsonObjectMembers(payload, keys, values))
        return payload;
    auto fixed = repairIncomingJson(payload);
    if (!fixed)
        return std::nullopt;
    repaired = std::move(*fixed);
    if (!validJsonObjectMembers(repaired, keys, values))
        return std::nullopt;
    return std::string_view(repaired);
}

// Records an error the provider reported in the stream, which ends it: the provider's message,
// or the payload itself when the report carries none or an empty one, so the error names a cause.
void recordProviderError(StreamParseState& state, const std::optional<std::string>& message,
                         std::string_view payload);

// Records the service's refusal of the prompt, which ends the stream and is never asked again.
void recordPromptBlocked(StreamParseState& state, std::string_view reason,
                         std::string_view message);

// The object itself when the raw value is one, else none.
Raw objectOrNone(Raw raw);

// The decoded text of a string member, none when it is no string.
std::optional<std::string> stringOf(Raw raw);

// A string member that is not empty, decoded.
bool nonEmptyString(Raw raw, std::string& out);

// A string member's text, decoded only when it holds an escape (event names never do); false
// when the member is no string.
bool stringText(Raw raw, std::string& storage, std::string_view& out);

// Compared decoded, so an escaped spelling of the same word matches too.
bool isString(Raw raw, std::string_view want);

// A JSON number as the document parser types it: an integer without fraction or exponent is
// unsigned when it is not negative, signed when it is, and a float when it does not fit.
struct Number {
    enum class Kind : uint8_t { None, Unsigned, Negative, Float } kind = Kind::None;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
};

Number numberOf(Raw raw);

// A float count: below 1 gives 0, beyond the range the largest count, else truncated.
uint64_t clampToCount(double d);

// Integers as they are, fractions truncated toward zero, anything else 0; below 1 gives 0.
uint64_t positiveCount(Raw raw);

// The error text of an error event: "message", else "error" as a string, else "error"."message".
std::optional<std::string> errorEventText(Raw message, Raw error);

// A piece of the model's refusal: the answer is a refusal from now on, and each piece reports
// it again with all its text so far as the explanation, so the answer ends as one even if no
// finish reason or a plain one follows.
void addRefusal(StreamParseState& state, StreamListener& listener, std::string_view piece);
// The stream's stop: a refusal, with its explanation, once the answer has been read as one.
// `outputLimitNamed`: a length stop for which the service named the output limit as the reason.
void emitStop(StreamParseState& state, StreamListener& listener, StreamStopCode code,
              bool outputLimitNamed = false);

// The events, handed to the listener at once. A tool-call piece whose index is at or above the
// slot bound is dropped.
void emitToolCall(StreamListener& listener, uint64_t index, std::optional<std::string> id,
                  std::optional<std::string> name, std::optional<std::string> arguments,
                  std::optional<std::string> thoughtSignature = std::nullopt);
void emitText(StreamListener& listener, std::string text);
void emitThinking(StreamListener& listener, std::string text);
// A signature or redacted data (StreamEventKind::ThinkingSignature, RedactedThinking,
// TextSignature), when the raw value is a non-empty string: an empty one signs nothing.
void emitSignature(StreamListener& listener, StreamEventKind kind, Raw value);

} // namespace vesk::stream_payload
