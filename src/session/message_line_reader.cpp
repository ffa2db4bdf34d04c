/*
 * Reads a session line's message without building a parse tree, so callers can often skip the full
 * JSON reader. One pass over the line finds its "message" member and slices out the members listed
 * in kMemberKeys. readMessageLineParts then sorts the line into one of three results: a message of
 * raw parts, no message, or a shape deferred to parseMessageJson. The raw parts are still-encoded
 * JSON slices that point into the line, so the line must outlive the MessageLineParts filled from
 * it. readMessageLineQuick turns those parts into a Message, and readMessageLine falls back to the
 * full reader whenever the line is deferred.
 */
#include "session/message_line_reader.h"

#include <array>
#include <charconv>
#include <span>

#include "agent/message_json.h"
#include "base/json/json_scan.h"

namespace vesk {
namespace {

// Absent means the member is missing, and NotNumber means a value that does not start like a
// number, such as a string. Integer means the value was read exactly, and Other means a number
// that is left to the full reader.
enum class IntForm { Absent, NotNumber, Integer, Other };

// A plain integer literal (no fraction or exponent, at most 18 digits) read exactly; every other
// number is left to the full reader, whose rules for floats and huge values apply.
IntForm readPlainInteger(std::optional<std::string_view> raw, int64_t& value) {
    if (!raw)
        return IntForm::Absent;
    std::string_view v = *raw;
    if (v.empty() || !(v[0] == '-' || (v[0] >= '0' && v[0] <= '9')))
        return IntForm::NotNumber;
    // A 19-character value can still overflow int64, for example "9999999999999999999"; from_chars
    // then fails and the value is reported as Other.
    if (v.find_first_of(".eE") != std::string_view::npos || v.size() > 19)
        return IntForm::Other;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size())
        return IntForm::Other;
    return IntForm::Integer;
}

// A token count as the full reader takes it: a positive integer, else 0; floats are deferred.
bool readCount(std::optional<std::string_view> raw, uint64_t& out) {
    int64_t value = 0;
    switch (readPlainInteger(raw, value)) {
    case IntForm::Integer:
        out = value > 0 ? static_cast<uint64_t>(value) : 0;
        return true;
    case IntForm::Other:
        return false;
    default:
        out = 0;
        return true;
    }
}

// An amount: any number as a double (correctly rounded, as the full reader's strtod), else 0.
double readAmount(std::optional<std::string_view> raw) {
    // Any value that does not start like a number counts as 0. If from_chars fails, it leaves d
    // unchanged, so the result is 0.
    if (!raw || raw->empty() || !((*raw)[0] == '-' || ((*raw)[0] >= '0' && (*raw)[0] <= '9')))
        return 0;
    double d = 0;
    std::from_chars(raw->data(), raw->data() + raw->size(), d);
    return d;
}

// Returns false only when a count needs the full reader. When totalTokens is missing, it is
// derived: input 120 and output 30 give 150. When "cost" is not an object, u.cost keeps whatever
// it held on entry.
bool readUsage(std::string_view object, Usage& u) {
    static constexpr std::array<std::string_view, 7> kKeys = {
        "input", "output", "cacheRead", "cacheWrite", "reasoning", "totalTokens", "cost"};
    std::array<std::optional<std::string_view>, 7> v;
    scanJsonMembers(object, kKeys, v);
    if (!readCount(v[0], u.input) || !readCount(v[1], u.output) || !readCount(v[2], u.cacheRead) ||
        !readCount(v[3], u.cacheWrite) || !readCount(v[4], u.reasoning))
        return false;
    if (v[5]) {
        if (!readCount(v[5], u.totalTokens))
            return false;
    } else {
        u.totalTokens = u.input + u.output;
    }
    if (isJsonObjectText(v[6])) {
        static constexpr std::array<std::string_view, 5> kCostKeys = {"total", "input", "output",
                                                                      "cacheRead", "cacheWrite"};
        std::array<std::optional<std::string_view>, 5> c;
        scanJsonMembers(*v[6], kCostKeys, c);
        u.cost.total = readAmount(c[0]);
        u.cost.input = readAmount(c[1]);
        u.cost.output = readAmount(c[2]);
        u.cost.cacheRead = readAmount(c[3]);
        u.cost.cacheWrite = readAmount(c[4]);
    }
    return true;
}

// Only the first byte and the length are tested. The line was already checked as valid JSON, so a
// value starting with '"' is a whole string.
bool isStringValue(std::optional<std::string_view> raw) {
    return raw && raw->size() >= 2 && raw->front() == '"';
}

// True when the raw value is the JSON string `word` once its escapes are decoded.
bool rawStringIs(std::optional<std::string_view> raw, std::string_view word) {
    if (!isStringValue(raw))
        return false;
    const std::string_view body = raw->substr(1, raw->size() - 2);
    if (body.find('\\') == std::string_view::npos)
        return body == word;
    return jsonStringValue(raw) == word;
}

// The value keeps its quotes and escapes; decoding is left to whoever shows or stores the block.
RawContentBlock stringBlock(ContentBlockKind kind, std::string_view value) {
    RawContentBlock block;
    block.kind = kind;
    block.value = value;
    return block;
}

// The content of an assistant answer: text, thinking and tool calls.
void readAssistantParts(std::optional<std::string_view> content,
                        std::vector<RawContentBlock>& out) {
    if (isStringValue(content)) {
        out.push_back(stringBlock(ContentBlockKind::Text, *content));
        return;
    }
    if (!isJsonArrayText(content))
        return;
    forEachJsonElement(*content, [&](std::string_view element) {
        if (!isJsonObjectText(element))
            return true;
        static constexpr std::array<std::string_view, 9> kKeys = {"type",
                                                                  "text",
                                                                  "thinking",
                                                                  "id",
                                                                  "name",
                                                                  "arguments",
                                                                  "data",
                                                                  "thinkingSignature",
                                                                  "thoughtSignature"};
        std::array<std::optional<std::string_view>, 9> v;
        scanJsonMembers(element, kKeys, v);
        if (rawStringIs(v[0], "text")) {
            if (isStringValue(v[1])) {
                out.push_back(stringBlock(ContentBlockKind::Text, *v[1]));
                // Text blocks and tool calls take "thoughtSignature" (v[8]), while thinking blocks
                // take "thinkingSignature" (v[7]).
                out.back().signature = v[8];
            }
        } else if (rawStringIs(v[0], "thinking")) {
            if (isStringValue(v[2])) {
                out.push_back(stringBlock(ContentBlockKind::Thinking, *v[2]));
                out.back().signature = v[7];
            }
        } else if (rawStringIs(v[0], "redactedThinking")) {
            if (isStringValue(v[6]))
                out.push_back(stringBlock(ContentBlockKind::RedactedThinking, *v[6]));
        } else if (rawStringIs(v[0], "toolCall")) {
            RawContentBlock call;
            call.kind = ContentBlockKind::ToolCall;
            call.id = v[3];
            call.name = v[4];
            call.arguments = v[5];
            call.signature = v[8];
            out.push_back(call);
        }
        return true;
    });
}

using Member = MessageLineParts::Member;
// The Member names index parts.members, and each member's slice lands at its key's index here.
// This order must therefore follow Member's order.
constexpr std::array<std::string_view, MessageLineParts::MemberCount> kMemberKeys = {
    "role",  "timestamp",  "content",  "toolCallId", "toolName", "isError",         "durationMs",
    "usage", "stopReason", "provider", "model",      "api",      "reasoningDetails"};

// The text parts of a prompt; false for a shape left to the full reader.
bool readUserParts(std::optional<std::string_view> content, std::vector<RawContentBlock>& out) {
    if (isStringValue(content)) {
        out.push_back(stringBlock(ContentBlockKind::Text, *content));
        return true;
    }
    if (!isJsonArrayText(content))
        return true;
    bool deferred = false;
    forEachJsonElement(*content, [&](std::string_view element) {
        if (!isJsonObjectText(element))
            return true;
        static constexpr std::array<std::string_view, 2> kKeys = {"type", "text"};
        std::array<std::optional<std::string_view>, 2> v;
        scanJsonMembers(element, kKeys, v);
        if (rawStringIs(v[0], "toolCall")) {
            deferred = true; // its arguments are re-written by the full reader
            // Returning false stops the walk at the first toolCall, since the line is deferred
            // anyway.
            return false;
        }
        if (rawStringIs(v[0], "text") && isStringValue(v[1]))
            out.push_back(stringBlock(ContentBlockKind::Text, *v[1]));
        return true;
    });
    return !deferred;
}

// The line's "message" member (the last one when it repeats, as the parser keeps it) and, when it
// is an object, its members the quick reader looks at, in one pass over the line: finding the
// member steps over the whole message, and picking out its members stepped over it again, a
// second pass over every byte of a long session's tool output.
std::optional<std::string_view> scanMessageMember(std::string_view line,
                                                  std::span<std::optional<std::string_view>> v) {
    std::optional<std::string_view> message;
    for (auto& value : v)
        value.reset();
    size_t pos = skipJsonWhitespace(line, 0);
    if (pos >= line.size() || line[pos] != '{')
        return message;
    pos = skipJsonWhitespace(line, pos + 1);
    while (pos < line.size() && line[pos] == '"') {
        const size_t keyEnd = skipJsonValue(line, pos);
        const std::string_view rawKey = line.substr(pos, keyEnd - pos);
        const bool isMessage = rawKey == "\"message\"" ||
                               (rawKey.find('\\') != std::string_view::npos &&
                                jsonStringValue(rawKey) == "message");
        pos = skipJsonWhitespace(line, keyEnd);
        pos = skipJsonWhitespace(line, pos + 1); // the colon
        size_t valueEnd = 0;
        if (isMessage) {
            // scanJsonMembers steps over the object as it picks out its members.
            const size_t inner = pos < line.size() && line[pos] == '{'
                                     ? scanJsonMembers(line.substr(pos), kMemberKeys, v)
                                     : 0;
            // scanJsonMembers gives 0 when it did not step over an object. In that case the
            // members are cleared, and the value is stepped over the ordinary way.
            if (inner == 0)
                for (auto& value : v)
                    value.reset();
            valueEnd = inner != 0 ? pos + inner : skipJsonValue(line, pos);
            message = line.substr(pos, valueEnd - pos);
        } else {
            valueEnd = skipJsonValue(line, pos);
        }
        pos = skipJsonWhitespace(line, valueEnd);
        // A missing comma means the closing brace of the top-level object has been reached.
        if (pos >= line.size() || line[pos] != ',')
            break;
        pos = skipJsonWhitespace(line, pos + 1);
    }
    return message;
}

} // namespace

