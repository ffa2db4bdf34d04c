// The shared half of the stream-parser fuzz targets: the input is a response body, cut into chunks
// at places the input itself chooses, split into lines the way the request reads them and handed
// to one dialect's parser. Whatever the bytes, every text the parser hands on is well-formed UTF-8
// (so it can be stored and sent back), no tool-call index reaches the slot bound, the error detail
// stays within its limit, and each main path agrees with the JSON library reading the same payload.
#pragma once

#include "agent/model_stream.h"
#include "base/json/json_text.h"
#include "base/utf8.h"
#include "providers/sse_line_splitter.h"
#include "providers/stream_parsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::fuzz {

[[noreturn]] inline void fault(const char* what) {
    std::fprintf(stderr, "stream parser fault: %s\n", what);
    __builtin_trap();
}

// Keeps what the parser emitted for one payload and checks each event as it arrives.
struct CheckingListener : StreamListener {
    std::string text;
    std::string thinking;
    size_t events = 0;

    void onStreamEvent(const StreamEvent& e) override {
        ++events;
        switch (e.kind) {
        case StreamEventKind::Text:
        case StreamEventKind::Thinking:
            if (e.text.empty())
                fault("empty text piece");
            if (!isValidUtf8(e.text))
                fault("text piece is not UTF-8");
            (e.kind == StreamEventKind::Text ? text : thinking) += e.text;
            break;
        case StreamEventKind::ToolCall:
            if (e.toolCall.index >= kMaxToolCallSlots)
                fault("tool-call index beyond the slots");
            for (const auto* part : {&e.toolCall.id, &e.toolCall.name, &e.toolCall.arguments})
                if (*part && !isValidUtf8(**part))
                    fault("tool-call piece is not UTF-8");
            break;
        default:
            break;
        }
    }
    void onNotice(std::string_view) override {}
    bool isAbortRequested() const override { return false; }
};

// The payload as the parsers read it, through the JSON library: ill-formed UTF-8 and lone
// surrogate escapes repaired as the parsers repair them; a discarded value when it is no JSON
// object. A NUL byte makes a payload no JSON for every reader of this system, where the library
// would take it for the end of the text.
inline nlohmann::ordered_json referenceDocument(std::string_view payload) {
    if (payload.empty() || payload.front() != '{' || payload.find('\0') != std::string_view::npos)
        return nlohmann::ordered_json::value_t::discarded;
    auto repaired = repairIncomingJson(payload);
    auto doc =
        nlohmann::ordered_json::parse(repaired ? *repaired : std::string(payload), nullptr, false);
    if (!doc.is_discarded() && !doc.is_object())
        return nlohmann::ordered_json::value_t::discarded;
    return doc;
}

// A member's string value when it is a non-empty string, else "".
inline std::string nonEmptyString(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

inline const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// What one payload must have given, read by the JSON library.
struct Expected {
    std::string text;
    std::string thinking;
};

// Runs a whole body: `parse` takes one line and the listener and returns the reference reading of
// the line's payload (or none when it gives no reference). Every line is checked on its own.
template <typename Parse> void runBody(const uint8_t* data, size_t size, Parse&& parse) {
    if (size == 0)
        return;
    // The first byte chooses the chunk size, so lines also arrive cut across chunks.
    const size_t chunk = 1 + data[0] % 64;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    StreamParseState state;
    SseLineSplitter splitter(1 << 16);
    auto onLine = [&](std::string_view line) {
        CheckingListener listener;
        std::optional<Expected> expected = parse(state, line, listener);
        if (state.errorText.size() > kErrorDetailLimit || !isValidUtf8(state.errorText))
            fault("error detail beyond its limit or not UTF-8");
        if (state.providerError && state.errorText.empty())
            fault("provider error without a detail");
        if (expected &&
            (listener.text != expected->text || listener.thinking != expected->thinking))
            fault("parser and JSON library disagree");
        state.providerError = false;
        return true;
    };
    for (size_t at = 0; at < body.size(); at += chunk)
        if (!splitter.feed(body.substr(at, chunk), onLine))
            return;
    std::string rest = splitter.takeRemainder();
    if (!rest.empty())
        onLine(rest);
}

// The payload of a data line of the three dialects that the request hands over whole, or none for
// a line that is no data line, or the end marker.
inline std::optional<std::string_view> dataPayload(std::string_view line) {
    std::string_view payload;
    if (!sseDataPayload(line, payload) || payload == "[DONE]")
        return std::nullopt;
    return payload;
}

// runBody for the three dialects whose request hands over the payload of each data line:
// `parse` is the dialect's parser, and `expect` reads what the payload must give from the
// library's document, which is a JSON object.
template <typename Parser, typename Expect>
void runPayloadBody(const uint8_t* data, size_t size, Parser parse, Expect&& expect) {
    runBody(data, size,
            [&](StreamParseState& state, std::string_view line,
                CheckingListener& listener) -> std::optional<Expected> {
                auto payload = dataPayload(line);
                if (!payload)
                    return Expected{};
                parse(state, *payload, listener);
                auto doc = referenceDocument(*payload);
                if (doc.is_discarded())
                    return std::nullopt;
                return expect(doc);
            });
}

} // namespace vesk::fuzz
