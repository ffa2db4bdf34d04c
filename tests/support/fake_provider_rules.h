// The rules the real model services check in a request before they answer, for the fake
// provider's strict mode (FakeProvider::setStrict): each rule looks at one request body of its
// dialect and, when the body breaks it, gives the service's own refusal, status and body, which
// the fake then sends in place of its scripted answer. A rule is never stricter than its service:
// a request the service accepts passes it.
//
// A new rule is one function added to the table in fake_provider_rules.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::test {

enum class FakeDialect : uint8_t { ChatCompletions, Messages, Responses, Generative, Unknown };

// The dialect of a request, by its target: ".../chat/completions", ".../messages",
// ".../responses", "...:streamGenerateContent...".
FakeDialect dialectOfTarget(std::string_view target);

struct Refusal {
    int status = 400;
    std::string body;
};

// A rule: the parsed request body (a JSON object) in, the refusal out when the body breaks it.
using ServiceRule = std::optional<Refusal> (*)(const nlohmann::json& body);

// Which requests of its dialect a rule looks at. Mistral's own host is known by a request target
// in absolute form ("http://api.mistral.ai/v1/chat/completions"), as a client sends it through a
// proxy: a test reaches the fake as that host by naming the fake its HTTP proxy.
enum class Served : uint8_t {
    Anywhere,
    ByMistralHost, // sent to a host that is or ends in mistral.ai
    ByMistral,     // sent to such a host, or for a "mistralai/" model anywhere
};

struct NamedServiceRule {
    FakeDialect dialect;
    std::string_view what; // what the service demands, for whoever reads the table
    ServiceRule check;
    Served served = Served::Anywhere;
};

// Every rule, in the order they are checked.
std::span<const NamedServiceRule> serviceRules();

// The refusal of the first rule of the request's dialect that the body breaks; none when it
// breaks none, or when the body is not a JSON object (that answer is left to the script).
std::optional<Refusal> checkServiceRules(std::string_view target, std::string_view body);

// The services' refusal of a request without the accepted API key (no key, or another), by the
// dialect of its target, from the headers the key travels in: the messages dialect's 401
// authentication_error ("invalid x-api-key"), the chat-completions and responses dialects' 401
// invalid_api_key, the generative dialect's 400 API_KEY_INVALID. None when the key is the one.
std::optional<Refusal>
checkServiceKey(std::string_view target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view acceptedKey);

// The refusal bodies of the services, around their message: the messages dialect's
// invalid_request_error, the chat-completions and responses dialects' invalid_request_error
// (with the request field it names and the error's code, null when empty), the generative
// dialect's INVALID_ARGUMENT.
std::string messagesInvalidRequestBody(std::string_view message);
std::string chatInvalidRequestBody(std::string_view message, std::string_view param,
                                   std::string_view code = {});
std::string generativeInvalidArgumentBody(std::string_view message);

// What the fake service signs its reasoning with in the messages dialect: the signature of a
// thinking text, and the data of a redacted thinking block. The rules accept exactly these, so
// a block changed on its way back is refused as the real service refuses a forged one.
std::string fakeThinkingSignature(std::string_view thinking);
std::string fakeRedactedThinkingData(std::string_view seed);
bool isFakeRedactedThinkingData(std::string_view data);
// The encrypted reasoning OpenRouter's Gemini models attach to a tool call.
std::string fakeReasoningDetailsData(std::string_view callId);

} // namespace vesk::test