// The callback gets raw JSON strings with their quotes; callers decode them. For an array content,
// each text element is passed in order. The full-message path appends these texts one after
// another, so "a" and "b" become "ab".
void forEachToolResultText(std::string_view content,
                           const std::function<void(std::string_view)>& fn) {
    if (isStringValue(content)) {
        fn(content);
        return;
    }
    if (!isJsonArrayText(content))
        return;
    forEachJsonElement(content, [&](std::string_view element) {
        if (!isJsonObjectText(element))
            return true;
        static constexpr std::array<std::string_view, 2> kKeys = {"type", "text"};
        std::array<std::optional<std::string_view>, 2> v;
        scanJsonMembers(element, kKeys, v);
        if (rawStringIs(v[0], "text") && isStringValue(v[1]))
            fn(*v[1]);
        return true;
    });
}

// Passing checkedObject as true means the caller has already verified that the line is a JSON
// object within kMaxMessageLineNesting. The returned blocks point into `line`.
MessageLineReading readMessageLineParts(std::string_view line, bool checkedObject,
                                        MessageLineParts& parts) {
    parts.blocks.clear();
    parts.members = {};
    if (!checkedObject && (!isValidJson(line, kMaxMessageLineNesting) ||
                           !isJsonObjectText(line.substr(skipJsonWhitespace(line, 0)))))
        return MessageLineReading::NoMessage;
    auto& v = parts.members;
    // A line with no "message" member, or one that is not an object, is not a message to this
    // reader.
    if (!isJsonObjectText(scanMessageMember(line, v)))
        return MessageLineReading::NoMessage;
    // Any other role, or a role that is not a string, goes to the full reader.
    if (rawStringIs(v[Member::Role], "assistant"))
        parts.role = MessageRole::Assistant;
    else if (rawStringIs(v[Member::Role], "user"))
        parts.role = MessageRole::User;
    else if (rawStringIs(v[Member::Role], "toolResult"))
        parts.role = MessageRole::ToolResult;
    else
        return MessageLineReading::Deferred;

    int64_t number = 0;
    // A timestamp such as 1.7e12 would need the full reader's float rules.
    if (readPlainInteger(v[Member::Timestamp], number) == IntForm::Other)
        return MessageLineReading::Deferred;
    switch (parts.role) {
    case MessageRole::Assistant:
        readAssistantParts(v[Member::Content], parts.blocks);
        // Usage is read here only to check that it would not defer. The values are read again in
        // messageOfParts.
        if (isJsonObjectText(v[Member::UsageMember])) {
            Usage usage;
            if (!readUsage(*v[Member::UsageMember], usage))
                return MessageLineReading::Deferred;
        }
        break;
    case MessageRole::User:
        if (!readUserParts(v[Member::Content], parts.blocks))
            return MessageLineReading::Deferred;
        break;
    // Only ToolResult gets here, because every other role has already returned.
    default: {
        if (readPlainInteger(v[Member::DurationMs], number) == IntForm::Other)
            return MessageLineReading::Deferred;
        RawContentBlock result;
        result.kind = ContentBlockKind::ToolResult;
        // A missing content gives an empty slice, which adds no text.
        result.value = v[Member::Content].value_or(std::string_view());
        result.name = v[Member::ToolName];
        parts.blocks.push_back(result);
        break;
    }
    }
    return MessageLineReading::Message;
}

