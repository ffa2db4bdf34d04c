/*
 * Line-level helpers every dialect's reader uses: trimming an event-stream line, taking the
 * payload of a "data:" line, and turning an "error:" line into a provider error recorded on the
 * parse state.
 */
#include "providers/stream_parsers.h"

#include "base/utf8.h"
#include "providers/stream_payload.h"

namespace vesk {

using namespace stream_payload;

bool readSseErrorLine(StreamParseState& state, std::string_view line) {
    line = trimSseLine(line);
    if (!line.starts_with("error:"))
        return false;
    // Six bytes skip "error:"; the rest is trimmed again, so "error:  {...}\r" leaves just the
    // object text.
    const std::string_view text = trimSseLine(line.substr(6));
    static constexpr std::array<std::string_view, 3> kKeys{"error", "message", "detail"};
    std::array<Raw, 3> m{};
    std::string repaired;
    std::optional<std::string> message;
    // A text that is not an object leaves `message` empty, and the text itself then becomes the
    // detail.
    if (parseObject(text, kKeys, m, repaired)) {
        if (Raw error = objectOrNone(m[0]))
            message = stringOf(findJsonMember(*error, "message"));
        if (!message)
            message = stringOf(m[1]);
        if (!message)
            message = stringOf(m[2]);
    }
    // A field with nothing after it still names the failure.
    recordProviderError(state, message, sanitizeUtf8(text.empty() ? line : text));
    return true;
}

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
    // A bare "data:" still counts, with an empty payload.
    if (line.size() < 5 || !line.starts_with("data:"))
        return false;
    payload = trimSseLine(line.substr(5));
    return true;
}

} // namespace vesk
