// What the agent loop does when a model request does not end with a usable answer: the tests
// that decide between repairing, retrying and giving up, and the texts the user is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/model_stream.h" // kWaitSliceMs
#include "base/error.h"
#include "base/text.h" // cleanErrorDetail

namespace vesk {

struct Agent;

// The loop's own waits, in units of retryWaitUnitMs (1 s): 2, 4, 8 before a repeat after a failed
// request, 1, 2, 4 after an empty answer.
inline constexpr int64_t kConnectionRetryUnits = 2;
inline constexpr int64_t kEmptyAnswerRetryUnits = 1;

// Transport and HTTP failures worth another attempt after the adapter gave up.
bool isRetryableError(Error error);

// A status that the same request would get again: a malformed request (400, 422), a key that is
// missing or refused (401, 403), a model or endpoint that does not exist (404).
bool isFinalHttpStatus(int status);

// True when the provider's error text says the context is too long for the model (ASCII
// case-insensitive phrase match).
bool isContextOverflowText(std::string_view detail);

// "\n[connection lost (NAME: detail) — retrying n/limit]\n".
std::string connectionLostNotice(Error error, std::string_view detail, uint64_t attempt,
                                 uint64_t limit);
// "\n[empty response — retrying (n/limit)]\n".
std::string emptyResponseNotice(uint64_t attempt, uint64_t limit);

// Waits `ms` in slices of at most kWaitSliceMs, checking the abort flag before each slice. True
// when the wait ended because the flag was set.
bool waitUnlessAborted(const Agent& agent, int64_t ms);

} // namespace vesk
