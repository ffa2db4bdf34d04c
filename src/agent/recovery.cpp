/*
 * Holds the agent loop's recovery tests and notices: which transport errors and HTTP statuses
 * warrant another attempt, whether a provider's error text reports a context overflow, the retry
 * notices shown to the user, and a wait that an abort can cut short. The overflow test walks a
 * fixed phrase table; a row with several phrases matches only when all of them occur, anywhere and
 * in any order. The wait sleeps in slices, so an abort is noticed within one slice.
 */
#include "agent/recovery.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "agent/agent.h"
#include "base/text.h"
#include "platform/io.h"

namespace vesk {

bool isRetryableError(Error error) {
    switch (error) {
    case Error::BrokenPipe:
    case Error::WouldBlock:
    case Error::EndOfStream:
    case Error::ConnectionResetByPeer:
    case Error::StreamTooLong:
    case Error::HttpError:
    case Error::ConnectionTimedOut:
    case Error::NetworkUnreachable:
    case Error::ConnectionRefused:
        return true;
    default:
        return false;
    }
}

bool isFinalHttpStatus(int status) {
    switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 422:
        return true;
    default:
        return false;
    }
}

namespace {

const std::vector<std::vector<std::string_view>>& overflowPhrases() {
    static const std::vector<std::vector<std::string_view>> phrases = {
        {"prompt too long"},
        {"prompt is too long"},
        {"prompt exceeds max length"},
        {"request_too_large"},
        {"input is too long for requested model"},
        {"exceeds the context window"},
        {"maximum context length"},
        {"context window exceeded"},
        {"input token count", "exceeds the maximum"},
        {"maximum prompt length is"},
        {"reduce the length of the messages"},
        {"exceeds the limit of"},
        {"exceeds the available context size"},
        {"greater than the context length"},
        {"context window exceeds limit"},
        {"exceeded model token limit"},
        {"too large for model with"},
        {"configured context size is"},
        {"model_context_window_exceeded"},
        {"range of input length should be"},
        {"context_length_exceeded"},
    };
    return phrases;
}

} // namespace

bool isContextOverflowText(std::string_view detail) {
    // An empty detail matches no phrase.
    if (detail.empty())
        return false;
    for (const auto& entry : overflowPhrases()) {
        bool all = true;
        for (auto phrase : entry)
            all = all && containsIgnoringAsciiCase(detail, phrase);
        if (all)
            return true;
    }
    return false;
}

std::string connectionLostNotice(Error error, std::string_view detail, uint64_t attempt,
                                 uint64_t limit) {
    std::string reason(errorName(error));
    std::string cleaned = cleanErrorDetail(detail);
    // With no detail left after cleaning, the notice names only the error; if formatColonPair
    // gives nothing, the bare name is kept as well.
    if (!cleaned.empty())
        reason = formatColonPair(reason, cleaned).value_or(reason);
    std::string notice = "\n[connection lost (" + reason + ") — retrying " +
                         std::to_string(attempt) + "/" + std::to_string(limit) + "]\n";
    // A notice made too long by the provider's detail falls back to a fixed text with neither
    // reason nor counts.
    if (notice.size() > kRetryNoticeLimit)
        return "\n[connection lost — retrying]\n";
    return notice;
}

std::string emptyResponseNotice(uint64_t attempt, uint64_t limit) {
    return "\n[empty response — retrying (" + std::to_string(attempt) + "/" +
           std::to_string(limit) + ")]\n";
}

bool waitUnlessAborted(const Agent& agent, int64_t ms) {
    // A zero or negative wait skips the loop, and only the flag is read.
    while (ms > 0) {
        if (isAbortRequested(agent))
            return true;
        int64_t slice = std::min(ms, kWaitSliceMs);
        agent.io.sleepMs(slice);
        ms -= slice;
    }
    // Checked again after the last slice, so an abort set during the final sleep is still
    // reported.
    return isAbortRequested(agent);
}

} // namespace vesk
