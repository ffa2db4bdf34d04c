/*
 * Builds the tokens-per-minute refusal in the two shapes the fake server sends it: a 429 response
 * whose JSON body wraps the shared message, and a responses-dialect SSE stream that reports
 * creation and progress before an "error" event. Both take their text from tokensPerMinuteMessage,
 * so the model, limit and requested count read the same in either shape.
 */
#include "support/fake_provider_rate_limit.h"

namespace vesk::test {

std::string tokensPerMinuteMessage(std::string_view model, uint64_t limit, uint64_t requested) {
    return "Request too large for " + std::string(model) +
           " in organization org-fake on tokens per min (TPM): Limit " + std::to_string(limit) +
           ", Requested " + std::to_string(requested) +
           ". The input or output tokens must be reduced in order to run successfully. Visit "
           "https://platform.openai.com/account/rate-limits to learn more.";
}

FakeResponse tokensPerMinuteRefusal(std::string_view model, uint64_t limit, uint64_t requested) {
    FakeResponse r = errorResponse(
        429, R"({"error":{"message":)" + jsonQuote(tokensPerMinuteMessage(model, limit, requested)) +
                 R"(,"type":"tokens","param":null,"code":"rate_limit_exceeded"}})");
    // Assigning replaces every header errorResponse set. Remaining equals the limit, so a client
    // that reads the headers sees full capacity and is still refused.
    r.headers = {{"Content-Type", "application/json; charset=utf-8"},
                 {"x-ratelimit-limit-tokens", std::to_string(limit)},
                 {"x-ratelimit-remaining-tokens", std::to_string(limit)},
                 {"x-ratelimit-reset-tokens", "0s"}};
    return r;
}

std::vector<FakeChunk> responsesTokensPerMinuteStream(std::string_view model, uint64_t limit,
                                                      uint64_t requested) {
    // The sequence numbers run 0, 1, 2, and no completion event follows the error.
    return {
        {sseEvent(
            "response.created",
            R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})")},
        {sseEvent(
            "response.in_progress",
            R"({"type":"response.in_progress","sequence_number":1,"response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})")},
        {sseEvent("error", R"({"type":"error","code":"rate_limit_exceeded","message":)" +
                               jsonQuote(tokensPerMinuteMessage(model, limit, requested)) +
                               R"(,"param":null,"sequence_number":2})")},
    };
}

} // namespace vesk::test
