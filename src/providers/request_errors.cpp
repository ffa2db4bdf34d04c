/*
 * Turns a failed request into short, bounded texts: the detail kept for the session, the line
 * written to standard error, the retry notice and the quota test. errorBodyExcerpt decides whether
 * a status body reads as text and makes it printable. errorBodySummary prefers the service's JSON
 * message and falls back to the excerpt's first line. statusErrorTexts builds all three status
 * texts from those two. Every result is cut at a UTF-8 character boundary against one of the byte
 * limits.
 */
#include "providers/request_errors.h"

#include "base/json/json_document.h"
#include "base/json/json_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "providers/request_json.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace vesk {

using Json = nlohmann::ordered_json;

void setErrorText(std::string& errorText, std::string_view text) {
    // The cut never splits a multi-byte character, so the kept detail stays valid UTF-8 even when
    // it ends early.
    errorText.assign(utf8Prefix(text, kErrorDetailLimit));
}

std::string cleanRetryReason(std::string_view errorText) {
    return cleanErrorDetail(errorText);
}

std::string retryReason(std::string_view label, std::string_view errorText) {
    std::string cleaned = cleanRetryReason(errorText);
    // A detail that is empty after cleaning leaves the bare label, such as "transport error".
    if (cleaned.empty())
        return std::string(label);
    if (auto pair = formatColonPair(label, cleaned))
        return *pair;
    // When formatColonPair gives nothing, the label stands alone.
    return std::string(label);
}

std::optional<std::string> formatRetryNotice(std::string_view reason, int repeat) {
    std::string notice = "\n[connection lost (";
    notice.append(reason);
    notice.append(") \xE2\x80\x94 retrying ");
    // With repeat 1 the tail reads "retrying 1/2", where the denominator is kRequestRepeats.
    notice.append(formatInt(static_cast<uint64_t>(repeat)));
    notice.push_back('/');
    notice.append(formatInt(static_cast<uint64_t>(kRequestRepeats)));
    notice.append("]\n");
    // A long reason can push the notice past kRetryNoticeLimit; in that case no notice is given at
    // all rather than a cut one.
    if (notice.size() > kRetryNoticeLimit)
        return std::nullopt;
    return notice;
}

std::string errorBodyExcerpt(std::string_view body) {
    if (body.empty())
        return {};
    // The full body is kept so the printable pass below can cut by whole characters instead of at
    // the raw byte limit.
    const std::string_view whole = body;
    body = body.substr(0, kErrorBodyLimit);
    // Well-formed multi-byte UTF-8 counts as text, so an error in Chinese is shown (and can be
    // tested for quota phrases) rather than hidden as binary.
    size_t textBytes = 0;
    for (size_t i = 0; i < body.size();) {
        auto c = static_cast<uint8_t>(body[i]);
        // A high byte counts as text only when it starts a well-formed sequence of two or more
        // bytes; otherwise it is skipped one byte at a time as non-text.
        if (c >= 0x80) {
            size_t len = utf8SequenceLength(body, i);
            if (len > 1) {
                textBytes += len;
                i += len;
                continue;
            }
        } else if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E)) {
            ++textBytes;
        }
        ++i;
    }
    // Fewer than 80% text bytes means binary: a 100-byte sample with 79 text bytes gives 790 <
    // 800.
    if (textBytes * 10 < body.size() * 8)
        return "<binary " + formatInt(body.size()) + " bytes>";
    // The excerpt goes to the terminal and into the session as text: a character the limit cuts
    // is left out whole, and a byte that begins no character becomes U+FFFD.
    body = utf8Prefix(whole, kErrorBodyLimit);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size();) {
        const size_t len = utf8SequenceLength(body, i);
        const auto c = static_cast<uint8_t>(body[i]);
        // A length of 0 means no character begins here, so the byte becomes U+FFFD and the scan
        // advances by one byte; other bytes below 0x20 are dropped.
        if (len == 0)
            out.append(kReplacementCharacter);
        else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            out.append(body.substr(i, len));
        i += len == 0 ? 1 : len;
    }
    return out;
}

