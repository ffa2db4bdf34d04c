/*
 * Builds the table of the four wire dialects and looks an entry up by its kind. Each entry ties a
 * URL builder, a key-header writer, a body builder and a line reader to one ApiKind. Thin wrappers
 * fit the shared body builders and stream parsers to the function-pointer signatures of Dialect.
 * The chat-completions reader takes whole lines, while the others go through payloadLine, which
 * first takes the payload out of a "data:" line. The thinking-compat helpers lay a model's own
 * settings over the defaults its host implies.
 */
#include "providers/dialect.h"

#include <array>

namespace vesk {

namespace {

// The model id is ignored here; only the generative URL puts the model in its path.
std::string chatCompletionsUrl(std::string_view baseUrl, std::string_view) {
    return std::string(baseUrl) + "/chat/completions";
}
std::string messagesUrl(std::string_view baseUrl, std::string_view) {
    return std::string(baseUrl) + "/v1/messages";
}
std::string responsesUrl(std::string_view baseUrl, std::string_view) {
    return std::string(baseUrl) + "/responses";
}
// Example: modelId "m" gives the base URL followed by "/models/m:streamGenerateContent?alt=sse",
// with alt=sse asking for the event-stream form that payloadLine reads.
std::string generativeUrl(std::string_view baseUrl, std::string_view modelId) {
    std::string url(baseUrl);
    url += "/models/";
    url += modelId;
    url += ":streamGenerateContent?alt=sse";
    return url;
}

// An empty key adds no header, while messagesKey and generativeKey add theirs even when the key is
// empty.
void bearerKey(std::vector<HttpHeader>& headers, std::string_view apiKey) {
    if (!apiKey.empty())
        headers.push_back({"Authorization", "Bearer " + std::string(apiKey)});
}
void messagesKey(std::vector<HttpHeader>& headers, std::string_view apiKey) {
    headers.push_back({"x-api-key", std::string(apiKey)});
    headers.push_back({"anthropic-version", "2023-06-01"});
}
void generativeKey(std::vector<HttpHeader>& headers, std::string_view apiKey) {
    headers.push_back({"x-goog-api-key", std::string(apiKey)});
}

void chatCompletionsBody(std::string& body, const BodyInput& in) {
    buildOpenAICompletionsBody(body, in.baseUrl, in.modelId, in.messages, in.toolsJson,
                               in.supportsImages, in.thinkingLevel, in.thinking, in.maxTokens);
}
void messagesBody(std::string& body, const BodyInput& in) {
    buildAnthropicMessagesBody(body, in.modelId, in.messages, in.toolsJson, in.supportsImages,
                               in.thinkingLevel, in.maxTokens);
}
void responsesBody(std::string& body, const BodyInput& in) {
    buildOpenAIResponsesBody(body, in.modelId, in.messages, in.toolsJson, in.supportsImages,
                             in.thinkingLevel, in.maxTokens);
}
void generativeBody(std::string& body, const BodyInput& in) {
    // The names come from every message, so that a result can be named after its call even though
    // this dialect's calls carry no id.
    buildGoogleGenerativeBody(body, in.messages, in.toolsJson, in.supportsImages,
                              in.thinkingLevel, in.maxTokens, collectToolCallNames(in.messages));
}

// The chat-completions parser reads whole lines and knows "[DONE]" itself.
StreamLine chatCompletionsLine(StreamParseState& state, std::string_view line,
                               StreamListener& listener) {
    StreamLine read;
    // The parser reports the end through its out parameter, and its return value says whether the
    // line carried data.
    read.data = parseChatCompletionsLine(state, line, listener, read.finished);
    return read;
}

// The others read the payload of a "data:" line; a "[DONE]" payload ends their stream too.
template <void (*parse)(StreamParseState&, std::string_view, StreamListener&)>
StreamLine payloadLine(StreamParseState& state, std::string_view line, StreamListener& listener) {
    std::string_view payload;
    // A line that is not a data line goes to readSseErrorLine and counts as neither data nor the
    // end.
    if (!sseDataPayload(line, payload)) {
        readSseErrorLine(state, line);
        return {};
    }
    // The end marker is not counted as data, so it does not stamp the watchdog's data timer.
    if (payload == "[DONE]")
        return {false, true};
    parse(state, payload, listener);
    // The parser sets state.completed when it sees its dialect's completion event, and that ends
    // the reading.
    return {true, state.completed};
}

// In ApiKind order.
constexpr std::array<Dialect, 4> kDialects{{
    {ApiKind::OpenAICompletions, chatCompletionsUrl, bearerKey, chatCompletionsBody,
     chatCompletionsLine, true, true, CallIdRule::NotEmpty},
    {ApiKind::AnthropicMessages, messagesUrl, messagesKey, messagesBody,
     payloadLine<parseAnthropicEvent>, false, false, CallIdRule::WordCharacters},
    {ApiKind::OpenAIResponses, responsesUrl, bearerKey, responsesBody,
     payloadLine<parseResponsesEvent>, false, false, CallIdRule::NotEmpty},
    // Its calls carry no id: results find their calls by name and place.
    {ApiKind::GoogleGenerativeAI, generativeUrl, generativeKey, generativeBody,
     payloadLine<parseGoogleStreamChunk>, false, false, CallIdRule::Any},
}};

// Fails the build when an entry is out of ApiKind order, because dialectOf indexes the table by
// the kind's numeric value.
static_assert([] {
    for (size_t i = 0; i < kDialects.size(); ++i)
        if (static_cast<size_t>(kDialects[i].kind) != i)
            return false;
    return true;
}());

} // namespace

const Dialect& dialectOf(ApiKind kind) {
    const auto index = static_cast<size_t>(kind);
    // A kind past the end of the table falls back to the first entry, chat completions.
    return kDialects[index < kDialects.size() ? index : 0];
}

ThinkingCompat hostThinkingCompat(std::string_view baseUrl) {
    const bool zai = isZaiHost(baseUrl);
    ThinkingCompat compat;
    // Example: a Z.ai host gives the Zai format with supportsReasoningEffort false, and any other
    // host gives None with true.
    compat.thinkingFormat = zai ? ThinkingFormat::Zai : ThinkingFormat::None;
    compat.supportsReasoningEffort = !zai;
    return compat;
}

ThinkingCompat modelThinkingCompat(const Model& model, std::string_view baseUrl) {
    ThinkingCompat compat = hostThinkingCompat(baseUrl);
    // Points into the model, so the result must not outlive it.
    compat.thinkingLevelMap = &model.thinkingLevelMap;
    // The model's format replaces the host's only when it names one, and its effort flag replaces
    // the host's only when it is set.
    if (model.thinkingFormat != ThinkingFormat::None)
        compat.thinkingFormat = model.thinkingFormat;
    compat.reasoning = model.reasoning;
    if (model.supportsReasoningEffort)
        compat.supportsReasoningEffort = *model.supportsReasoningEffort;
    return compat;
}

} // namespace vesk
