/*
 * Turns Messages into session lines and back. Writing goes through writeMessageJson, which picks a
 * writer by role; each writer appends one compact object by hand, member by member in a fixed
 * order, and skips block kinds its role does not keep. Reading goes through parseMessageJson,
 * which parses the line within kMaxMessageLineNesting, takes the "message" object and dispatches
 * on "role". The helpers member and stringMember return null both for a missing member and for one
 * of the wrong type, so the reader falls back to defaults instead of failing. Numeric readers
 * clamp rather than reject, and kNoThinkingSignature stands in the file for a thinking block with
 * no signature.
 */
#include "agent/message_json.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_writer.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// A plain text block with no signature member. User and toolResult content go through here, so
// their signatures are never stored.
void writeTextObject(std::string& out, std::string_view text) {
    out.append("{\"type\":\"text\",\"text\":");
    writeJsonString(out, text, kSessionJson);
    out.push_back('}');
}

// An absent signature writes no member. A present but empty one is written as "", which
// storedThoughtSignature reads back as none.
void writeThoughtSignature(std::string& out, const std::optional<std::string>& signature) {
    if (!signature)
        return;
    out.append(",\"thoughtSignature\":");
    writeJsonString(out, *signature, kSessionJson);
}

void writeToolCallArguments(std::string& out, std::string_view arguments) {
    // Arguments cut off by an interrupted stream are not JSON: they are kept as a string.
    if (!writeJsonTextCompact(out, arguments))
        writeJsonString(out, arguments, kSessionJson);
}

// Only text blocks are kept; images and any other kind are dropped. Content with no text block
// still writes "content":[].
void writeUser(std::string& out, const Message& m) {
    out.append("{\"role\":\"user\",\"content\":[");
    bool first = true;
    for (const auto& block : m.content) {
        const auto* text = std::get_if<TextBlock>(&block);
        if (!text)
            continue;
        if (!first)
            out.push_back(',');
        first = false;
        writeTextObject(out, text->text);
    }
    out.append("],\"timestamp\":");
    writeJsonNumber(out, m.timestamp, kSessionJson);
    out.push_back('}');
}

// Writes text, thinking, redacted and tool-call blocks in their stored order. Image and toolResult
// blocks are left out.
void writeAssistant(std::string& out, const Message& m) {
    out.append("{\"role\":\"assistant\",\"content\":[");
    bool first = true;
    for (const auto& block : m.content) {
        // Called only for a block that is actually written, so a skipped kind leaves no stray
        // comma.
        auto comma = [&] {
            if (!first)
                out.push_back(',');
            first = false;
        };
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            comma();
            out.append("{\"type\":\"text\",\"text\":");
            writeJsonString(out, text->text, kSessionJson);
            writeThoughtSignature(out, text->signature);
            out.push_back('}');
        } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            comma();
            out.append("{\"type\":\"thinking\",\"thinking\":");
            writeJsonString(out, thinking->thinking, kSessionJson);
            out.append(",\"thinkingSignature\":");
            // A missing signature is stored as kNoThinkingSignature so that the member is always
            // there. The reader maps it back to none, so a real signature equal to that word would
            // also read back as none.
            writeJsonString(out,
                            thinking->signature ? std::string_view(*thinking->signature)
                                                : kNoThinkingSignature,
                            kSessionJson);
            out.push_back('}');
        } else if (const auto* redacted = std::get_if<RedactedThinkingBlock>(&block)) {
            comma();
            out.append("{\"type\":\"redactedThinking\",\"data\":");
            writeJsonString(out, redacted->data, kSessionJson);
            out.push_back('}');
        } else if (const auto* call = std::get_if<ToolCall>(&block)) {
            comma();
            out.append("{\"type\":\"toolCall\",\"id\":");
            writeJsonString(out, call->id, kSessionJson);
            out.append(",\"name\":");
            writeJsonString(out, call->name, kSessionJson);
            out.append(",\"arguments\":");
            writeToolCallArguments(out, call->arguments);
            writeThoughtSignature(out, call->thoughtSignature);
            out.push_back('}');
        }
    }
    out.push_back(']');
    // Details that are not array text, or do not re-parse, are dropped without notice.
    if (m.reasoningDetails && isJsonArrayText(*m.reasoningDetails)) {
        std::string details;
        // The details are parsed into a separate string first, so the member name is appended only
        // once a value is certain to follow it.
        if (writeJsonTextCompact(details, *m.reasoningDetails)) {
            out.append(",\"reasoningDetails\":");
            out.append(details);
        }
    }
    // Files written before answers named their dialect say "openai-completions" whatever it was.
    out.append(",\"api\":");
    writeJsonString(out, m.api.value_or("openai-completions"), kSessionJson);
    if (m.provider) {
        out.append(",\"provider\":");
        writeJsonString(out, *m.provider, kSessionJson);
    }
    if (m.model) {
        out.append(",\"model\":");
        writeJsonString(out, *m.model, kSessionJson);
    }
    // Written only when present. The reader restores usage only from an object, so an absent usage
    // stays absent.
    if (m.usage) {
        out.append(",\"usage\":");
        writeUsageJson(out, *m.usage);
    }
    if (m.stopReason) {
        out.append(",\"stopReason\":");
        writeJsonString(out, *m.stopReason, kSessionJson);
    }
    out.append(",\"timestamp\":");
    writeJsonNumber(out, m.timestamp, kSessionJson);
    out.push_back('}');
}