std::string errorBodySummary(std::string_view body) {
    const Json doc = parseJsonDocument(body);
    if (doc.is_object()) {
        // A member counts only when it is a non-empty string.
        auto stringMember = [](const Json& object, const char* key) -> const Json* {
            auto it = object.find(key);
            return it != object.end() && it->is_string() && !it->empty() ? &*it : nullptr;
        };
        const Json* message = nullptr;
        // The nested {"error":{"message":...}} form is tried before a top-level "message".
        if (auto error = doc.find("error"); error != doc.end() && error->is_object())
            message = stringMember(*error, "message");
        if (!message)
            message = stringMember(doc, "message");
        if (message) {
            std::string text =
                cleanErrorDetail(message->get_ref<const std::string&>(), kErrorDetailLimit);
            // A message that cleans down to nothing falls through to the excerpt's first line.
            if (!text.empty())
                return text;
        }
    }
    // An HTML error page, a proxy's plain text, or JSON without a message: its first line.
    const std::string excerpt = errorBodyExcerpt(body);
    std::string_view line = trimBytes(excerpt, " \t\r\n");
    // Only the first line survives: for "<html>\n<body>..." it is "<html>".
    line = line.substr(0, line.find_first_of("\r\n"));
    return std::string(utf8Prefix(trimBytes(line, " \t"), kErrorBodyLineLimit));
}

StatusErrorTexts statusErrorTexts(int status, std::string_view body) {
    const std::string code = formatInt(static_cast<uint64_t>(status));
    StatusErrorTexts texts;
    std::string summary = errorBodySummary(body);
    // For status 401 with the message "invalid x-api-key", shown is "HTTP 401: invalid x-api-key";
    // an empty summary leaves "HTTP 401".
    texts.shown = summary.empty() ? "HTTP " + code : "HTTP " + code + ": " + summary;
    texts.shown = std::string(utf8Prefix(texts.shown, kErrorDetailLimit));
    std::string excerpt = errorBodyExcerpt(body);
    // whole carries the full excerpt rather than the summary, so the tests that read it see every
    // phrase the body held; an empty body with status 503 gives "HTTP 503".
    texts.whole = std::string(
        utf8Prefix(excerpt.empty() ? "HTTP " + code : code + ": " + excerpt, kErrorDetailLimit));
    texts.line = "error: " + texts.shown + "\n";
    return texts;
}

std::string connectFailedText(std::string_view hostAndPort, Error error) {
    static constexpr std::pair<Error, std::string_view> kReasons[] = {
        {Error::ConnectionRefused, "connection refused"},
        {Error::UnknownHostName, "host name not found"},
        {Error::ConnectionTimedOut, "timed out"},
        {Error::NetworkUnreachable, "network unreachable"},
        {Error::HostUnreachable, "host unreachable"},
        {Error::NetworkDown, "network down"},
        {Error::TlsFailed, "TLS handshake failed"},
    };
    // errorName's text is used for any error that is not in the table.
    std::string_view reason = errorName(error);
    for (const auto& [known, words] : kReasons)
        if (known == error)
            reason = words;
    return "cannot connect to " + std::string(hostAndPort) + ": " + std::string(reason);
}

std::string streamEndedText(std::optional<std::string_view> errorName) {
    if (!errorName)
        return "stream ended without a completion marker (connection dropped or watchdog timeout)";
    return "stream ended without a completion marker: " + std::string(*errorName);
}

std::string streamEndedLine(bool chatCompletions) {
    return chatCompletions ? "error: SSE stream ended without [DONE]\n"
                           : "error: SSE stream ended without a completion marker\n";
}

std::string promptBlockedText(std::string_view reason, std::string_view message) {
    std::string text = "the service blocked the prompt: " + std::string(reason);
    if (!message.empty())
        text += " (" + std::string(message) + ")";
    return text;
}

std::string streamErrorLine(std::string_view errorText) {
    return "error: SSE stream reported an error: " +
           cleanErrorDetail(errorText, kErrorDetailLimit) + "\n";
}

bool isQuotaError(std::string_view text) {
    static constexpr std::array<std::string_view, 13> kPhrases = {
        "quota",
        "usage limit",
        "insufficient",
        "weekly",
        "monthly",
        "\xE4\xB8\x8A\xE9\x99\x90", // upper limit
        "\xE9\x99\x90\xE9\x87\x8F", // limited amount
        "\xE9\x85\x8D\xE9\xA2\x9D", // quota
        "\xE6\xAF\x8F\xE5\x91\xA8", // every week
        "\xE6\xAF\x8F\xE6\x9C\x88", // every month
        "\xE4\xBD\x99\xE9\xA2\x9D", // balance
        "\xE5\x85\x85\xE5\x80\xBC", // top up
        // A request above the per-minute token limit: no wait lets it through. Anthropic's
        // "request_too_large" (underscores) is a context overflow and does not match.
        "request too large",
    };
    // Only ASCII letters are lowered, so the multi-byte phrases compare byte for byte; "Monthly
    // Quota" becomes "monthly quota" and matches.
    std::string lower(text.substr(0, kQuotaScanLimit));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view phrase : kPhrases)
        if (lower.find(phrase) != std::string::npos)
            return true;
    return false;
}

} // namespace vesk
