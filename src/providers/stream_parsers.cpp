#include "providers/stream_parsers.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "providers/request_errors.h"
#include "providers/request_json.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// The member when it exists and has the wanted type, else null.
Json* member(Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json* objectMember(Json& object, const char* key) {
    Json* m = member(object, key);
    return m && m->is_object() ? m : nullptr;
}

std::string* stringMember(Json& object, const char* key) {
    Json* m = member(object, key);
    return m && m->is_string() ? &m->get_ref<std::string&>() : nullptr;
}

// A non-empty string member, moved out of the document (which is thrown away after the payload).
bool takeNonEmpty(Json& object, const char* key, std::string& out) {
    std::string* s = stringMember(object, key);
    if (!s || s->empty())
        return false;
    out = std::move(*s);
    return true;
}

uint64_t clampToCount(double d) {
    if (!(d >= 1))
        return 0;
    if (d >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

// Integers as they are, fractions truncated toward zero, anything else 0; below 1 gives 0.
uint64_t positiveCount(Json& object, const char* key) {
    Json* m = member(object, key);
    if (!m)
        return 0;
    if (m->is_number_unsigned())
        return m->get<uint64_t>();
    if (m->is_number_integer()) {
        int64_t v = m->get<int64_t>();
        return v < 1 ? 0 : static_cast<uint64_t>(v);
    }
    if (m->is_number_float())
        return clampToCount(m->get<double>());
    return 0;
}

// The chat dialect's count: a negative number is a count of 0, a non-number is no count.
std::optional<uint64_t> chatCount(Json& object, const char* key) {
    Json* m = member(object, key);
    if (!m || !m->is_number())
        return std::nullopt;
    if (m->is_number_unsigned())
        return m->get<uint64_t>();
    if (m->is_number_integer()) {
        int64_t v = m->get<int64_t>();
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    double d = m->get<double>();
    return d < 1 ? 0 : clampToCount(d);
}

std::optional<Usage> parseChatUsage(Json& usage) {
    auto prompt = chatCount(usage, "prompt_tokens");
    auto completion = chatCount(usage, "completion_tokens");
    Usage u;
    u.input = prompt.value_or(0);
    u.output = completion.value_or(0);
    if (auto total = chatCount(usage, "total_tokens"))
        u.totalTokens = *total;
    else if (prompt || completion)
        u.totalTokens = u.input + u.output;
    std::optional<uint64_t> cached;
    if (Json* details = objectMember(usage, "prompt_tokens_details"))
        cached = chatCount(*details, "cached_tokens");
    if (cached && *cached != 0)
        u.cacheRead = *cached;
    else if (auto read = chatCount(usage, "cache_read_input_tokens"); read && *read != 0)
        u.cacheRead = *read;
    else
        u.cacheRead = chatCount(usage, "cache_read_tokens").value_or(0);
    if (Json* write = member(usage, "cache_creation_input_tokens")) {
        if (write->is_number_unsigned())
            u.cacheWrite = write->get<uint64_t>();
        else if (write->is_number_integer() && write->get<int64_t>() > 0)
            u.cacheWrite = static_cast<uint64_t>(write->get<int64_t>());
    }
    if (u.totalTokens == 0 && !prompt && !completion)
        return std::nullopt;
    return u;
}

// The error text of an error event: "message", else "error" as a string, else "error"."message".
std::string* errorEventText(Json& event) {
    if (std::string* m = stringMember(event, "message"))
        return m;
    if (std::string* e = stringMember(event, "error"))
        return e;
    if (Json* e = objectMember(event, "error"))
        return stringMember(*e, "message");
    return nullptr;
}

Json parseObject(std::string_view payload) {
    Json doc = parseJsonLenient(payload);
    if (doc.is_discarded() || !doc.is_object())
        return Json(nullptr);
    return doc;
}

void emitToolCall(StreamListener& listener, uint64_t index, std::optional<std::string> id,
                  std::optional<std::string> name, std::optional<std::string> arguments) {
    if (index > kMaxToolCallIndex)
        return;
    StreamToolCallPiece piece;
    piece.index = index;
    piece.id = std::move(id);
    piece.name = std::move(name);
    piece.arguments = std::move(arguments);
    listener.onStreamEvent(StreamEvent::toolCallPiece(std::move(piece)));
}

std::optional<std::string> optionalString(Json& object, const char* key) {
    if (std::string* s = stringMember(object, key))
        return std::move(*s);
    return std::nullopt;
}

} // namespace

std::string_view trimSseLine(std::string_view line) {
    auto isTrim = [](char c) {
        return c == ' ' || c == '\r' || c == '\n';
    };
    while (!line.empty() && isTrim(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isTrim(line.back()))
        line.remove_suffix(1);
    return line;
}

bool sseDataPayload(std::string_view line, std::string_view& payload) {
    line = trimSseLine(line);
    if (line.size() < 5 || !line.starts_with("data:"))
        return false;
    payload = trimSseLine(line.substr(5));
    return true;
}

bool parseChatCompletionsLine(StreamParseState& state, std::string_view line,
                              StreamListener& listener, bool& done) {
    std::string_view payload;
    if (!sseDataPayload(line, payload))
        return false;
    if (payload == "[DONE]") {
        done = true;
        return false;
    }
    Json doc = parseObject(payload);
    if (!doc.is_object())
        return true;
    if (Json* usage = objectMember(doc, "usage"))
        if (auto u = parseChatUsage(*usage))
            listener.onStreamEvent(StreamEvent::usageReport(*u));
    Json* choices = member(doc, "choices");
    if (!choices) {
        std::string* text = nullptr;
        if (Json* error = member(doc, "error")) {
            if (error->is_string())
                text = &error->get_ref<std::string&>();
            else if (error->is_object())
                text = stringMember(*error, "message");
        }
        if (text)
            setErrorText(state.errorText, *text);
        return true;
    }
    if (!choices->is_array() || choices->empty())
        return true;
    for (Json& choice : *choices) {
        if (!choice.is_object())
            continue;
        if (std::string* finish = stringMember(choice, "finish_reason")) {
            StreamStopCode code = *finish == "tool_calls" ? StreamStopCode::ToolUse
                                  : *finish == "length"   ? StreamStopCode::Length
                                                          : StreamStopCode::Stop;
            listener.onStreamEvent(StreamEvent::stopReport(code));
        }
        Json* delta = objectMember(choice, "delta");
        if (!delta)
            continue;
        std::string piece;
        for (const char* key : {"reasoning_content", "reasoning", "reasoning_text"})
            if (takeNonEmpty(*delta, key, piece))
                listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(piece)));
        if (takeNonEmpty(*delta, "content", piece))
            listener.onStreamEvent(StreamEvent::textPiece(std::move(piece)));
        Json* calls = member(*delta, "tool_calls");
        if (!calls || !calls->is_array())
            continue;
        for (Json& call : *calls) {
            if (!call.is_object())
                continue;
            uint64_t index = 0;
            if (Json* i = member(call, "index")) {
                if (i->is_number_unsigned())
                    index = i->get<uint64_t>();
                else if (i->is_number_integer())
                    index = static_cast<uint64_t>(i->get<int64_t>());
            }
            std::optional<std::string> name, arguments;
            if (Json* function = objectMember(call, "function")) {
                name = optionalString(*function, "name");
                arguments = optionalString(*function, "arguments");
            }
            emitToolCall(listener, index, optionalString(call, "id"), std::move(name),
                         std::move(arguments));
        }
    }
    return true;
}

void parseAnthropicEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    Json doc = parseObject(payload);
    std::string* type = stringMember(doc, "type");
    if (!type)
        return;
    std::string piece;
    if (*type == "message_stop") {
        state.completed = true;
    } else if (*type == "error") {
        if (std::string* text = errorEventText(doc))
            setErrorText(state.errorText, *text);
    } else if (*type == "message_start") {
        Json* message = objectMember(doc, "message");
        Json* usage = message ? objectMember(*message, "usage") : nullptr;
        if (!usage)
            return;
        Usage u;
        u.input = positiveCount(*usage, "input_tokens");
        u.cacheRead = positiveCount(*usage, "cache_read_input_tokens");
        u.cacheWrite = positiveCount(*usage, "cache_creation_input_tokens");
        u.totalTokens = u.input + u.cacheRead + u.cacheWrite;
        state.inputUsage = u;
        listener.onStreamEvent(StreamEvent::usageReport(u));
    } else if (*type == "content_block_start") {
        Json* block = objectMember(doc, "content_block");
        std::string* blockType = block ? stringMember(*block, "type") : nullptr;
        if (!blockType)
            return;
        if (*blockType == "tool_use") {
            uint64_t index = state.functionCallCount++;
            emitToolCall(listener, index, optionalString(*block, "id"),
                         optionalString(*block, "name"), std::string());
        } else if (*blockType == "thinking") {
            if (takeNonEmpty(*block, "thinking", piece))
                listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(piece)));
        } else if (*blockType == "text") {
            if (takeNonEmpty(*block, "text", piece))
                listener.onStreamEvent(StreamEvent::textPiece(std::move(piece)));
        }
    } else if (*type == "content_block_delta") {
        Json* delta = objectMember(doc, "delta");
        std::string* deltaType = delta ? stringMember(*delta, "type") : nullptr;
        if (!deltaType)
            return;
        if (*deltaType == "text_delta") {
            if (takeNonEmpty(*delta, "text", piece))
                listener.onStreamEvent(StreamEvent::textPiece(std::move(piece)));
        } else if (*deltaType == "thinking_delta") {
            if (takeNonEmpty(*delta, "thinking", piece))
                listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(piece)));
        } else if (*deltaType == "input_json_delta") {
            if (takeNonEmpty(*delta, "partial_json", piece)) {
                uint64_t index = state.functionCallCount ? state.functionCallCount - 1 : 0;
                emitToolCall(listener, index, std::nullopt, std::nullopt, std::move(piece));
            }
        }
    } else if (*type == "message_delta") {
        if (Json* delta = objectMember(doc, "delta")) {
            if (std::string* reason = stringMember(*delta, "stop_reason")) {
                StreamStopCode code = *reason == "tool_use"     ? StreamStopCode::ToolUse
                                      : *reason == "max_tokens" ? StreamStopCode::Length
                                      : *reason == "refusal"    ? StreamStopCode::Refusal
                                                                : StreamStopCode::Stop;
                listener.onStreamEvent(StreamEvent::stopReport(code));
            }
        }
        if (Json* usage = objectMember(doc, "usage")) {
            // The final usage keeps the input side of message_start (or the counts this event
            // repeats), so the last usage the sink keeps is the whole one.
            Usage u = state.inputUsage;
            if (uint64_t v = positiveCount(*usage, "input_tokens"))
                u.input = v;
            if (uint64_t v = positiveCount(*usage, "cache_read_input_tokens"))
                u.cacheRead = v;
            if (uint64_t v = positiveCount(*usage, "cache_creation_input_tokens"))
                u.cacheWrite = v;
            u.output = positiveCount(*usage, "output_tokens");
            u.totalTokens = u.input + u.cacheRead + u.cacheWrite + u.output;
            listener.onStreamEvent(StreamEvent::usageReport(u));
        }
    }
}

void parseResponsesEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    Json doc = parseObject(payload);
    std::string* type = stringMember(doc, "type");
    if (!type)
        return;
    std::string piece;
    if (*type == "error" || *type == "response.error") {
        if (std::string* text = errorEventText(doc))
            setErrorText(state.errorText, *text);
    } else if (*type == "response.output_text.delta") {
        if (takeNonEmpty(doc, "delta", piece))
            listener.onStreamEvent(StreamEvent::textPiece(std::move(piece)));
    } else if (*type == "response.reasoning_summary_text.delta" ||
               *type == "response.reasoning_text.delta") {
        if (takeNonEmpty(doc, "delta", piece))
            listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(piece)));
    } else if (*type == "response.output_item.added") {
        Json* item = objectMember(doc, "item");
        std::string* itemType = item ? stringMember(*item, "type") : nullptr;
        if (!itemType || *itemType != "function_call")
            return;
        std::optional<std::string> id = optionalString(*item, "call_id");
        if (!id)
            id = optionalString(*item, "id");
        uint64_t index = state.functionCallCount++;
        emitToolCall(listener, index, std::move(id), optionalString(*item, "name"), std::string());
    } else if (*type == "response.function_call_arguments.delta") {
        if (takeNonEmpty(doc, "delta", piece)) {
            uint64_t index = state.functionCallCount ? state.functionCallCount - 1 : 0;
            emitToolCall(listener, index, std::nullopt, std::nullopt, std::move(piece));
        }
    } else if (*type == "response.completed" || *type == "response.incomplete") {
        state.completed = true;
        Json* response = member(doc, "response");
        if (!response)
            return;
        if (!response->is_object()) {
            listener.onStreamEvent(StreamEvent::stopReport(StreamStopCode::Stop));
            return;
        }
        if (Json* usage = objectMember(*response, "usage")) {
            Usage u;
            u.input = positiveCount(*usage, "input_tokens");
            u.output = positiveCount(*usage, "output_tokens");
            if (Json* details = objectMember(*usage, "input_tokens_details"))
                u.cacheRead = positiveCount(*details, "cached_tokens");
            u.totalTokens = u.input + u.output;
            listener.onStreamEvent(StreamEvent::usageReport(u));
        }
        Json* details = member(*response, "incomplete_details");
        if (!details || !details->is_object()) {
            listener.onStreamEvent(StreamEvent::stopReport(StreamStopCode::Stop));
        } else if (std::string* reason = stringMember(*details, "reason")) {
            listener.onStreamEvent(StreamEvent::stopReport(
                *reason == "max_output_tokens" ? StreamStopCode::Length : StreamStopCode::Stop));
        }
    } else if (*type == "response.failed") {
        // The failure's own message is the most useful detail; the stream then ends without its
        // completion event and is handled as such.
        Json* response = objectMember(doc, "response");
        Json* error = response ? objectMember(*response, "error") : nullptr;
        if (std::string* text = error ? stringMember(*error, "message") : nullptr)
            setErrorText(state.errorText, *text);
    }
}

