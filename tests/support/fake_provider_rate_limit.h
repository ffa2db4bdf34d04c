// OpenAI's refusal of a request larger than the tokens-per-minute limit of the organisation: no
// wait lets it through, unlike a 429 for too many requests. The service answers it with status
// 429 before any stream, and the responses dialect also as an "error" event in a stream that has
// begun.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_provider.h"

namespace vesk::test {

// "Request too large for <model> in organization org-fake on tokens per min (TPM): Limit <limit>,
// Requested <requested>. The input or output tokens must be reduced ..."
std::string tokensPerMinuteMessage(std::string_view model, uint64_t limit, uint64_t requested);

// The 429 with the service's body (type "tokens", code "rate_limit_exceeded") and its rate-limit
// headers.
FakeResponse tokensPerMinuteRefusal(std::string_view model, uint64_t limit, uint64_t requested);

// A responses stream that is created and then ends with the refusal as an "error" event, without
// a completion event.
std::vector<FakeChunk> responsesTokensPerMinuteStream(std::string_view model, uint64_t limit,
                                                      uint64_t requested);

} // namespace vesk::test
