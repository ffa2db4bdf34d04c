// What the agent loop does when a model request does not end with a usable answer: the tests
// that decide between repairing, retrying and giving up, and the texts the user is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h" // cleanErrorDetail

namespace vesk {

class Io;

// Transport and HTTP failures worth another attempt after the adapter gave up.
bool isRetryableError(Error error);

// True when the provider's error text says the context is too long for the model (ASCII
// case-insensitive phrase match).
bool isContextOverflowText(std::string_view detail);

// "\n[connection lost (NAME: detail) — retrying n/limit]\n".
std::string connectionLostNotice(Error error, std::string_view detail, uint64_t attempt,
                                 uint64_t limit);
// "\n[empty response — retrying (n/limit)]\n".
std::string emptyResponseNotice(uint64_t attempt, uint64_t limit);

// Waits `ms` in slices of at most 200 ms, checking the abort flag before each slice. True when
// the wait ended because the flag was set.
bool waitUnlessAborted(Io& io, int64_t ms);

} // namespace vesk