void writeToolResult(std::string& out, const Message& m) {
    // One object only: a second one would put two JSON objects on one session line.
    for (const auto& block : m.content) {
        const auto* r = std::get_if<ToolResultBlock>(&block);
        if (!r)
            continue;
        out.append("{\"role\":\"toolResult\",\"toolCallId\":");
        writeJsonString(out, r->toolCallId, kSessionJson);
        if (r->toolName) {
            out.append(",\"toolName\":");
            writeJsonString(out, *r->toolName, kSessionJson);
        }
        out.append(",\"content\":[");
        // The result text goes out as one text block. toolResultText joins text blocks back
        // together, so this round-trips unchanged.
        writeTextObject(out, r->text);
        out.append("],\"isError\":");
        out.append(r->isError ? "true" : "false");
        if (r->durationMs) {
            out.append(",\"durationMs\":");
            writeJsonNumber(out, *r->durationMs, kSessionJson);
        }
        out.append(",\"timestamp\":");
        writeJsonNumber(out, m.timestamp, kSessionJson);
        out.push_back('}');
        return;
    }
}

// All text blocks are joined into "output" with no separator. A missing command is written as ""
// and a missing exit code as null, which the reader leaves unset.
void writeBashExecution(std::string& out, const Message& m) {
    out.append("{\"role\":\"bashExecution\",\"command\":");
    writeJsonString(out, m.command ? std::string_view(*m.command) : std::string_view(),
                    kSessionJson);
    std::string output;
    for (const auto& block : m.content)
        if (const auto* text = std::get_if<TextBlock>(&block))
            output.append(text->text);
    out.append(",\"output\":");
    writeJsonString(out, output, kSessionJson);
    out.append(",\"exitCode\":");
    if (m.exitCode)
        writeJsonNumber(out, static_cast<int64_t>(*m.exitCode), kSessionJson);
    else
        out.append("null");
    out.append(",\"excludeFromContext\":");
    out.append(m.excludeFromContext ? "true" : "false");
    out.append(",\"timestamp\":");
    writeJsonNumber(out, m.timestamp, kSessionJson);
    out.push_back('}');
}

// ---- reading ----

const Json* member(const Json& object, const char* key) {
    // Returns a pointer into `object`, valid only while that JSON value lives. For a non-object,
    // find returns end(), so the result is null.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member of the wrong type counts as missing, so callers handle a bad type and an absent key in
// one branch.
const std::string* stringMember(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    if (const auto* s = stringMember(object, key))
        return *s;
    return std::nullopt;
}


// Unlike token counts, amounts keep their sign. Only a non-number or a missing value becomes 0.
double readAmount(const Json* v) {
    if (!v || !v->is_number())
        return 0;
    return v->get<double>();
}

// Clamps to the range 0 to int64 max instead of rejecting. For example, -5 gives 0, 1.7e12 gives
// 1700000000000, and 2^64-1 gives the int64 maximum.
int64_t readTimestamp(const Json* v) {
    if (!v)
        return 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) {
        auto i = v->get<int64_t>();
        return i > 0 ? i : 0;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Written as !(d > 0) so that NaN also falls here and gives 0.
        if (!(d > 0))
            return 0;
        // This literal rounds to 2^63 as a double. Converting any value at or above it to int64_t
        // would be undefined, so it is clamped first.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(d);
    }
    return 0;
}

} // namespace

