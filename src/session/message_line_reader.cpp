#include "session/message_line_reader.h"

#include <array>
#include <charconv>

#include "agent/message_json.h"
#include "base/json/json_scan.h"

namespace vesk {
namespace {

enum class IntForm { Absent, NotNumber, Integer, Other };

// A plain integer literal (no fraction or exponent, at most 18 digits) read exactly; every other
// number is left to the full reader, whose rules for floats and huge values apply.
IntForm readPlainInteger(std::optional<std::string_view> raw, int64_t& value) {
    if (!raw)
        return IntForm::Absent;
    std::string_view v = *raw;
    if (v.empty() || !(v[0] == '-' || (v[0] >= '0' && v[0] <= '9')))
        return IntForm::NotNumber;
    if (v.find_first_of(".eE") != std::string_view::npos || v.size() > 19)
        return IntForm::Other;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size())
        return IntForm::Other;
    return IntForm::Integer;
}

std::optional<std::string> textOfElement(std::string_view element, bool& isText) {
    static constexpr std::array<std::string_view, 2> kKeys = {"type", "text"};
    std::array<std::optional<std::string_view>, 2> v;
    scanJsonMembers(element, kKeys, v);
    isText = jsonStringValue(v[0]) == "text";
    return isText ? jsonStringValue(v[1]) : std::nullopt;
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
    if (!raw || raw->empty() || !((*raw)[0] == '-' || ((*raw)[0] >= '0' && (*raw)[0] <= '9')))
        return 0;
    double d = 0;
    std::from_chars(raw->data(), raw->data() + raw->size(), d);
    return d;
}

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

// The content blocks of an assistant answer: text, thinking and tool calls.
void readAssistantContent(std::optional<std::string_view> content, std::vector<ContentBlock>& out) {
    if (auto text = jsonStringValue(content)) {
        out.push_back(TextBlock{std::move(*text)});
        return;
    }
    if (!isJsonArrayText(content))
        return;
    forEachJsonElement(*content, [&](std::string_view element) {
        if (!isJsonObjectText(element))
            return true;
        static constexpr std::array<std::string_view, 6> kKeys = {"type", "text", "thinking",
                                                                  "id",   "name", "arguments"};
        std::array<std::optional<std::string_view>, 6> v;
        scanJsonMembers(element, kKeys, v);
        auto type = jsonStringValue(v[0]);
        if (type == "text") {
            if (auto text = jsonStringValue(v[1]))
                out.push_back(TextBlock{std::move(*text)});
        } else if (type == "thinking") {
            if (auto thinking = jsonStringValue(v[2]))
                out.push_back(ThinkingBlock{std::move(*thinking)});
        } else if (type == "toolCall") {
            ToolCall call;
            call.id = jsonStringValue(v[3]).value_or("");
            call.name = jsonStringValue(v[4]).value_or("");
            // The line is within kMaxMessageLineNesting, so its arguments are too: kept whole,
            // as the full reader keeps them.
            if (v[5])
                writeJsonTextCompact(call.arguments, *v[5], kMaxMessageLineNesting);
            out.push_back(std::move(call));
        }
        return true;
    });
}

// The members of a message object the quick reader looks at, in this order.
enum Member { Role, Timestamp, Content, ToolCallId, ToolName, IsError, DurationMs, UsageMember,
              StopReason, Provider, ModelMember, MemberCount };
constexpr std::array<std::string_view, MemberCount> kMemberKeys = {
    "role",       "timestamp", "content",    "toolCallId", "toolName", "isError",
    "durationMs", "usage",     "stopReason", "provider",   "model"};
using Members = std::array<std::optional<std::string_view>, MemberCount>;

// Each reader below fills the message of its role, or gives false for a shape it leaves to the
// full reader.

bool readAssistantMessage(const Members& v, Message& message) {
    message.role = MessageRole::Assistant;
    readAssistantContent(v[Content], message.content);
    if (isJsonObjectText(v[UsageMember])) {
        Usage usage;
        if (!readUsage(*v[UsageMember], usage))
            return false;
        message.usage = usage;
    }
    message.stopReason = jsonStringValue(v[StopReason]);
    message.provider = jsonStringValue(v[Provider]);
    message.model = jsonStringValue(v[ModelMember]);
    return true;
}

bool readUserMessage(const Members& v, Message& message) {
    message.role = MessageRole::User;
    if (auto text = jsonStringValue(v[Content])) {
        message.content.push_back(TextBlock{std::move(*text)});
        return true;
    }
    if (!isJsonArrayText(v[Content]))
        return true;
    bool deferred = false;
    forEachJsonElement(*v[Content], [&](std::string_view element) {
        if (!isJsonObjectText(element))
            return true;
        auto type = jsonStringValue(findJsonMember(element, "type"));
        if (type == "toolCall") {
            deferred = true; // its arguments are re-written by the full reader
            return false;
        }
        bool isText = false;
        if (auto text = textOfElement(element, isText))
            message.content.push_back(TextBlock{std::move(*text)});
        return true;
    });
    return !deferred;
}

bool readToolResultMessage(const Members& v, Message& message) {
    message.role = MessageRole::ToolResult;
    ToolResultBlock block;
    block.toolCallId = jsonStringValue(v[ToolCallId]).value_or("");
    block.toolName = jsonStringValue(v[ToolName]);
    block.isError = v[IsError] == std::optional<std::string_view>("true");
    int64_t duration = 0;
    switch (readPlainInteger(v[DurationMs], duration)) {
    case IntForm::Integer:
        if (duration >= 0)
            block.durationMs = static_cast<uint64_t>(duration);
        break;
    case IntForm::Other:
        return false;
    default:
        break;
    }
    if (auto text = jsonStringValue(v[Content])) {
        block.text = std::move(*text);
    } else if (isJsonArrayText(v[Content])) {
        forEachJsonElement(*v[Content], [&](std::string_view element) {
            if (!isJsonObjectText(element))
                return true;
            bool isText = false;
            if (auto text = textOfElement(element, isText))
                block.text += *text;
            return true;
        });
    }
    message.content.push_back(std::move(block));
    return true;
}

} // namespace

std::optional<std::optional<Message>> readMessageLineQuick(std::string_view line,
                                                           bool checkedObject) {
    const std::optional<Message> none;
    if (!checkedObject && (!isValidJson(line, kMaxMessageLineNesting) ||
                           !isJsonObjectText(line.substr(skipJsonWhitespace(line, 0)))))
        return none;
    auto object = findJsonMember(line, "message");
    if (!isJsonObjectText(object))
        return none;
    Members v;
    scanJsonMembers(*object, kMemberKeys, v);
    auto role = jsonStringValue(v[Role]);
    if (role != "user" && role != "toolResult" && role != "assistant")
        return std::nullopt;

    Message message;
    int64_t stamp = 0;
    switch (readPlainInteger(v[Timestamp], stamp)) {
    case IntForm::Integer:
        message.timestamp = stamp > 0 ? stamp : 0;
        break;
    case IntForm::Other:
        return std::nullopt;
    default:
        break;
    }
    bool read = *role == "assistant" ? readAssistantMessage(v, message)
                : *role == "user"    ? readUserMessage(v, message)
                                     : readToolResultMessage(v, message);
    if (!read)
        return std::nullopt;
    return message;
}

std::optional<Message> readMessageLine(std::string_view line, bool checkedObject) {
    if (auto quick = readMessageLineQuick(line, checkedObject))
        return std::move(*quick);
    return parseMessageJson(line);
}

} // namespace vesk
