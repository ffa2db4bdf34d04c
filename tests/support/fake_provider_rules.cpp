/*
 * Checks a request body, as the fake server received it, against rules the real services enforce,
 * and builds the refusal each service would send. checkServiceRules picks the dialect from the
 * request target and parses the body once. It then runs the rows of kRules in table order, keeping
 * those of that dialect whose scope matches the target's host or the model, and the first refusal
 * wins. checkServiceKey does the same dispatch for the API key header. The fake signature helpers
 * at the end make the reasoning tokens the stream builders hand out, and the rules later recompute
 * them to verify what comes back.
 */
#include "support/fake_provider_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace vesk::test {

namespace {

using Json = nlohmann::json;

// Hashes every byte into 64 bits and prints them as exactly 16 lowercase hex digits; buf holds
// those 16 plus the terminator. The same text always gives the same digits, so the signature
// checks below recompute and compare rather than remember what was handed out.
std::string hash64(std::string_view text) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// The view points into the JSON's own string, so it is valid only while the block lives; callers
// compare it at once. A non-object, a missing "type" or a non-string one all give an empty view.
std::string_view typeOf(const Json& block) {
    if (!block.is_object())
        return "";
    auto it = block.find("type");
    return it != block.end() && it->is_string()
               ? std::string_view(it->get_ref<const std::string&>())
               : std::string_view();
}

// Null when the key is absent or the value is not an object, so lookups chain through text() and
// typeOf() without a check at each level. A member whose value is JSON null still gives a non-null
// pointer.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing member, null, a number or an object all read as the empty string, so role and id
// comparisons simply fail instead of throwing.
std::string text(const Json* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// ---- messages dialect ----

// The index of the last assistant message, or -1.
int lastAssistantIndex(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return -1;
    // Walks from the end: for messages user, assistant, user, assistant it returns 3, and a list
    // with no assistant gives -1.
    for (int i = static_cast<int>(messages->size()) - 1; i >= 0; --i)
        if (text(member((*messages)[i], "role")) == "assistant")
            return i;
    return -1;
}

// With thinking on, the assistant message that holds the last tool calls must begin with the
// reasoning that led to them, as the service streamed it.
std::optional<Refusal> messagesToolLoopStartsWithThinking(const Json& body) {
    const Json* thinking = member(body, "thinking");
    // Only a thinking member of type "enabled" arms the rule; no thinking member, or any other
    // type, passes.
    if (!thinking || text(member(*thinking, "type")) != "enabled")
        return std::nullopt;
    const int i = lastAssistantIndex(body);
    if (i < 0)
        return std::nullopt;
    const Json& content = body["messages"][i]["content"];
    // A string content holds no tool_use block, so it passes.
    if (!content.is_array())
        return std::nullopt; // a plain string holds no tool call
    // Only a message that makes a tool call has to open with reasoning; a final assistant message
    // of text alone passes.
    bool toolUse = false;
    for (const Json& block : content)
        toolUse = toolUse || typeOf(block) == "tool_use";
    if (!toolUse)
        return std::nullopt;
    // content[0] exists here, because the loop above found a tool_use block, so the array is not
    // empty.
    const std::string_view first = typeOf(content[0]);
    if (first == "thinking" || first == "redacted_thinking")
        return std::nullopt;
    // The path names the first block of that message, e.g. i = 3 gives
    // "messages.3.content.0.type", and the found type is quoted back.
    return Refusal{
        400, messagesInvalidRequestBody(
                 "messages." + std::to_string(i) +
                 ".content.0.type: Expected `thinking` or `redacted_thinking`, but found `" +
                 std::string(first) +
                 "`. When `thinking` is enabled, a final `assistant` message must start with a "
                 "thinking block (preceeding the lastmost set of `tool_use` and `tool_result` "
                 "blocks). We recommend you include thinking blocks from previous turns. To avoid "
                 "this requirement, disable `thinking`. Please consult our documentation at "
                 "https://docs.claude.com/en/docs/build-with-claude/extended-thinking")};
}

// The reasoning sent back in the final assistant message must be exactly what the service signed.
std::optional<Refusal> messagesThinkingBlocksAreUnchanged(const Json& body) {
    // Only the last assistant message is checked; thinking blocks of earlier assistant messages
    // are never compared.
    const int i = lastAssistantIndex(body);
    if (i < 0)
        return std::nullopt;
    const Json& content = body["messages"][i]["content"];
    if (!content.is_array())
        return std::nullopt;
    // Each thinking block must carry the signature fakeThinkingSignature computes from its own
    // thinking text, so changing either the text or the signature after streaming refuses;
    // redacted blocks must decode to a payload whose trailing hash matches. Other block types
    // pass.
    for (size_t j = 0; j < content.size(); ++j) {
        const Json& block = content[j];
        // E.g. message 2, block 1 gives "messages.2.content.1", the prefix of every fault reported
        // for that block.
        const std::string where = "messages." + std::to_string(i) + ".content." + std::to_string(j);
        if (typeOf(block) == "thinking") {
            const Json* signature = member(block, "signature");
            // A missing or non-string signature is reported as a missing field before any
            // comparison is made.
            if (!signature || !signature->is_string())
                return Refusal{400, messagesInvalidRequestBody(where + ".thinking.signature: Field "
                                                                       "required")};
            if (signature->get<std::string>() !=
                fakeThinkingSignature(text(member(block, "thinking"))))
                return Refusal{400, messagesInvalidRequestBody(
                                        where + ": Invalid `signature` in `thinking` block")};
        } else if (typeOf(block) == "redacted_thinking") {
            if (!isFakeRedactedThinkingData(text(member(block, "data"))))
                return Refusal{400, messagesInvalidRequestBody(
                                        where + ": Invalid `data` in `redacted_thinking` block")};
        }
    }
    return std::nullopt;
}

// Every message holds content, but for a final assistant message (the start of the answer).
std::optional<Refusal> messagesHaveContent(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    for (size_t i = 0; i < messages->size(); ++i) {
        const Json* content = member((*messages)[i], "content");
        // Empty means an empty array or an empty string; a missing or null content is not counted
        // as empty by this rule.
        const bool empty =
            content && ((content->is_array() && content->empty()) ||
                        (content->is_string() && content->get_ref<const std::string&>().empty()));
        // Only the very last message, when it is from the assistant, may be empty; an empty
        // assistant message anywhere earlier still refuses, at its own index.
        const bool finalAnswer =
            i + 1 == messages->size() && text(member((*messages)[i], "role")) == "assistant";
        if (empty && !finalAnswer)
            return Refusal{400, messagesInvalidRequestBody(
                                    "messages." + std::to_string(i) +
                                    ": all messages must have non-empty content except for the "
                                    "optional final assistant message")};
    }
    return std::nullopt;
}

// ---- a tool call and its answer ----

std::string joinIds(const std::vector<std::string>& ids) {
    // No separator before the first id or after the last: {"a", "b"} gives "a, b", and an empty
    // list gives "".
    std::string joined;
    for (const auto& id : ids)
        joined += (joined.empty() ? "" : ", ") + id;
    return joined;
}

// The ids of `calls` that `answered` leaves out, in call order.
std::vector<std::string> unanswered(const std::vector<std::string>& calls,
                                    const std::vector<std::string>& answered) {
    // A linear search per call. A call id that appears twice and is unanswered is reported twice;
    // answers naming unknown ids are ignored here.
    std::vector<std::string> missing;
    for (const auto& id : calls)
        if (std::find(answered.begin(), answered.end(), id) == answered.end())
            missing.push_back(id);
    return missing;
}

// Every tool call of an assistant message is answered by the tool messages right after it.
std::optional<Refusal> chatToolCallsAreAnswered(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    // i + 1 < size leaves the last message out, so an assistant message at the very end is never
    // checked here.
    for (size_t i = 0; i + 1 < messages->size(); ++i) {
        const Json* calls = member((*messages)[i], "tool_calls");
        if (text(member((*messages)[i], "role")) != "assistant" || !calls || !calls->is_array())
            continue;
        std::vector<std::string> ids, answered;
        for (const Json& call : *calls)
            ids.push_back(text(member(call, "id")));
        // Only the unbroken run of tool messages right after the assistant message counts; any
        // other role ends the run, and answers after it are not collected.
        for (size_t j = i + 1;
             j < messages->size() && text(member((*messages)[j], "role")) == "tool"; ++j)
            answered.push_back(text(member((*messages)[j], "tool_call_id")));
        auto missing = unanswered(ids, answered);
        if (missing.empty())
            continue;
        // The param points at the message right after the calls, e.g. calls at index 2 give
        // "messages.[3].role"; every missing id is listed.
        return Refusal{
            400, chatInvalidRequestBody(
                     "An assistant message with 'tool_calls' must be followed by tool messages "
                     "responding to each 'tool_call_id'. The following tool_call_ids did not have "
                     "response messages: " +
                         joinIds(missing),
                     "messages.[" + std::to_string(i + 1) + "].role")};
    }
    return std::nullopt;
}

// A tool message answers a call of the assistant message that the run of tool messages it stands
// in follows directly: nothing else may come between.
std::optional<Refusal> chatToolMessagesFollowTheirCalls(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    for (size_t j = 0; j < messages->size(); ++j) {
        if (text(member((*messages)[j], "role")) != "tool")
            continue;
        // k walks back over the run of tool messages that j sits in, so k - 1 is the message just
        // before the run: for assistant, tool, tool and j = 2, k ends at 1.
        size_t k = j;
        while (k > 0 && text(member((*messages)[k - 1], "role")) == "tool")
            --k;
        const Json* calls = k > 0 ? member((*messages)[k - 1], "tool_calls") : nullptr;
        const std::string where = "messages.[" + std::to_string(j) + "]";
        // A run at the very start, a run after a message that is not from the assistant, or an
        // assistant message without a non-empty calls array all refuse with the role error, placed
        // at j.
        if (k == 0 || text(member((*messages)[k - 1], "role")) != "assistant" || !calls ||
            !calls->is_array() || calls->empty())
            return Refusal{400, chatInvalidRequestBody(
                                    "Invalid parameter: messages with role 'tool' must be a "
                                    "response to a preceeding message with 'tool_calls'.",
                                    where + ".role")};
        const std::string id = text(member((*messages)[j], "tool_call_id"));
        // The id must equal the id of one call of that assistant message; a missing tool_call_id
        // reads as empty and matches only a call whose id is also missing or empty.
        bool found = false;
        for (const Json& call : *calls)
            found = found || text(member(call, "id")) == id;
        if (!found)
            return Refusal{400,
                           chatInvalidRequestBody("Invalid parameter: 'tool_call_id' of '" + id +
                                                      "' not found in 'tool_calls' of "
                                                      "previous message.",
                                                  where + ".tool_call_id")};
    }
    return std::nullopt;
}

// Tool-use ids, and the ids tool results name, are checked against the service's pattern before
// anything else is looked at.
std::optional<Refusal> messagesToolUseIdsMatchThePattern(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    // Mirrors the pattern quoted in the message: at least one ASCII letter, digit, underscore or
    // hyphen, nothing else.
    auto wellFormed = [](const std::string& id) {
        return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    };
    for (size_t i = 0; i < messages->size(); ++i) {
        const Json* content = member((*messages)[i], "content");
        if (!content || !content->is_array())
            continue;
        for (size_t j = 0; j < content->size(); ++j) {
            const std::string_view type = typeOf((*content)[j]);
            // tool_use blocks are checked on "id", tool_result blocks on "tool_use_id"; any other
            // block gets no key and passes.
            const char* key = type == "tool_use"      ? "id"
                              : type == "tool_result" ? "tool_use_id"
                                                      : nullptr;
            if (!key || wellFormed(text(member((*content)[j], key))))
                continue;
            // E.g. message 1, block 0 of type tool_use gives "messages.1.content.0.tool_use.id"
            // and the pattern it failed.
            return Refusal{400, messagesInvalidRequestBody(
                                    "messages." + std::to_string(i) + ".content." +
                                    std::to_string(j) + "." + std::string(type) + "." + key +
                                    ": String should match pattern '^[a-zA-Z0-9_-]+$'")};
        }
    }
    return std::nullopt;
}

// The assistant message's tool_use blocks are answered by tool_result blocks in the message right
// after it. The service joins consecutive messages of one role into one turn first, as the
// request writer relies on (each result its own user message).
std::optional<Refusal> messagesToolUsesAreAnswered(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    auto blocksOf = [](const Json& message) -> const Json* {
        const Json* content = member(message, "content");
        return content && content->is_array() ? content : nullptr;
    };
    for (size_t i = 0; i + 1 < messages->size(); ++i) {
        // An assistant message followed directly by another assistant message is skipped; in such
        // a run only the last one's tool_use blocks are checked.
        if (text(member((*messages)[i], "role")) != "assistant" ||
            text(member((*messages)[i + 1], "role")) == "assistant")
            continue;
        std::vector<std::string> ids, answered;
        if (const Json* blocks = blocksOf((*messages)[i]))
            for (const Json& block : *blocks)
                if (typeOf(block) == "tool_use")
                    ids.push_back(text(member(block, "id")));
        // Collects tool_result ids from every user message in a row, so results split one per user
        // message still answer the calls as one next turn.
        for (size_t j = i + 1; j < messages->size() && text(member((*messages)[j], "role")) == "user";
             ++j)
            if (const Json* blocks = blocksOf((*messages)[j]))
                for (const Json& block : *blocks)
                    if (typeOf(block) == "tool_result")
                        answered.push_back(text(member(block, "tool_use_id")));
        auto missing = unanswered(ids, answered);
        if (missing.empty())
            continue;
        return Refusal{
            400, messagesInvalidRequestBody(
                     "messages." + std::to_string(i) +
                     ": `tool_use` ids were found without `tool_result` blocks immediately after: " +
                     joinIds(missing) +
                     ". Each `tool_use` block must have a corresponding `tool_result` block in the "
                     "next message.")};
    }
    return std::nullopt;
}

// Every function_call item of the input has its function_call_output somewhere in it.
std::optional<Refusal> responsesFunctionCallsAreAnswered(const Json& body) {
    // Calls and outputs are paired anywhere in the input, in any order; only a call with no output
    // at all refuses.
    const Json* input = member(body, "input");
    if (!input || !input->is_array())
        return std::nullopt;
    std::vector<std::string> ids, answered;
    for (const Json& item : *input) {
        if (typeOf(item) == "function_call")
            ids.push_back(text(member(item, "call_id")));
        else if (typeOf(item) == "function_call_output")
            answered.push_back(text(member(item, "call_id")));
    }
    auto missing = unanswered(ids, answered);
    if (missing.empty())
        return std::nullopt;
    // Only the first missing id is named: calls a, b, c with only b answered report a.
    return Refusal{400, chatInvalidRequestBody("No tool output found for function call " +
                                                   missing.front() + ".",
                                               "input")};
}

// A call id is at least one character long, on calls and outputs alike; the service checks that
// before it pairs anything.
std::optional<Refusal> responsesCallIdsAreNotEmpty(const Json& body) {
    const Json* input = member(body, "input");
    if (!input || !input->is_array())
        return std::nullopt;
    for (size_t i = 0; i < input->size(); ++i) {
        const std::string_view type = typeOf((*input)[i]);
        if (type != "function_call" && type != "function_call_output")
            continue;
        const Json* id = member((*input)[i], "call_id");
        // A missing or non-string call_id passes this rule; only a string of length 0 refuses.
        if (!id || !id->is_string() || !id->get<std::string>().empty())
            continue;
        // E.g. item 4 gives "input[4].call_id", used both in the message and as the param, with
        // code "empty_string".
        const std::string where = "input[" + std::to_string(i) + "].call_id";
        return Refusal{400, chatInvalidRequestBody("Invalid '" + where +
                                                       "': empty string. Expected a string with "
                                                       "minimum length 1, but got an empty string "
                                                       "instead.",
                                                   where, "empty_string")};
    }
    return std::nullopt;
}

// Every function_call_output answers a function_call of the input.
std::optional<Refusal> responsesOutputsAnswerACall(const Json& body) {
    const Json* input = member(body, "input");
    if (!input || !input->is_array())
        return std::nullopt;
    // All call ids are gathered before any output is checked, so an output that comes before its
    // call in the input still passes.
    std::vector<std::string> calls;
    for (const Json& item : *input)
        if (typeOf(item) == "function_call")
            calls.push_back(text(member(item, "call_id")));
    for (const Json& item : *input) {
        if (typeOf(item) != "function_call_output")
            continue;
        const std::string id = text(member(item, "call_id"));
        if (std::find(calls.begin(), calls.end(), id) == calls.end())
            return Refusal{400, chatInvalidRequestBody(
                                    "No tool call found for function call output with call_id " +
                                        id + ".",
                                    "input")};
    }
    return std::nullopt;
}

// ---- the chat dialect's thinking services ----

// DeepSeek's and Moonshot's own ids carry no organisation, as the same weights on other hosts do
// ("deepseek-ai/...", "moonshotai/..."), so the id tells which service a request is meant for.
bool isServiceModel(const Json& body, std::string_view prefix) {
    // "deepseek-chat" matches the prefix "deepseek-"; "deepseek-ai/x" also starts with it but
    // holds a slash, so it is rejected.
    const std::string model = text(member(body, "model"));
    return model.starts_with(prefix) && model.find('/') == std::string::npos;
}

// Both services think unless the request switches it off.
bool thinkingNotDisabled(const Json& body) {
    // Only type "disabled" turns thinking off; no thinking member, or one of any other type,
    // counts as on.
    const Json* thinking = member(body, "thinking");
    return !thinking || text(member(*thinking, "type")) != "disabled";
}

// The index of the first assistant message with tool calls but no "reasoning_content", or -1.
int firstToolCallMessageWithoutReasoning(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!messages || !messages->is_array())
        return -1;
    for (size_t i = 0; i < messages->size(); ++i) {
        const Json& message = (*messages)[i];
        const Json* calls = member(message, "tool_calls");
        const Json* reasoning = member(message, "reasoning_content");
        // reasoning_content must be a string, and an empty string passes; a missing or null value
        // makes the message count.
        if (text(member(message, "role")) == "assistant" && calls && calls->is_array() &&
            !calls->empty() && !(reasoning && reasoning->is_string()))
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<Refusal> deepSeekToolCallsCarryTheirReasoning(const Json& body) {
    // All three must hold to refuse: a bare deepseek- model id, thinking not disabled, and some
    // assistant message with calls but no reasoning.
    if (!isServiceModel(body, "deepseek-") || !thinkingNotDisabled(body) ||
        firstToolCallMessageWithoutReasoning(body) < 0)
        return std::nullopt;
    // ordered_json keeps the members in the written order when dumped, as the service lays them
    // out.
    return Refusal{
        400,
        nlohmann::ordered_json{{"error",
                                {{"message", "The `reasoning_content` in the thinking mode must be "
                                             "passed back to the API."},
                                 {"type", "invalid_request_error"},
                                 {"param", nullptr},
                                 {"code", "invalid_request_error"}}}}
            .dump()};
}

// Moonshot's thinking models: the K2 models named without "thinking" answer without it.
std::optional<Refusal> moonshotToolCallsCarryTheirReasoning(const Json& body) {
    const std::string model = text(member(body, "model"));
    // An id starting "kimi-k2-" without "thinking" in it is skipped, so "kimi-k2-x" passes while
    // "kimi-k2-thinking-x" is checked; other kimi- ids are checked whenever thinking is not
    // disabled.
    if (!isServiceModel(body, "kimi-") ||
        (model.starts_with("kimi-k2-") && model.find("thinking") == std::string::npos) ||
        !thinkingNotDisabled(body))
        return std::nullopt;
    const int i = firstToolCallMessageWithoutReasoning(body);
    if (i < 0)
        return std::nullopt;
    // The index in the message is the position in messages of the first offending assistant
    // message.
    return Refusal{
        400,
        nlohmann::ordered_json{{"error",
                                {{"message", "thinking is enabled but reasoning_content is missing "
                                             "in assistant tool call message at index " +
                                                 std::to_string(i)},
                                 {"type", "invalid_request_error"}}}}
            .dump()};
}

// OpenRouter's Gemini models: within the current turn (after the user's last message), every
// assistant message with tool calls brings back the encrypted reasoning its calls were streamed
// with, which OpenRouter turns back into Gemini's thought signatures. Earlier turns are not
// checked, as Gemini itself checks none.
std::optional<Refusal> openRouterGeminiKeepsItsReasoningDetails(const Json& body) {
    const Json* messages = member(body, "messages");
    if (!text(member(body, "model")).starts_with("google/gemini") || !messages ||
        !messages->is_array())
        return std::nullopt;
    // turnStart ends one past the last user message; with no user message it stays 0 and every
    // message is checked.
    size_t turnStart = 0;
    for (size_t i = 0; i < messages->size(); ++i)
        if (text(member((*messages)[i], "role")) == "user")
            turnStart = i + 1;
    for (size_t i = turnStart; i < messages->size(); ++i) {
        const Json& message = (*messages)[i];
        const Json* calls = member(message, "tool_calls");
        if (text(member(message, "role")) != "assistant" || !calls || !calls->is_array() ||
            calls->empty())
            continue;
        const Json* details = member(message, "reasoning_details");
        // Any entry of type "reasoning.encrypted" counts; its data is not compared with what was
        // streamed.
        const bool kept = details && details->is_array() &&
                          std::any_of(details->begin(), details->end(), [](const Json& entry) {
                              return typeOf(entry) == "reasoning.encrypted";
                          });
        if (!kept)
            return Refusal{
                400,
                nlohmann::ordered_json{{"error",
                                        {{"message", "Gemini models require OpenRouter reasoning "
                                                     "details to be preserved in each request"},
                                         {"code", 400}}}}
                    .dump()};
    }
    return std::nullopt;
}

// ---- generative dialect ----

bool isUserTurnStart(const Json& content) {
    // A user content starts a turn when any part is not a functionResponse; one made only of
    // function responses, or one without a parts array, continues the current turn.
    if (text(member(content, "role")) != "user")
        return false;
    const Json* parts = member(content, "parts");
    if (!parts || !parts->is_array())
        return false;
    for (const Json& part : *parts)
        if (!member(part, "functionResponse"))
            return true;
    return false;
}

// Within the current turn (everything after the user's last own words), the first function call
// of every model step must come back with the thought signature it was streamed with. Earlier
// turns are not checked.
std::optional<Refusal> generativeFunctionCallsKeepTheirSignatures(const Json& body) {
    const Json* contents = member(body, "contents");
    if (!contents || !contents->is_array())
        return std::nullopt;
    size_t turnStart = 0;
    for (size_t i = 0; i < contents->size(); ++i)
        if (isUserTurnStart((*contents)[i]))
            turnStart = i + 1;
    for (size_t i = turnStart; i < contents->size(); ++i) {
        const Json& content = (*contents)[i];
        if (text(member(content, "role")) != "model")
            continue;
        const Json* parts = member(content, "parts");
        if (!parts || !parts->is_array())
            continue;
        // Only the first functionCall part of each model content is examined: a signed one breaks
        // out of the parts loop and an unsigned one refuses, so later calls of the same step never
        // matter.
        for (const Json& part : *parts) {
            const Json* call = member(part, "functionCall");
            if (!call)
                continue;
            const Json* signature = member(part, "thoughtSignature");
            if (signature && signature->is_string() && !signature->get<std::string>().empty())
                break;
            // The position is i + 1, the content's one-based place in contents: a model content at
            // index 2 reports position 3.
            return Refusal{
                400, generativeInvalidArgumentBody(
                         "Function call is missing a thought_signature in functionCall parts. "
                         "This is required for tools to work correctly, and missing "
                         "thought_signature may lead to degraded model performance. Additional "
                         "data, function call `default_api:" +
                         text(member(*call, "name")) + "` , position " + std::to_string(i + 1) +
                         ". Please refer to https://ai.google.dev/gemini-api/docs/"
                         "thought-signatures for more details.")};
        }
    }
    return std::nullopt;
}

// The user content that answers a model turn's function calls holds one function response per
// call: not fewer (responses split over several contents), not more.
std::optional<Refusal> generativeResponsesMatchTheirCalls(const Json& body) {
    const Json* contents = member(body, "contents");
    if (!contents || !contents->is_array())
        return std::nullopt;
    // Counts the parts that hold the member at all, whatever its value; a content without a parts
    // array counts 0.
    auto count = [](const Json& content, const char* kind) {
        size_t n = 0;
        if (const Json* parts = member(content, "parts"); parts && parts->is_array())
            for (const Json& part : *parts)
                n += member(part, kind) ? 1 : 0;
        return n;
    };
    for (size_t i = 0; i + 1 < contents->size(); ++i) {
        if (text(member((*contents)[i], "role")) != "model")
            continue;
        const size_t calls = count((*contents)[i], "functionCall");
        const size_t responses = count((*contents)[i + 1], "functionResponse");
        // A model content with no calls, or a next content with no responses, is skipped; only a
        // non-zero mismatch refuses, e.g. two calls answered by one response part when the other
        // sits in a later content.
        if (calls == 0 || responses == 0 || calls == responses)
            continue;
        return Refusal{400, generativeInvalidArgumentBody(
                                "Please ensure that the number of function response parts is "
                                "equal to the number of function call parts of the function call "
                                "turn.")};
    }
    return std::nullopt;
}

// A function declaration's "parameters" is parsed as the service's Schema message, a subset of
// OpenAPI 3.0: a member it does not know, a type list, a value of the wrong kind or a type name
// it does not know refuses the request, with every fault the parse met; so does a string format
// other than "enum" or "date-time", once the parse succeeded. Proto JSON takes each member by its
// lowerCamel and its snake_case name, and null as a member left out.
enum class SchemaValue { Type, Text, Boolean, Texts, Properties, Schema, Schemas, Any };

// A linear lookup in a static table of the members the parse accepts; null means an unknown field.
// Both spellings are listed only where they differ, as "nullable" or "enum" read the same in both.
const SchemaValue* schemaMemberValue(std::string_view name) {
    static const std::pair<std::string_view, SchemaValue> kMembers[] = {
        {"type", SchemaValue::Type},
        {"format", SchemaValue::Text},
        {"title", SchemaValue::Text},
        {"description", SchemaValue::Text},
        {"pattern", SchemaValue::Text},
        {"nullable", SchemaValue::Boolean},
        {"enum", SchemaValue::Texts},
        {"required", SchemaValue::Texts},
        {"propertyOrdering", SchemaValue::Texts},
        {"property_ordering", SchemaValue::Texts},
        {"properties", SchemaValue::Properties},
        {"items", SchemaValue::Schema},
        {"anyOf", SchemaValue::Schemas},
        {"any_of", SchemaValue::Schemas},
        // Numbers: proto JSON takes them as numbers or as numeric strings.
        {"minimum", SchemaValue::Any},
        {"maximum", SchemaValue::Any},
        {"minItems", SchemaValue::Any},
        {"min_items", SchemaValue::Any},
        {"maxItems", SchemaValue::Any},
        {"max_items", SchemaValue::Any},
        {"minLength", SchemaValue::Any},
        {"min_length", SchemaValue::Any},
        {"maxLength", SchemaValue::Any},
        {"max_length", SchemaValue::Any},
        {"minProperties", SchemaValue::Any},
        {"min_properties", SchemaValue::Any},
        {"maxProperties", SchemaValue::Any},
        {"max_properties", SchemaValue::Any},
        {"default", SchemaValue::Any},
        {"example", SchemaValue::Any},
    };
    for (const auto& [known, value] : kMembers)
        if (known == name)
            return &value;
    return nullptr;
}

// Each char passes through unsigned char before toupper, as a negative char value would be
// undefined behaviour there.
std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Compared after upper-casing, so "string" and "String" both count as STRING; a non-string value
// such as 7 is never a type name.
bool isServiceTypeName(const Json& value) {
    if (!value.is_string())
        return false;
    const std::string name = upperCase(value.get<std::string>());
    for (std::string_view known :
         {"TYPE_UNSPECIFIED", "STRING", "NUMBER", "INTEGER", "BOOLEAN", "ARRAY", "OBJECT", "NULL"})
        if (name == known)
            return true;
    return false;
}

// dump() gives the JSON text, so a string value keeps its quotes: ("a.format", "TYPE_STRING", 5)
// gives "Invalid value at 'a.format' (TYPE_STRING), 5".
std::string invalidValue(const std::string& at, std::string_view type, const Json& value) {
    return "Invalid value at '" + at + "' (" + std::string(type) + "), " + value.dump();
}

// The faults of one schema and those it reaches, parse faults in `parse`, the format check's in
// `formats`.
void checkGenerativeSchema(const Json& schema, const std::string& at,
                           std::vector<std::string>& parse, std::vector<std::string>& formats) {
    // A null schema counts as left out and adds no fault.
    if (schema.is_null())
        return;
    // A schema that is not an object adds a single fault and is not descended into.
    if (!schema.is_object()) {
        parse.push_back(invalidValue(
            at, "type.googleapis.com/google.ai.generativelanguage.v1beta.Schema", schema));
        return;
    }
    for (const auto& [name, value] : schema.items()) {
        const SchemaValue* kind = schemaMemberValue(name);
        // An unknown name is recorded and the loop goes on, so every fault of the schema is
        // collected rather than only the first.
        if (!kind) {
            parse.push_back("Invalid JSON payload received. Unknown name \"" + name + "\" at '" +
                            at + "': Cannot find field.");
            continue;
        }
        // A null value is treated as a member left out, but only after its name passed the
        // known-name check.
        if (value.is_null())
            continue;
        const std::string here = at + "." + name;
        switch (*kind) {
        case SchemaValue::Type:
            // A type list is reported at the schema's path, not at ".type", as the parse fails on
            // starting the list.
            if (value.is_array())
                parse.push_back("Invalid JSON payload received. Unknown name \"type\" at '" + at +
                                "': Proto field is not repeating, cannot start list.");
            else if (!isServiceTypeName(value))
                parse.push_back(invalidValue(
                    here, "type.googleapis.com/google.ai.generativelanguage.v1beta.Type", value));
            break;
        case SchemaValue::Text:
            if (!value.is_string())
                parse.push_back(invalidValue(here, "TYPE_STRING", value));
            break;
        case SchemaValue::Boolean:
            if (!value.is_boolean())
                parse.push_back(invalidValue(here, "TYPE_BOOL", value));
            break;
        case SchemaValue::Texts:
            if (!value.is_array()) {
                parse.push_back(invalidValue(here, "TYPE_STRING", value));
                break;
            }
            for (size_t i = 0; i < value.size(); ++i)
                if (!value[i].is_string())
                    parse.push_back(invalidValue(here + "[" + std::to_string(i) + "]",
                                                 "TYPE_STRING", value[i]));
            break;
        case SchemaValue::Properties: {
            if (!value.is_object()) {
                parse.push_back(invalidValue(here, "TYPE_MESSAGE", value));
                break;
            }
            size_t i = 0;
            // The index counts properties in the JSON object's iteration order, which for
            // nlohmann::json is sorted by key, so "b" and "a" give "a" index 0.
            for (const auto& [property, propertySchema] : value.items())
                checkGenerativeSchema(propertySchema, here + "[" + std::to_string(i++) + "].value",
                                      parse, formats);
            break;
        }
        case SchemaValue::Schema:
            checkGenerativeSchema(value, here, parse, formats);
            break;
        case SchemaValue::Schemas:
            if (!value.is_array()) {
                // Reported at ".any_of" whichever spelling the request used.
                parse.push_back(invalidValue(at + ".any_of", "TYPE_MESSAGE", value));
                break;
            }
            for (size_t i = 0; i < value.size(); ++i)
                checkGenerativeSchema(value[i], at + ".any_of[" + std::to_string(i) + "]", parse,
                                      formats);
            break;
        case SchemaValue::Any:
            break;
        }
    }
    // The format check runs after the member loop and only for a string "type" of STRING (any
    // case) with a string "format"; its faults go to formats, which are reported only if the parse
    // found nothing.
    const Json* type = member(schema, "type");
    const Json* format = member(schema, "format");
    if (type && type->is_string() && upperCase(type->get<std::string>()) == "STRING" && format &&
        format->is_string()) {
        const std::string f = format->get<std::string>();
        if (f != "enum" && f != "date-time")
            formats.push_back(
                "* GenerateContentRequest." + at +
                ".format: only 'enum' and 'date-time' are supported for STRING type\n");
    }
}

std::optional<Refusal> generativeParametersFitTheSchema(const Json& body) {
    const Json* tools = member(body, "tools");
    if (!tools || !tools->is_array())
        return std::nullopt;
    std::vector<std::string> parse, formats;
    for (size_t t = 0; t < tools->size(); ++t) {
        const Json* declarations = member((*tools)[t], "functionDeclarations");
        if (!declarations || !declarations->is_array())
            continue;
        for (size_t d = 0; d < declarations->size(); ++d) {
            // E.g. tool 0, declaration 1 gives "tools[0].function_declarations[1]", the prefix of
            // every path below it.
            const std::string at =
                "tools[" + std::to_string(t) + "].function_declarations[" + std::to_string(d) + "]";
            const Json& declaration = (*declarations)[d];
            const Json* parameters = member(declaration, "parameters");
            // Having both counts as a format-check fault, so it is reported only when no parse
            // fault was found.
            if (parameters && member(declaration, "parametersJsonSchema"))
                formats.push_back("* GenerateContentRequest." + at +
                                  ": parameters and parameters_json_schema are mutually "
                                  "exclusive; set only one of them\n");
            if (parameters)
                checkGenerativeSchema(*parameters, at + ".parameters", parse, formats);
        }
    }
    // The parse faults, one a line; only a request that parsed meets the format check, whose
    // faults are each a line of their own already.
    std::string message;
    // Parse faults are joined by newlines without a trailing one.
    for (const std::string& fault : parse)
        message += (message.empty() ? "" : "\n") + fault;
    // Format faults already start with "* " and end with "\n", so they are only concatenated.
    if (parse.empty())
        for (const std::string& fault : formats)
            message += fault;
    if (message.empty())
        return std::nullopt;
    return Refusal{400, generativeInvalidArgumentBody(message)};
}

// ---- requests with nothing to say, and members the services refuse ----

// The body's "messages" when they are an array.
const Json* messageList(const Json& body) {
    const Json* messages = member(body, "messages");
    return messages && messages->is_array() ? messages : nullptr;
}

// An assistant message needs content, unless it makes tool calls.
std::optional<Refusal> chatAssistantMessagesHaveContent(const Json& body) {
    const Json* messages = messageList(body);
    if (!messages)
        return std::nullopt;
    for (size_t i = 0; i < messages->size(); ++i) {
        const Json& message = (*messages)[i];
        const Json* content = member(message, "content");
        const Json* calls = member(message, "tool_calls");
        // A content that is present and not null passes even when it is an empty string; a
        // non-empty tool_calls array exempts the message.
        if (text(member(message, "role")) != "assistant" || (content && !content->is_null()) ||
            (calls && calls->is_array() && !calls->empty()))
            continue;
        return Refusal{400, chatInvalidRequestBody(
                                "Invalid value for 'content': expected a string, got null.",
                                "messages.[" + std::to_string(i) + "].content")};
    }
    return std::nullopt;
}

std::optional<Refusal> chatToolsAreNotEmpty(const Json& body) {
    const Json* tools = member(body, "tools");
    // Only an empty array refuses; a missing or non-array tools member passes.
    if (!tools || !tools->is_array() || !tools->empty())
        return std::nullopt;
    return Refusal{400, chatInvalidRequestBody("Invalid 'tools': empty array. Expected an array "
                                               "with minimum length 1, but got an empty array "
                                               "instead.",
                                               "tools", "empty_array")};
}

// Moonshot's hosts take the thinking switch or an effort, never both.
std::optional<Refusal> moonshotTakesThinkingOrEffort(const Json& body) {
    // Presence alone counts: a member set to null still trips the rule, as member finds it.
    if (!isServiceModel(body, "kimi-") || !member(body, "thinking") ||
        !member(body, "reasoning_effort"))
        return std::nullopt;
    return Refusal{
        400, nlohmann::ordered_json{
                 {"error",
                  {{"message", "cannot specify both 'thinking' and 'reasoning_effort'"},
                   {"type", "invalid_request_error"}}}}
                 .dump()};
}

// Every text block of a message holds some text that is not whitespace.
std::optional<Refusal> messagesTextBlocksAreNotBlank(const Json& body) {
    const Json* messages = messageList(body);
    if (!messages)
        return std::nullopt;
    for (const Json& message : *messages) {
        const Json* content = member(message, "content");
        if (!content || !content->is_array())
            continue;
        for (const Json& block : *content) {
            if (typeOf(block) != "text")
                continue;
            const std::string words = text(member(block, "text"));
            // The empty case is tested before the whitespace one because the service words them
            // differently; a non-string text reads as empty.
            if (words.empty())
                return Refusal{400, messagesInvalidRequestBody(
                                        "messages: text content blocks must be non-empty")};
            if (words.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
                return Refusal{400, messagesInvalidRequestBody(
                                        "messages: text content blocks must contain "
                                        "non-whitespace text")};
        }
    }
    return std::nullopt;
}

// A thinking budget of at least 1024 tokens, below the output cap.
std::optional<Refusal> messagesThinkingBudgetFitsTheCap(const Json& body) {
    const Json* thinking = member(body, "thinking");
    if (!thinking || text(member(*thinking, "type")) != "enabled")
        return std::nullopt;
    const Json* budget = member(*thinking, "budget_tokens");
    const Json* cap = member(body, "max_tokens");
    // A budget that is missing or not an integer passes.
    if (!budget || !budget->is_number_integer())
        return std::nullopt;
    // E.g. a budget of 1000 refuses; 1024 passes this test.
    if (budget->get<int64_t>() < 1024)
        return Refusal{400, messagesInvalidRequestBody("thinking.enabled.budget_tokens: Input "
                                                       "should be greater than or equal to 1024")};
    // A cap equal to the budget refuses: budget 2048 with max_tokens 2048 refuses, 2049 passes; a
    // missing cap passes.
    if (cap && cap->is_number_integer() && cap->get<int64_t>() <= budget->get<int64_t>())
        return Refusal{
            400, messagesInvalidRequestBody(
                     "`max_tokens` must be greater than `thinking.budget_tokens`. Please consult "
                     "our documentation at https://docs.claude.com/en/docs/build-with-claude/"
                     "extended-thinking#max-tokens-and-context-window-size")};
    return std::nullopt;
}

// ---- Mistral ----

std::string mistralErrorBody(std::string_view message, std::string_view type,
                             std::optional<std::string_view> code = std::nullopt) {
    // code stays JSON null unless one is given, so the body always carries the member.
    nlohmann::ordered_json codeValue = nullptr;
    if (code)
        codeValue = *code;
    return nlohmann::ordered_json{{"object", "error"},
                                  {"message", message},
                                  {"type", type},
                                  {"param", nullptr},
                                  {"code", codeValue}}
        .dump();
}

// Its own endpoint forbids every member of the body it does not document, each reported as
// extra_forbidden.
std::optional<Refusal> mistralForbidsUndocumentedMembers(const Json& body) {
    // Any top-level member outside these 19 names refuses; the size in the type must match the
    // list.
    static constexpr std::array<std::string_view, 19> kDocumented{
        "model",           "temperature",       "top_p",         "max_tokens",
        "stream",          "stop",              "random_seed",   "metadata",
        "messages",        "response_format",   "tools",         "tool_choice",
        "presence_penalty", "frequency_penalty", "n",            "prediction",
        "parallel_tool_calls", "prompt_mode",   "safe_prompt"};
    nlohmann::ordered_json detail = nlohmann::ordered_json::array();
    // Each undocumented member becomes one detail entry echoing its value, in the object's sorted
    // key order; the status is 422, not 400.
    for (const auto& [name, value] : body.items())
        if (std::find(kDocumented.begin(), kDocumented.end(), name) == kDocumented.end())
            detail.push_back({{"type", "extra_forbidden"},
                              {"loc", {"body", name}},
                              {"msg", "Extra inputs are not permitted"},
                              {"input", value}});
    if (detail.empty())
        return std::nullopt;
    return Refusal{422, nlohmann::ordered_json{{"detail", detail}}.dump()};
}

// Tool-call ids, of the calls and of the tool messages, are nine letters and digits.
std::optional<Refusal> mistralCallIdsAreNineAlphanumerics(const Json& body) {
    const Json* messages = messageList(body);
    if (!messages)
        return std::nullopt;
    auto wellFormed = [](const std::string& id) {
        return id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9');
               });
    };
    for (const Json& message : *messages) {
        std::vector<std::string> ids;
        // Both the ids of an assistant message's calls and a tool message's tool_call_id are
        // checked.
        if (const Json* calls = member(message, "tool_calls"); calls && calls->is_array())
            for (const Json& call : *calls)
                ids.push_back(text(member(call, "id")));
        if (text(member(message, "role")) == "tool")
            ids.push_back(text(member(message, "tool_call_id")));
        // E.g. "abc123XYZ" passes, while "call_1" refuses for its length and its underscore.
        for (const std::string& id : ids)
            if (!wellFormed(id))
                return Refusal{400, mistralErrorBody("Tool call id was " + id +
                                                         " but must be a-z, A-Z, 0-9, with a "
                                                         "length of 9.",
                                                     "invalid_request_error")};
    }
    return std::nullopt;
}

std::optional<Refusal> mistralNoUserRightAfterATool(const Json& body) {
    const Json* messages = messageList(body);
    if (!messages)
        return std::nullopt;
    // Starts at 1 so that i - 1 is the previous message; the first tool-then-user pair found is
    // reported.
    for (size_t i = 1; i < messages->size(); ++i)
        if (text(member((*messages)[i - 1], "role")) == "tool" &&
            text(member((*messages)[i], "role")) == "user")
            return Refusal{400, mistralErrorBody("Unexpected role 'user' after role 'tool'",
                                                 "invalid_request_message_order", "3230")};
    return std::nullopt;
}

std::optional<Refusal> mistralAssistantSaysOrCalls(const Json& body) {
    const Json* messages = messageList(body);
    if (!messages)
        return std::nullopt;
    for (const Json& message : *messages) {
        const Json* content = member(message, "content");
        const Json* calls = member(message, "tool_calls");
        // Refuses an assistant message whose content is missing or null and which has no non-empty
        // tool_calls; sits before the general chat rule so this service's body shape is what the
        // request meets.
        if (text(member(message, "role")) == "assistant" && (!content || content->is_null()) &&
            !(calls && calls->is_array() && !calls->empty()))
            return Refusal{400, mistralErrorBody("Assistant message must have either content or "
                                                 "tool_calls, but not none.",
                                                 "invalid_request_error")};
    }
    return std::nullopt;
}

// Order matters: checkServiceRules returns the first refusal, so within a dialect earlier rows
// win. Rows that name no scope take the struct's default.
const NamedServiceRule kRules[] = {
    {FakeDialect::ChatCompletions,
     "every tool call of an assistant message is answered by the tool messages right after it",
     chatToolCallsAreAnswered},
    {FakeDialect::ChatCompletions,
     "a tool message directly follows the assistant message whose call it answers",
     chatToolMessagesFollowTheirCalls},
    {FakeDialect::Messages, "tool_use and tool_result ids match ^[a-zA-Z0-9_-]+$",
     messagesToolUseIdsMatchThePattern},
    {FakeDialect::Messages, "every tool_use is answered by a tool_result in the next turn",
     messagesToolUsesAreAnswered},
    {FakeDialect::Responses, "a call_id is not empty", responsesCallIdsAreNotEmpty},
    {FakeDialect::Responses, "every function_call has its function_call_output",
     responsesFunctionCallsAreAnswered},
    {FakeDialect::Responses, "every function_call_output answers a function_call",
     responsesOutputsAnswerACall},
    {FakeDialect::Messages,
     "with thinking on, the last assistant message with tool_use starts with its thinking block",
     messagesToolLoopStartsWithThinking},
    {FakeDialect::Messages,
     "thinking and redacted_thinking blocks of the last assistant message come back unchanged",
     messagesThinkingBlocksAreUnchanged},
    {FakeDialect::Generative,
     "the first functionCall of each model step of the current turn carries its thoughtSignature",
     generativeFunctionCallsKeepTheirSignatures},
    {FakeDialect::Generative,
     "the content after a model turn with function calls holds one function response per call",
     generativeResponsesMatchTheirCalls},
    {FakeDialect::Generative,
     "a function declaration's parameters fit the service's Schema subset, and it has "
     "parameters or parametersJsonSchema, not both",
     generativeParametersFitTheSchema},
    {FakeDialect::ChatCompletions,
     "DeepSeek, thinking: every assistant message with tool calls carries its reasoning_content",
     deepSeekToolCallsCarryTheirReasoning},
    {FakeDialect::ChatCompletions,
     "Moonshot, thinking: every assistant message with tool calls carries its reasoning_content",
     moonshotToolCallsCarryTheirReasoning},
    {FakeDialect::ChatCompletions,
     "OpenRouter, Gemini: the assistant messages with tool calls of the current turn bring back "
     "their encrypted reasoning_details",
     openRouterGeminiKeepsItsReasoningDetails},
    {FakeDialect::Messages, "every message but a final assistant one has content",
     messagesHaveContent},
    // Mistral's before the general ones: its own refusal is what a request to it meets.
    {FakeDialect::ChatCompletions, "Mistral's own host: no member its chat API does not document",
     mistralForbidsUndocumentedMembers, Served::ByMistralHost},
    {FakeDialect::ChatCompletions, "Mistral: tool-call ids are nine letters and digits",
     mistralCallIdsAreNineAlphanumerics, Served::ByMistral},
    {FakeDialect::ChatCompletions, "Mistral: no user message right after a tool message",
     mistralNoUserRightAfterATool, Served::ByMistral},
    {FakeDialect::ChatCompletions, "Mistral: an assistant message has content or tool calls",
     mistralAssistantSaysOrCalls, Served::ByMistral},
    {FakeDialect::ChatCompletions, "an assistant message without tool calls has content",
     chatAssistantMessagesHaveContent},
    {FakeDialect::ChatCompletions, "tools is not an empty array", chatToolsAreNotEmpty},
    {FakeDialect::ChatCompletions, "Moonshot: thinking or reasoning_effort, not both",
     moonshotTakesThinkingOrEffort},
    {FakeDialect::Messages, "text blocks hold text that is not whitespace",
     messagesTextBlocksAreNotBlank},
    {FakeDialect::Messages, "a thinking budget of at least 1024, below max_tokens",
     messagesThinkingBudgetFitsTheCap},
};

} // namespace

FakeDialect dialectOfTarget(std::string_view target) {
    // The query is cut first, so "/v1beta/models/x:streamGenerateContent?alt=sse" is Generative;
    // that test uses find because the model name sits before the method.
    target = target.substr(0, target.find('?'));
    if (target.find(":streamGenerateContent") != std::string_view::npos)
        return FakeDialect::Generative;
    if (target.ends_with("/chat/completions"))
        return FakeDialect::ChatCompletions;
    if (target.ends_with("/messages"))
        return FakeDialect::Messages;
    if (target.ends_with("/responses"))
        return FakeDialect::Responses;
    return FakeDialect::Unknown;
}

std::span<const NamedServiceRule> serviceRules() {
    // Hands out the table in the order checkServiceRules runs it.
    return kRules;
}

namespace {

// The host of a target in absolute form; empty for a path.
std::string_view targetHost(std::string_view target) {
    const size_t scheme = target.find("://");
    // A "/" before "://" means it sits inside a path, so the target is not in absolute form and
    // has no host.
    if (scheme == std::string_view::npos || target.substr(0, scheme).find('/') != std::string_view::npos)
        return {};
    target.remove_prefix(scheme + 3);
    target = target.substr(0, target.find_first_of("/?#"));
    return target.substr(0, target.find(':'));
}

bool servedBy(Served served, std::string_view target, const Json& body) {
    const std::string_view host = targetHost(target);
    // Matches the bare domain and its subdomains; "notmistral.ai" does not end in ".mistral.ai"
    // and is not matched.
    const bool mistralHost = host == "mistral.ai" || host.ends_with(".mistral.ai");
    switch (served) {
    case Served::Anywhere:
        return true;
    case Served::ByMistralHost:
        return mistralHost;
    case Served::ByMistral:
        // A request through a gateway reaches this scope by the "mistralai/" model prefix even
        // when the host is some other one.
        return mistralHost || text(member(body, "model")).starts_with("mistralai/");
    }
    // Reached only for a value outside the enum's named cases.
    return true;
}

} // namespace

std::optional<Refusal> checkServiceRules(std::string_view target, std::string_view body) {
    const FakeDialect dialect = dialectOfTarget(target);
    // Parses without exceptions; a malformed body or one that is not an object meets no rule.
    const Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    // Only rows of the target's dialect whose scope matches run; an Unknown dialect matches no
    // row.
    for (const NamedServiceRule& rule : kRules)
        if (rule.dialect == dialect && servedBy(rule.served, target, doc))
            if (auto refusal = rule.check(doc))
                return refusal;
    return std::nullopt;
}

std::optional<Refusal>
checkServiceKey(std::string_view target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view acceptedKey) {
    // Header names compare case-insensitively, byte by byte, and the first match wins, so a
    // repeated header is read from its first copy.
    auto header = [&headers](std::string_view name) -> std::optional<std::string> {
        for (const auto& [key, value] : headers) {
            if (key.size() != name.size())
                continue;
            bool same = true;
            for (size_t i = 0; i < key.size(); ++i)
                same = same && std::tolower(static_cast<unsigned char>(key[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                return value;
        }
        return std::nullopt;
    };
    switch (dialectOfTarget(target)) {
    case FakeDialect::Messages: {
        const auto key = header("x-api-key");
        // A missing header is an empty optional, which never equals the accepted key.
        if (key == acceptedKey)
            return std::nullopt;
        return Refusal{401,
                       nlohmann::ordered_json{{"type", "error"},
                                              {"error",
                                               {{"type", "authentication_error"},
                                                {"message", key ? "invalid x-api-key"
                                                                : "x-api-key header is required"}}},
                                              {"request_id", "req_011CfakeKeyRefused"}}
                           .dump()};
    }
    case FakeDialect::ChatCompletions:
    case FakeDialect::Responses: {
        const auto auth = header("authorization");
        // The match is exact and case-sensitive, with a single space after "Bearer".
        if (auth == "Bearer " + std::string(acceptedKey))
            return std::nullopt;
        const std::string message =
            auth
                ? "Incorrect API key provided: " + auth->substr(std::min<size_t>(7, auth->size())) +
                      ". You can find your API key at https://platform.openai.com/account/api-keys."
                : "You didn't provide an API key. You need to provide your API key in an "
                  "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).";
        // code is "invalid_api_key" for a wrong key and null when the header is missing.
        nlohmann::ordered_json code = nullptr;
        if (auth)
            code = "invalid_api_key";
        return Refusal{401, nlohmann::ordered_json{{"error",
                                                    {{"message", message},
                                                     {"type", "invalid_request_error"},
                                                     {"param", nullptr},
                                                     {"code", code}}}}
                                    .dump(4) +
                                "\n"};
    }
    // This dialect answers a bad key with 400 rather than 401, and the same body whether the
    // header is wrong or missing.
    case FakeDialect::Generative: {
        if (header("x-goog-api-key") == acceptedKey)
            return std::nullopt;
        nlohmann::ordered_json body{
            {"error",
             {{"code", 400},
              {"message", "API key not valid. Please pass a valid API key."},
              {"status", "INVALID_ARGUMENT"},
              {"details",
               {{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                 {"reason", "API_KEY_INVALID"},
                 {"domain", "googleapis.com"},
                 {"metadata", {{"service", "generativelanguage.googleapis.com"}}}}}}}}};
        return Refusal{400, body.dump(2) + "\n"};
    }
    case FakeDialect::Unknown:
        // An unknown dialect is never refused for its key.
        break;
    }
    return std::nullopt;
}

std::string messagesInvalidRequestBody(std::string_view message) {
    return nlohmann::ordered_json{
        {"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}
        .dump();
}

std::string chatInvalidRequestBody(std::string_view message, std::string_view param,
                                   std::string_view code) {
    // An empty code becomes JSON null, so callers that pass none still get a "code" member.
    nlohmann::ordered_json codeValue = nullptr;
    if (!code.empty())
        codeValue = code;
    return nlohmann::ordered_json{{"error",
                                   {{"message", message},
                                    {"type", "invalid_request_error"},
                                    {"param", param},
                                    {"code", codeValue}}}}
               .dump(4) +
           "\n";
}

std::string generativeInvalidArgumentBody(std::string_view message) {
    return nlohmann::ordered_json{
               {"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}}
               .dump(2) +
           "\n";
}

std::string fakeThinkingSignature(std::string_view thinking) {
    // Deterministic: the same thinking text always gives the same signature, which is how the
    // rules check that a block came back unchanged.
    return base64Encode("fake-thinking-signature/" + hash64(thinking) + "+");
}

std::string fakeRedactedThinkingData(std::string_view seed) {
    // The hash covers the whole payload, seed included, after a last slash, e.g. seed "s" gives
    // "fake-redacted/s/" followed by the hash of "fake-redacted/s".
    const std::string payload = "fake-redacted/" + std::string(seed);
    return base64Encode(payload + "/" + hash64(payload));
}

std::string fakeReasoningDetailsData(std::string_view callId) {
    // Maps each call id to one fixed string, so a test can predict the encrypted entry a call was
    // streamed with.
    return base64Encode("fake-reasoning-details/" + hash64(callId));
}

bool isFakeRedactedThinkingData(std::string_view data) {
    auto decoded = base64Decode(data);
    if (!decoded)
        return false;
    // rfind takes the last slash, so a seed that itself holds slashes still splits at the hash.
    const size_t slash = decoded->rfind('/');
    // Anything that fails to decode, lacks the prefix or carries a hash that does not match what
    // was hashed is refused.
    return decoded->starts_with("fake-redacted/") && slash != std::string::npos &&
           decoded->substr(slash + 1) == hash64(decoded->substr(0, slash));
}

} // namespace vesk::test