// Maps a missing value, an empty value or kNoThinkingSignature to none, and copies anything else.
std::optional<std::string> storedThinkingSignature(const std::string* stored) {
    if (!stored || stored->empty() || *stored == kNoThinkingSignature)
        return std::nullopt;
    return *stored;
}

// Unlike thinking signatures, no reserved word here: only a missing or empty value means none.
std::optional<std::string> storedThoughtSignature(const std::string* stored) {
    if (!stored || stored->empty())
        return std::nullopt;
    return *stored;
}

uint64_t readTokenCount(const nlohmann::ordered_json* v) {
    if (!v)
        return 0;
    if (v->is_number_unsigned())
        return v->get<uint64_t>();
    if (v->is_number_integer()) {
        auto i = v->get<int64_t>();
        return i > 0 ? static_cast<uint64_t>(i) : 0;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!(d > 0))
            return 0;
        // The literal is 2^64. Converting a value at or above it to uint64_t would be undefined,
        // so it saturates instead.
        if (d >= 18446744073709551616.0)
            return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(d);
    }
    return 0;
}

// Every count goes through readTokenCount, so bad values become 0 rather than failing the whole
// message.
Usage parseUsageJson(const Json& object) {
    Usage u;
    u.input = readTokenCount(member(object, "input"));
    u.output = readTokenCount(member(object, "output"));
    u.cacheRead = readTokenCount(member(object, "cacheRead"));
    u.cacheWrite = readTokenCount(member(object, "cacheWrite"));
    u.reasoning = readTokenCount(member(object, "reasoning"));
    // The input + output fallback applies only when the key is absent. With input 100, output 20
    // and no totalTokens, the total is 120. A totalTokens of the wrong type reads as 0, not 120.
    u.totalTokens = member(object, "totalTokens") ? readTokenCount(member(object, "totalTokens"))
                                                  : u.input + u.output;
    // Costs stay 0 unless "cost" is an object. "totalFromProvider" is written but never read back.
    const Json* cost = member(object, "cost");
    if (cost && cost->is_object()) {
        u.cost.total = readAmount(member(*cost, "total"));
        u.cost.input = readAmount(member(*cost, "input"));
        u.cost.output = readAmount(member(*cost, "output"));
        u.cost.cacheRead = readAmount(member(*cost, "cacheRead"));
        // Written by our own writer, so read back too: otherwise a resumed session loses it.
        u.cost.cacheWrite = readAmount(member(*cost, "cacheWrite"));
    }
    return u;
}

