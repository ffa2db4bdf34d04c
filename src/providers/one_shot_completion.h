// One answer outside the conversation (the summaries of compaction and of abandoned branches):
// the caller's messages with no tools and no thinking, the whole streamed answer collected. The
// same request, repeats and parsers as an agent turn; nothing reaches the agent or the interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model_stream.h"
#include "providers/model_request.h"

namespace vesk {

// Receives one answer. Prepared empty by the caller, read by it afterwards.
class CompletionCollector : public StreamListener {
public:
    struct ToolCallSlot {
        std::string id;
        std::string name;
        std::string arguments;
    };

    std::string text;
    std::string thinking;
    std::vector<ToolCallSlot> toolCalls;
    std::optional<Usage> usage;
    // Asked wherever the request looks for an abort, also from the watchdog thread; none never
    // cancels.
    std::function<bool()> isCancelled;
    // Where the bodies sent are copied; none: nowhere.
    DebugBodyLog* bodyLog = nullptr;
    // Where the request's diagnostic lines go; none: standard error.
    std::function<void(std::string_view)> diagnostic;

    void onStreamEvent(const StreamEvent& event) override;
    void onNotice(std::string_view) override {}
    void onDiagnostic(std::string_view text) override {
        if (diagnostic)
            diagnostic(text);
        else
            StreamListener::onDiagnostic(text);
    }
    bool isAbortRequested() const override { return isCancelled && isCancelled(); }
    void onRequestBody(std::string_view body) override {
        if (bodyLog)
            bodyLog->write(body);
    }
    void onStreamReset() override;
};

// With an explicit endpoint and Io (tests, and the Provider form of assistant_stream.h). The
// watchdog limits are the run's, read as each attempt starts.
DetailedResult<> completeOnce(const ProviderEndpoint& endpoint, Io& io,
                              const HttpTimeouts& timeouts, std::string_view modelId,
                              std::span<const RequestMessage> messages,
                              CompletionCollector& collector);

// The request body completeOnce sends.
std::string buildOneShotBody(const ProviderEndpoint& endpoint, std::string_view modelId,
                             std::span<const RequestMessage> messages);

// A text handed over in pieces: the writer calls `piece` with each one in order.
using TextPieceWriter =
    std::function<void(const std::function<void(std::string_view piece)>& piece)>;

// completeOnce of a system text and one user text too long to build twice (the conversation of a
// summary request runs to tens of megabytes for a long session): the user text is written piece by
// piece straight into the request body, escaped as the body escapes it, in room reserved for it
// once. The writer is called twice, to measure and to write, and must give the same pieces both
// times. The body is byte for byte the one completeOnce builds from the whole text.
DetailedResult<> completeOnceWritten(const ProviderEndpoint& endpoint, Io& io,
                                     const HttpTimeouts& timeouts, std::string_view modelId,
                                     std::string_view systemText, const TextPieceWriter& userText,
                                     CompletionCollector& collector);
// The request body completeOnceWritten sends.
std::string buildWrittenOneShotBody(const ProviderEndpoint& endpoint, std::string_view modelId,
                                    std::string_view systemText, const TextPieceWriter& userText);

} // namespace vesk
