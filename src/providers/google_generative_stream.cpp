// The generative-language dialect: one response chunk per data payload.
#include "providers/stream_parsers.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "providers/request_errors.h"
#include "providers/request_json.h"
#include "providers/stream_payload.h"

namespace vesk {

using namespace stream_payload;

namespace {

// Gemini answers a prompt its filters block with status 200 and one chunk of prompt feedback that
// names the reason, without candidates. True when the chunk is that answer.
bool readPromptBlock(StreamParseState& state, Raw candidates, Raw feedback) {
    std::string reason;
    if (!isJsonObjectText(feedback) ||
        !nonEmptyString(findJsonMember(*feedback, "blockReason"), reason))
        return false;
    bool anyCandidate = false;
    if (isJsonArrayText(candidates))
        forEachElementStart(*candidates, [&](std::string_view) -> size_t {
            anyCandidate = true;
            return 0;
        });
    if (anyCandidate)
        return false;
    recordPromptBlocked(state, reason,
                        stringOf(findJsonMember(*feedback, "blockReasonMessage")).value_or(""));
    return true;
}

} // namespace

// No chunk ends the stream: Gemini 1.x and gateways that translate other streams into this
// format put a finish reason on every chunk, and what follows one is the rest of the answer. The
// body's end (or the watchdog, after a last finish reason) ends the reading.
void parseGoogleStreamChunk(StreamParseState& state, std::string_view payload,
                            StreamListener& listener) {
    state.finishReasonLast = false;
    static constexpr std::array<std::string_view, 4> kKeys{"error", "candidates", "usageMetadata",
                                                           "promptFeedback"};
    std::array<Raw, 4> m{};
    std::string repaired;
    Raw doc = parseObject(payload, kKeys, m, repaired);
    if (!doc)
        return;
    if (m[0]) {
        Raw error = objectOrNone(m[0]);
        recordProviderError(
            state, error ? stringOf(findJsonMember(*error, "message")) : std::nullopt, *doc);
        return;
    }
    if (readPromptBlock(state, m[1], m[3]))
        return;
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
                static constexpr std::array<std::string_view, 4> kPartKeys{
                    "functionCall", "text", "thought", "thoughtSignature"};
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
                            writeJsonValue(*arguments, parseJsonDocument(*call[1]), kRequestJson);
                        else
                            arguments->assign(*call[1]);
                    }
                    std::optional<std::string> signature;
                    if (std::string value; nonEmptyString(p[3], value))
                        signature = std::move(value);
                    uint64_t index = state.functionCallCount++;
                    emitToolCall(listener, index, std::nullopt, stringOf(call[0]),
                                 std::move(arguments), std::move(signature));
                    return end;
                }
                const bool thought = p[2] && *p[2] == "true";
                if (nonEmptyString(p[1], piece)) {
                    if (thought)
                        emitThinking(listener, std::move(piece));
                    else
                        emitText(listener, std::move(piece));
                }
                // A signature may come on a part of its own with empty text.
                emitSignature(listener,
                              thought ? StreamEventKind::ThinkingSignature
                                      : StreamEventKind::TextSignature,
                              p[3]);
                return end;
            });
        }
        if (auto finish = stringOf(c[1])) {
            state.finishReasonSeen = true;
            state.finishReasonLast = true;
            if (*finish == "MAX_TOKENS")
                listener.onStreamEvent(StreamEvent::outputLimitStop());
            else
                listener.onStreamEvent(
                    StreamEvent::stopReport((*finish == "SAFETY" || *finish == "PROHIBITED_CONTENT")
                                                ? StreamStopCode::Refusal
                                                : StreamStopCode::Stop));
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