namespace {

// The blocks of a "content" value; only an answer's keep their reasoning and signatures.
void parseContentBlocks(const Json& value, std::vector<ContentBlock>& blocks, bool assistant) {
    // A bare string becomes one text block with no signature. Any other non-array value yields no
    // blocks.
    if (value.is_string()) {
        blocks.emplace_back(TextBlock{value.get<std::string>()});
        return;
    }
    if (!value.is_array())
        return;
    for (const auto& element : value) {
        if (!element.is_object())
            continue;
        const std::string* type = stringMember(element, "type");
        // An element without a string "type" gets an empty word, which matches no branch, so the
        // element is skipped.
        std::string_view word = type ? std::string_view(*type) : std::string_view();
        if (word == "text") {
            // A text element without a string "text" is dropped rather than kept empty. Only an
            // assistant's text keeps its signature.
            if (const auto* text = stringMember(element, "text"))
                blocks.emplace_back(TextBlock{
                    *text, assistant
                               ? storedThoughtSignature(stringMember(element, "thoughtSignature"))
                               : std::nullopt});
        } else if (word == "thinking") {
            if (!assistant)
                continue;
            if (const auto* thinking = stringMember(element, "thinking"))
                blocks.emplace_back(ThinkingBlock{*thinking, storedThinkingSignature(stringMember(
                                                                 element, "thinkingSignature"))});
        } else if (word == "redactedThinking") {
            if (!assistant)
                continue;
            if (const auto* data = stringMember(element, "data"))
                blocks.emplace_back(RedactedThinkingBlock{*data});
        } else if (word == "toolCall") {
            // Tool calls are read for any role, and a missing id or name is left empty.
            ToolCall call;
            if (const auto* id = stringMember(element, "id"))
                call.id = *id;
            if (const auto* name = stringMember(element, "name"))
                call.name = *name;
            // The stored value is re-serialised whatever its JSON type, whether it was stored as
            // an object or kept as a string.
            if (const Json* args = member(element, "arguments"))
                writeJsonValue(call.arguments, *args, kSessionJson);
            call.thoughtSignature =
                storedThoughtSignature(stringMember(element, "thoughtSignature"));
            blocks.emplace_back(std::move(call));
        }
    }
}

// A string is taken as it is. In an array only text elements count, concatenated with no
// separator: two blocks "a" and "b" give "ab". Anything else gives "".
std::string toolResultText(const Json* content) {
    if (!content)
        return {};
    if (content->is_string())
        return content->get<std::string>();
    std::string text;
    if (!content->is_array())
        return text;
    for (const auto& element : *content) {
        if (!element.is_object())
            continue;
        const std::string* type = stringMember(element, "type");
        if (!type || *type != "text")
            continue;
        if (const auto* t = stringMember(element, "text"))
            text.append(*t);
    }
    return text;
}

// Stricter than readTokenCount: a negative or fractional value means none, not 0. For example,
// 12.0 gives 12, while 12.5 and -3 give none.
std::optional<uint64_t> readDuration(const Json* v) {
    if (!v)
        return std::nullopt;
    if (v->is_number_unsigned())
        return v->get<uint64_t>();
    if (v->is_number_integer()) {
        auto i = v->get<int64_t>();
        if (i >= 0)
            return static_cast<uint64_t>(i);
        return std::nullopt;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d)
            return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

} // namespace

// Members appear in a fixed order and "totalFromProvider" is always false. parseUsageJson looks
// members up by key, so the order does not matter when reading.
void writeUsageJson(std::string& out, const Usage& u) {
    out.append("{\"input\":");
    writeJsonNumber(out, u.input, kSessionJson);
    out.append(",\"output\":");
    writeJsonNumber(out, u.output, kSessionJson);
    out.append(",\"cacheRead\":");
    writeJsonNumber(out, u.cacheRead, kSessionJson);
    out.append(",\"cacheWrite\":");
    writeJsonNumber(out, u.cacheWrite, kSessionJson);
    out.append(",\"reasoning\":");
    writeJsonNumber(out, u.reasoning, kSessionJson);
    out.append(",\"totalTokens\":");
    writeJsonNumber(out, u.totalTokens, kSessionJson);
    out.append(",\"cost\":{\"input\":");
    writeJsonNumber(out, u.cost.input, kSessionJson);
    out.append(",\"output\":");
    writeJsonNumber(out, u.cost.output, kSessionJson);
    out.append(",\"cacheRead\":");
    writeJsonNumber(out, u.cost.cacheRead, kSessionJson);
    out.append(",\"cacheWrite\":");
    writeJsonNumber(out, u.cost.cacheWrite, kSessionJson);
    out.append(",\"total\":");
    writeJsonNumber(out, u.cost.total, kSessionJson);
    out.append(",\"totalFromProvider\":false}}");
}

bool writeJsonTextCompact(std::string& out, std::string_view json, size_t maxNesting) {
    // A parse failure comes back as a discarded value. `out` is written only after that check, so
    // a failure leaves it untouched.
    const Json value = parseJsonDocument(json, maxNesting);
    if (value.is_discarded())
        return false;
    writeJsonValue(out, value, kSessionJson);
    return true;
}

// Every enumerator has a case. A System message appends nothing, so a caller must not assume a
// line was produced.
void writeMessageJson(std::string& out, const Message& message) {
    switch (message.role) {
    case MessageRole::User:
        writeUser(out, message);
        return;
    case MessageRole::Assistant:
        writeAssistant(out, message);
        return;
    case MessageRole::ToolResult:
        writeToolResult(out, message);
        return;
    case MessageRole::BashExecution:
        writeBashExecution(out, message);
        return;
    case MessageRole::System:
        return;
    }
}

std::optional<Message> parseMessageJson(std::string_view line) {
    // Invalid JSON, or nesting deeper than the limit, yields a value that is not an object and is
    // refused just below.
    const Json root = parseJsonDocument(line, kMaxMessageLineNesting);
    if (!root.is_object())
        return std::nullopt;
    const Json* object = member(root, "message");
    if (!object || !object->is_object())
        return std::nullopt;
    const Json& m = *object;

    const std::string* roleText = stringMember(m, "role");
    std::string_view role = roleText ? std::string_view(*roleText) : std::string_view();
    Message message;
    // Read before the role is looked at, so every role gets the same clamped timestamp, and an
    // unreadable one becomes 0.
    message.timestamp = readTimestamp(member(m, "timestamp"));

    // An unknown or missing role is refused at the final else, so a caller gets no Message with a
    // guessed role.
    if (role == "user") {
        message.role = MessageRole::User;
        if (const Json* content = member(m, "content"))
            parseContentBlocks(*content, message.content, false);
    } else if (role == "assistant") {
        message.role = MessageRole::Assistant;
        if (const Json* content = member(m, "content"))
            parseContentBlocks(*content, message.content, true);
        if (const Json* usage = member(m, "usage"); usage && usage->is_object())
            message.usage = parseUsageJson(*usage);
        message.stopReason = optionalString(m, "stopReason");
        message.provider = optionalString(m, "provider");
        message.model = optionalString(m, "model");
        message.api = optionalString(m, "api");
        // Only an array is kept, re-serialised compactly, which matches what writeAssistant is
        // willing to write.
        if (const Json* details = member(m, "reasoningDetails"); details && details->is_array()) {
            message.reasoningDetails.emplace();
            writeJsonValue(*message.reasoningDetails, *details, kSessionJson);
        }
    } else if (role == "bashExecution") {
        message.role = MessageRole::BashExecution;
        message.command = optionalString(m, "command");
        if (const Json* exclude = member(m, "excludeFromContext"); exclude && exclude->is_boolean())
            message.excludeFromContext = exclude->get<bool>();
        // Any integer is cut to its low 32 bits and read as signed: 4294967295 gives -1, and 256
        // stays 256. A non-integer leaves the exit code unset.
        if (const Json* code = member(m, "exitCode")) {
            if (code->is_number_unsigned())
                message.exitCode =
                    static_cast<int32_t>(static_cast<uint32_t>(code->get<uint64_t>()));
            else if (code->is_number_integer())
                message.exitCode =
                    static_cast<int32_t>(static_cast<uint32_t>(code->get<int64_t>()));
        }
        // The whole output becomes one text block. Without a string "output" the message has no
        // content.
        if (const auto* output = stringMember(m, "output"))
            message.content.emplace_back(TextBlock{*output});
    } else if (role == "toolResult") {
        message.role = MessageRole::ToolResult;
        // A toolResult line always produces exactly one block, even when every member is missing.
        ToolResultBlock block;
        if (const auto* id = stringMember(m, "toolCallId"))
            block.toolCallId = *id;
        block.toolName = optionalString(m, "toolName");
        const Json* isError = member(m, "isError");
        // Only a JSON true sets the flag; a missing member or one of another type means false.
        block.isError = isError && isError->is_boolean() && isError->get<bool>();
        block.durationMs = readDuration(member(m, "durationMs"));
        block.text = toolResultText(member(m, "content"));
        message.content.emplace_back(std::move(block));
    } else {
        return std::nullopt;
    }
    return message;
}

} // namespace vesk