void parseGoogleStreamChunk(StreamParseState& state, std::string_view payload,
                            StreamListener& listener) {
    state.completed = false;
    Json doc = parseObject(payload);
    if (!doc.is_object())
        return;
    if (Json* error = member(doc, "error")) {
        if (error->is_object())
            if (std::string* text = stringMember(*error, "message"))
                setErrorText(state.errorText, *text);
        return;
    }
    Json* candidates = member(doc, "candidates");
    if (candidates && candidates->is_array()) {
        if (candidates->empty() || !(*candidates)[0].is_object())
            return;
        Json& candidate = (*candidates)[0];
        Json* content = objectMember(candidate, "content");
        Json* parts = content ? member(*content, "parts") : nullptr;
        if (parts && parts->is_array()) {
            std::string piece;
            for (Json& part : *parts) {
                if (!part.is_object())
                    continue;
                if (Json* call = member(part, "functionCall")) {
                    if (!call->is_object())
                        continue;
                    std::optional<std::string> arguments;
                    if (Json* args = member(*call, "args")) {
                        arguments.emplace();
                        writeRequestJsonValue(*arguments, *args);
                    }
                    uint64_t index = state.functionCallCount++;
                    emitToolCall(listener, index, std::nullopt, optionalString(*call, "name"),
                                 std::move(arguments));
                    continue;
                }
                if (!takeNonEmpty(part, "text", piece))
                    continue;
                Json* thought = member(part, "thought");
                if (thought && thought->is_boolean() && thought->get<bool>())
                    listener.onStreamEvent(StreamEvent::thinkingPiece(std::move(piece)));
                else
                    listener.onStreamEvent(StreamEvent::textPiece(std::move(piece)));
            }
        }
        if (std::string* finish = stringMember(candidate, "finishReason")) {
            state.completed = true;
            StreamStopCode code = *finish == "MAX_TOKENS" ? StreamStopCode::Length
                                  : (*finish == "SAFETY" || *finish == "PROHIBITED_CONTENT")
                                      ? StreamStopCode::Refusal
                                      : StreamStopCode::Stop;
            listener.onStreamEvent(StreamEvent::stopReport(code));
        }
    }
    if (Json* usage = objectMember(doc, "usageMetadata")) {
        Usage u;
        u.input = positiveCount(*usage, "promptTokenCount");
        u.output = positiveCount(*usage, "candidatesTokenCount");
        u.reasoning = positiveCount(*usage, "thoughtsTokenCount");
        u.cacheRead = positiveCount(*usage, "cachedContentTokenCount");
        u.totalTokens = u.input + u.output + u.reasoning;
        listener.onStreamEvent(StreamEvent::usageReport(u));
    }
}

} // namespace vesk
