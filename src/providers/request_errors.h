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

// Fills the error detail for a non-200 status and returns the diagnostic lines for the user:
// "error: HTTP <status>" and the excerpt, each ending its line.
std::string reportStatusError(std::string& errorText, int status, std::string_view body);

// "stream ended without a completion marker: <name>", or without a name the text for a stream that
// was cut by the watchdog or a dropped connection.
std::string streamEndedText(std::optional<std::string_view> errorName);

// The diagnostic line of a stream that ended without its end marker.
std::string streamEndedLine(bool chatCompletions);

// The diagnostic line of a stream in which the provider reported an error.
std::string streamErrorLine(std::string_view errorText);

// True when the text names a quota, billing or plan limit (ASCII case-insensitive, first
// kQuotaScanLimit bytes).
bool isQuotaError(std::string_view text);

} // namespace vesk
