/*
 * Small readers over the raw member texts the in-place scanner finds, and emitters that turn what
 * the dialect parsers read into listener events and parse-state changes. Strings are decoded only
 * when asked, numbers are typed as a document parser would type them, and errors and refusals are
 * recorded into StreamParseState so the request can end the stream with their text.
 */
#include "providers/stream_payload.h"

#include <charconv>
#include <cstdlib>

#include "base/text.h"
#include "providers/request_errors.h"

namespace vesk::stream_payload {

Raw objectOrNone(Raw raw) {
    return isJsonObjectText(raw) ? raw : std::nullopt;
}

std::optional<std::string> stringOf(Raw raw) {
    return jsonStringValue(raw);
}

bool nonEmptyString(Raw raw, std::string& out) {
    // A raw member of two bytes or fewer can only be "" or no string at all, so both are turned
    // away before any decoding.
    if (!raw || raw->size() <= 2 || raw->front() != '"')
        return false;
    auto text = jsonStringValue(raw);
    if (!text || text->empty())
        return false;
    out = std::move(*text);
    return true;
}

bool stringText(Raw raw, std::string& storage, std::string_view& out) {
    if (!raw || raw->size() < 2 || raw->front() != '"')
        return false;
    std::string_view inner = raw->substr(1, raw->size() - 2);
    // With no backslash nothing needs decoding: `out` views the caller's payload and `storage` is
    // left untouched, so `out` lives as long as the payload does; otherwise `out` views `storage`.
    if (inner.find('\\') == std::string_view::npos) {
        out = inner;
        return true;
    }
    auto text = jsonStringValue(raw);
    storage = std::move(*text);
    out = storage;
    return true;
}

bool isString(Raw raw, std::string_view want) {
    std::string storage;
    std::string_view text;
    return stringText(raw, storage, text) && text == want;
}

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
            // A negative text that does not fit int64, or an unsigned one beyond uint64, fails
            // here and falls through to the float reading below: "18446744073709551616" becomes a
            // Float of about 1.8e19.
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
    // The negated comparison makes NaN give 0 as well; 0.7 gives 0 and 3.9 gives 3.
    if (!(d >= 1))
        return 0;
    // The double nearest the largest uint64 is 2^64, so this catches every value the cast below
    // could not hold.
    if (d >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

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

std::optional<std::string> errorEventText(Raw message, Raw error) {
    if (auto m = stringOf(message))
        return m;
    if (auto e = stringOf(error))
        return e;
    if (Raw object = objectOrNone(error))
        return stringOf(findJsonMember(*object, "message"));
    return std::nullopt;
}

void recordProviderError(StreamParseState& state, const std::optional<std::string>& message,
                         std::string_view payload) {
    // An empty message counts as none, so the raw payload stands as the detail instead.
    setErrorText(state.errorText,
                 message && !message->empty() ? std::string_view(*message) : payload);
    state.providerError = true;
}

void recordPromptBlocked(StreamParseState& state, std::string_view reason,
                         std::string_view message) {
    setErrorText(state.errorText, promptBlockedText(reason, message));
    state.providerError = true;
    // Both flags are set: a blocked prompt is a provider error too, and promptBlocked tells it
    // apart from the others.
    state.promptBlocked = true;
}

void emitToolCall(StreamListener& listener, uint64_t index, std::optional<std::string> id,
                  std::optional<std::string> name, std::optional<std::string> arguments,
                  std::optional<std::string> thoughtSignature) {
    // Pieces at or beyond the slot bound are dropped before any event is built, so no listener
    // sees such an index.
    if (index >= kMaxToolCallSlots)
        return;
    StreamToolCallPiece piece;
    piece.index = index;
    piece.id = std::move(id);
    piece.name = std::move(name);
    piece.arguments = std::move(arguments);
    piece.thoughtSignature = std::move(thoughtSignature);
    listener.onStreamEvent(StreamEvent::toolCallPiece(std::move(piece)));
}

void emitSignature(StreamListener& listener, StreamEventKind kind, Raw value) {
    std::string text;
    if (nonEmptyString(value, text))
        listener.onStreamEvent(StreamEvent::of(kind, std::move(text)));
}

void addRefusal(StreamParseState& state, StreamListener& listener, std::string_view piece) {
    state.refused = true;
    // Kept to the length of an error's detail, which is all of it that is shown: each piece
    // reports the whole text again, and a refusal of endless small pieces must not make that
    // grow without bound.
    if (state.refusal.size() < kErrorDetailLimit) {
        // Example: a refusal a few bytes short of the limit takes a whole ten-byte piece and is
        // then cut back to at most the limit on a UTF-8 character boundary; once it has reached
        // the limit, later pieces only repeat the event.
        state.refusal.append(piece);
        state.refusal.resize(utf8Prefix(state.refusal, kErrorDetailLimit).size());
    }
    listener.onStreamEvent(StreamEvent::stopReport(StreamStopCode::Refusal, state.refusal));
}

void emitStop(StreamParseState& state, StreamListener& listener, StreamStopCode code,
              bool outputLimitNamed) {
    // A refusal seen earlier outranks any finish code, a length stop included.
    if (state.refused)
        listener.onStreamEvent(StreamEvent::stopReport(StreamStopCode::Refusal, state.refusal));
    else if (outputLimitNamed && code == StreamStopCode::Length)
        listener.onStreamEvent(StreamEvent::outputLimitStop());
    else
        listener.onStreamEvent(StreamEvent::stopReport(code));
}

void emitText(StreamListener& listener, std::string text) {
    listener.onStreamEvent(StreamEvent::textPiece(std::move(text)));
}

void emitThinking(StreamListener& listener, std::string text) {
    listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(text)));
}

} // namespace vesk::stream_payload