namespace {

// A block's signature as the full reader takes it.
std::optional<std::string> storedSignature(const RawContentBlock& part, bool thinking) {
    const std::optional<std::string> stored = jsonStringValue(part.signature);
    const std::string* text = stored ? &*stored : nullptr;
    return thinking ? storedThinkingSignature(text) : storedThoughtSignature(text);
}

// The message of parts read whole.
Message messageOfParts(const MessageLineParts& parts) {
    const auto& v = parts.members;
    Message message;
    message.role = parts.role;
    int64_t number = 0;
    if (readPlainInteger(v[Member::Timestamp], number) == IntForm::Integer)
        message.timestamp = number > 0 ? number : 0;
    for (const RawContentBlock& part : parts.blocks) {
        switch (part.kind) {
        case ContentBlockKind::Text:
            message.content.push_back(
                TextBlock{*jsonStringValue(part.value), storedSignature(part, false)});
            break;
        case ContentBlockKind::Thinking:
            message.content.push_back(
                ThinkingBlock{*jsonStringValue(part.value), storedSignature(part, true)});
            break;
        case ContentBlockKind::RedactedThinking:
            message.content.push_back(RedactedThinkingBlock{*jsonStringValue(part.value)});
            break;
        case ContentBlockKind::ToolCall: {
            ToolCall call;
            call.id = jsonStringValue(part.id).value_or("");
            call.name = jsonStringValue(part.name).value_or("");
            call.thoughtSignature = storedSignature(part, false);
            // The line is within kMaxMessageLineNesting, so its arguments are too: kept whole,
            // as the full reader keeps them.
            if (part.arguments)
                writeJsonTextCompact(call.arguments, *part.arguments, kMaxMessageLineNesting);
            message.content.push_back(std::move(call));
            break;
        }
        case ContentBlockKind::ToolResult: {
            ToolResultBlock block;
            block.toolCallId = jsonStringValue(v[Member::ToolCallId]).value_or("");
            block.toolName = jsonStringValue(part.name);
            // Only the literal true sets isError; any other value, such as "true" written as a
            // string, leaves it false.
            block.isError = v[Member::IsError] == std::optional<std::string_view>("true");
            if (readPlainInteger(v[Member::DurationMs], number) == IntForm::Integer &&
                number >= 0)
                block.durationMs = static_cast<uint64_t>(number);
            forEachToolResultText(part.value, [&](std::string_view text) {
                appendJsonStringValue(block.text, text);
            });
            message.content.push_back(std::move(block));
            break;
        }
        case ContentBlockKind::Image:
            break; // never read from a line
        }
    }
    if (parts.role == MessageRole::Assistant) {
        if (isJsonObjectText(v[Member::UsageMember])) {
            Usage usage;
            // The return value is ignored here, because readMessageLineParts already confirmed
            // that this usage reads without deferring.
            readUsage(*v[Member::UsageMember], usage);
            message.usage = usage;
        }
        message.stopReason = jsonStringValue(v[Member::StopReason]);
        message.provider = jsonStringValue(v[Member::Provider]);
        message.model = jsonStringValue(v[Member::ModelMember]);
        message.api = jsonStringValue(v[Member::Api]);
        // The line is within kMaxMessageLineNesting, so the array is too.
        if (isJsonArrayText(v[Member::ReasoningDetails])) {
            message.reasoningDetails.emplace();
            writeJsonTextCompact(*message.reasoningDetails, *v[Member::ReasoningDetails],
                                 kMaxMessageLineNesting);
        }
    }
    return message;
}

} // namespace

