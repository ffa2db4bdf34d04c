// The four wire dialects, one entry each: where a request goes and how it carries the key, how its
// body is written, how its event stream is read, and which tool-call ids a body may give back.
// Every caller looks its entry up once and never switches on the kind itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/stream_event.h"
#include "models/model.h"
#include "platform/http_client.h"
#include "providers/replayed_call_ids.h"
#include "providers/request_bodies.h"
#include "providers/stream_parsers.h"

namespace vesk {

// What a request body is built from; each dialect reads the part its body holds.
struct BodyInput {
    std::string_view baseUrl;
    std::string_view modelId;
    std::span<const RequestMessage> messages;
    std::string_view toolsJson = "[]";
    bool supportsImages = true;
    ThinkingLevel thinkingLevel = ThinkingLevel::Off;
    ThinkingCompat thinking; // read by the chat-completions body alone
    uint64_t maxTokens = 0;  // the output limit, in every dialect the client's
};

// How one line of the event stream was taken.
struct StreamLine {
    bool data = false;     // a data line: the stream is moving (the watchdog's data limit)
    bool finished = false; // the stream's end marker or its completion event
};

struct Dialect {
    ApiKind kind;
    // The request URL: the base URL as it is given, then the dialect's path.
    std::string (*url)(std::string_view baseUrl, std::string_view modelId);
    // The headers that carry the API key (and the API version, where the dialect names one).
    void (*addKeyHeaders)(std::vector<HttpHeader>& headers, std::string_view apiKey);
    void (*buildBody)(std::string& body, const BodyInput& input);
    // Hands one line of the body (its line end may be attached) to the dialect's parser.
    StreamLine (*readLine)(StreamParseState& state, std::string_view line,
                           StreamListener& listener);
    // A URL that does not parse fails the request at once (InvalidUri); in the other dialects
    // each attempt fails as a transport error.
    bool urlCheckedUpFront;
    // The stream ends with a "[DONE]" line, which the report of a cut stream names.
    bool endsWithDone;
    // The tool-call ids its bodies give back as they are; others are replaced.
    CallIdRule callIds;
};

const Dialect& dialectOf(ApiKind kind);

// The chat-completions thinking settings a base URL implies alone: the "zai" format without the
// effort member on the Z.ai and BigModel hosts, none elsewhere.
ThinkingCompat hostThinkingCompat(std::string_view baseUrl);
// The model's own settings over its host's.
ThinkingCompat modelThinkingCompat(const Model& model, std::string_view baseUrl);

} // namespace vesk
