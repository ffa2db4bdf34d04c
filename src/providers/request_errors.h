// The texts a failed model request leaves behind: the provider's error detail, the lines written
// to standard error, the retry notice, and the quota test that keeps plan-limit failures from being
// repeated. Every text here is short and bounded, so a hostile or huge error body never floods the
// user or the agent's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model_stream.h" // kErrorDetailLimit, kRetryNoticeLimit, kWaitSliceMs
#include "base/error.h"

namespace vesk {

inline constexpr size_t kErrorBodyLimit = 4096; // bytes of a failed status's body read
inline constexpr size_t kQuotaScanLimit = 1024; // bytes of a detail searched for quota phrases
inline constexpr int kRequestRepeats = 2;       // attempts after the first

// Replaces the error detail with the text, cut at kErrorDetailLimit bytes (never inside a UTF-8
// sequence).
void setErrorText(std::string& errorText, std::string_view text);

// The error detail flattened to one line of at most kCleanedDetailLimit bytes for the notice.
std::string cleanRetryReason(std::string_view errorText);

// "transport error" or "retryable status", with the cleaned detail after ": " when there is one.
std::string retryReason(std::string_view label, std::string_view errorText);

// "\n[connection lost (<reason>) — retrying <n>/2]\n"; none when it exceeds kRetryNoticeLimit.
std::optional<std::string> formatRetryNotice(std::string_view reason, int repeat);

// The error body as shown to the user: mostly-text bodies (UTF-8 included) pass with their control
// bytes removed, a byte that begins no character made U+FFFD and a character cut by the limit
// left out; anything else becomes "<binary N bytes>".
std::string errorBodyExcerpt(std::string_view body);

// A body without a message (an HTML error page, a proxy's text) is shown by its first line, cut at
// this many bytes.
inline constexpr size_t kErrorBodyLineLimit = 200;

// What the user is shown of an error body: the service's own message when the body is JSON with
// one ("error.message", else "message"), else the first line of the excerpt, cut at
// kErrorBodyLineLimit bytes; one line either way, empty for an empty body.
std::string errorBodySummary(std::string_view body);

// The texts of a response with a status other than 200.
struct StatusErrorTexts {
    std::string shown; // the error detail: "HTTP 401: invalid x-api-key", "HTTP 503" with no body
    std::string whole; // "401: " and the whole excerpt, which the overflow and quota tests read
    std::string line;  // the diagnostic line: "error: " and the shown text
};
StatusErrorTexts statusErrorTexts(int status, std::string_view body);

// A connection that could not be made, by host and port: "cannot connect to api.example.com:443:
// connection refused".
std::string connectFailedText(std::string_view hostAndPort, Error error);

// "stream ended without a completion marker: <name>", or without a name the text for a stream that
// was cut by the watchdog or a dropped connection.
std::string streamEndedText(std::optional<std::string_view> errorName);

// The diagnostic line of a stream that ended without its end marker.
std::string streamEndedLine(bool chatCompletions);

// A prompt the service refused to take: "the service blocked the prompt: SAFETY", with the
// service's own words after it in parentheses when it gave any.
std::string promptBlockedText(std::string_view reason, std::string_view message);

// The diagnostic line of a stream in which the provider reported an error.
std::string streamErrorLine(std::string_view errorText);

// True when the text names a quota, billing or plan limit, or a request larger than the rate
// limit allows (ASCII case-insensitive, first kQuotaScanLimit bytes).
bool isQuotaError(std::string_view text);

} // namespace vesk