// The outer nullopt means the line needs the full reader. An empty inner optional means the line
// holds no message.
std::optional<std::optional<Message>> readMessageLineQuick(std::string_view line,
                                                           bool checkedObject) {
    MessageLineParts parts;
    switch (readMessageLineParts(line, checkedObject, parts)) {
    case MessageLineReading::Message:
        return std::optional<Message>(messageOfParts(parts));
    case MessageLineReading::NoMessage:
        return std::optional<Message>();
    case MessageLineReading::Deferred:
        break;
    }
    return std::nullopt;
}

// Redacted thinking is never shown. Text and thinking are hidden only when the raw value is
// exactly an empty string and a signature is stored. Tool calls and results are always shown.
bool hasNothingToShow(const RawContentBlock& part) {
    switch (part.kind) {
    case ContentBlockKind::RedactedThinking:
        return true;
    case ContentBlockKind::Text:
    case ContentBlockKind::Thinking:
        return part.value == R"("")" &&
               storedSignature(part, part.kind == ContentBlockKind::Thinking).has_value();
    default:
        return false;
    }
}

// A deferred line is parsed again in full, so a deferral costs a second pass over the line.
std::optional<Message> readMessageLine(std::string_view line, bool checkedObject) {
    if (auto quick = readMessageLineQuick(line, checkedObject))
        return std::move(*quick);
    return parseMessageJson(line);
}

} // namespace vesk
