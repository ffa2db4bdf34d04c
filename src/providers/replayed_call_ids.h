// The tool-call ids a request body gives back. A call recorded without an id (sessions written
// before calls of the generative dialect got one) or with an id another service made, in a form
// this dialect refuses, goes out under an id the dialect takes, and so do the results that answer
// it: the body pairs them as the conversation did.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/stream_event.h"

namespace vesk {

// What a dialect takes as a tool-call id.
enum class CallIdRule : uint8_t {
    Any,            // ids are not sent (the generative dialect pairs by name)
    NotEmpty,       // any text of at least one byte
    WordCharacters, // one or more of [a-zA-Z0-9_-]
    NineAlphanumerics, // exactly nine of [a-zA-Z0-9] (Mistral's models)
};

bool followsCallIdRule(std::string_view id, CallIdRule rule);

class ReplayedCallIds {
public:
    // Looks at every call and result of the messages, which must outlive this object. Where no id
    // breaks the rule (nearly always), nothing is kept.
    ReplayedCallIds(std::span<const RequestMessage> messages, CallIdRule rule);

    std::string_view of(const ToolCall& call) const { return lookUp(&call, call.id); }
    std::string_view of(const ToolResultBlock& result) const {
        return lookUp(&result, result.toolCallId);
    }

private:
    std::string_view lookUp(const void* block, std::string_view id) const;

    // The blocks whose id is replaced, by address, with their new id.
    std::vector<std::pair<const void*, std::string>> replaced_;
};

} // namespace vesk
