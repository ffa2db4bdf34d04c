/*
 * Turns agent events into single-line JSON objects for the JSON and RPC modes and writes them
 * through writeJsonEventLine, which holds the standard-output lock across a line and its line
 * feed. Each builder checks the JSON switch before building, so nothing is built while it is off.
 * Message updates share one prefix that leaves the type string open for the caller's type word.
 * The assistant message_end line renumbers its content so its contentIndex values match the delta
 * lines, with all reasoning merged at index 0.
 */
#include "agent/json_events.h"

#include <cstdio>
#include <mutex>

#include "agent/agent.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "platform/stdio.h"

namespace vesk {

namespace {

// Appends the total with six decimals, e.g. 0.0123 as 0.012300; a formatting failure or a result
// too long for the buffer gives 0.000000 instead.
void appendCostTotal(std::string& out, double total) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.6f", total);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf)
        out.append(buf, static_cast<size_t>(n));
    else
        out.append("0.000000");
}

// The prefix stops inside the type string's quotes, so each caller appends its type word and then
// closes the quote itself.
std::string messageUpdate() {
    return R"({"type":"message_update","usage":null,"assistantMessageEvent":{"type":")";
}

} // namespace

// Writes nothing while the switch is off; a failed text write skips the line feed, so no bare LF
// follows a lost line.
void writeJsonEventLine(Agent& agent, std::string_view line) {
    if (!agent.jsonEvents.load())
        return;
    // Held across both writes so no other standard-output line can land between text and LF.
    // A failed write is recorded by writeAgentOutput, which stops the run; the mode acts on it.
    std::lock_guard lock(stdoutMutex());
    if (!writeAgentOutput(agent, line))
        return;
    (void)writeAgentOutput(agent, "\n");
}

void formatAgentStart(Agent& agent) {
    writeJsonEventLine(agent, R"({"type":"agent_start"})");
}

void formatTurnStart(Agent& agent, uint64_t index) {
    writeJsonEventLine(agent, R"({"type":"turn_start","index":)" + formatInt(index) + "}");
}

void formatMessageStart(Agent& agent, MessageRole role) {
    writeJsonEventLine(agent, role == MessageRole::ToolResult
                                  ? R"({"type":"message_start","message":{"role":"toolResult"}})"
                                  : R"({"type":"message_start","message":{"role":"assistant"}})");
}

namespace {

// The text, thinking and tool-call delta updates: one line form but for the type word.
void writeDeltaLine(Agent& agent, std::string_view type, uint64_t contentIndex,
                    std::string_view escapedPiece) {
    if (!agent.jsonEvents.load())
        return;
    // For text_delta, index 2 and piece ab the line is
    // {"type":"message_update","usage":null,"assistantMessageEvent":{"type":"text_delta","contentIndex":2,"delta":"ab"}}.
    std::string line = messageUpdate();
    line.append(type);
    line.append(R"(","contentIndex":)");
    line.append(formatInt(contentIndex));
    line.append(R"(,"delta":")");
    line.append(escapedPiece);
    line.append("\"}}");
    writeJsonEventLine(agent, line);
}

} // namespace

void formatTextDelta(Agent& agent, uint64_t contentIndex, std::string_view escapedPiece) {
    writeDeltaLine(agent, "text_delta", contentIndex, escapedPiece);
}

// Thinking deltas always carry index 0, the slot the message_end line gives the merged reasoning.
void formatThinkingDelta(Agent& agent, std::string_view escapedPiece) {
    writeDeltaLine(agent, "thinking_delta", 0, escapedPiece);
}

void formatToolcallStart(Agent& agent, uint64_t contentIndex, std::string_view escapedId,
                         std::string_view escapedName) {
    if (!agent.jsonEvents.load())
        return;
    // Same prefix as the delta lines, with the id and tool name in place of a delta.
    std::string line = messageUpdate();
    line.append(R"(toolcall_start","contentIndex":)");
    line.append(formatInt(contentIndex));
    line.append(R"(,"id":")");
    line.append(escapedId);
    line.append(R"(","toolName":")");
    line.append(escapedName);
    line.append("\"}}");
    writeJsonEventLine(agent, line);
}

void formatToolcallDelta(Agent& agent, uint64_t contentIndex, std::string_view escapedPiece) {
    writeDeltaLine(agent, "toolcall_delta", contentIndex, escapedPiece);
}

void formatToolExecutionUpdate(Agent& agent, std::string_view escapedId,
                               std::string_view escapedOutput) {
    if (!agent.jsonEvents.load())
        return;
    // Not a message_update: the tool's partial output goes at the top level under its call id.
    std::string line = R"({"type":"tool_execution_update","toolCallId":")";
    line.append(escapedId);
    line.append(R"(","partialResult":")");
    line.append(escapedOutput);
    line.append("\"}");
    writeJsonEventLine(agent, line);
}

void formatAssistantMessageEnd(Agent& agent, const Message& message) {
    if (!agent.jsonEvents.load())
        return;
    std::string line = R"({"type":"message_end","message":{"role":"assistant","content":[)";
    bool hasToolCall = false;
    // The answer as its delta lines showed it, with their indexes: the reasoning as one block
    // (the service may split it where it signed it), then the text and the calls. What holds
    // nothing to show (signatures, redacted reasoning) is not listed.
    std::string reasoning;
    // All thinking blocks are concatenated in order before any other block is placed.
    for (const ContentBlock& block : message.content)
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block))
            reasoning += thinking->thinking;
    // Counts the entries written so far and doubles as the next contentIndex: with reasoning, text
    // and one call the indexes are 0, 1 and 2; with no reasoning the text takes 0.
    size_t shown = 0;
    if (!reasoning.empty()) {
        line.append(R"({"type":"thinking","contentIndex":0,"thinking":)");
        writeJsonString(line, reasoning, kEventJson);
        line.push_back('}');
        ++shown;
    }
    for (const ContentBlock& block : message.content) {
        if (hasNothingToShow(block) || std::holds_alternative<ThinkingBlock>(block))
            continue;
        // A comma goes before every entry but the first, whether reasoning or content came first.
        if (shown > 0)
            line.push_back(',');
        std::string index = formatInt(shown++);
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            line.append(R"({"type":"text","contentIndex":)" + index + R"(,"text":)");
            writeJsonString(line, text->text, kEventJson);
        } else if (const auto* call = std::get_if<ToolCall>(&block)) {
            hasToolCall = true;
            line.append(R"({"type":"toolCall","contentIndex":)" + index + R"(,"id":)");
            writeJsonString(line, call->id, kEventJson);
            line.append(R"(,"name":)");
            writeJsonString(line, call->name, kEventJson);
            line.append(R"(,"arguments":)");
            writeJsonString(line, call->arguments, kEventJson);
        } else {
            // An assistant message holds no other kinds; keep the array well-formed anyway.
            line.append(R"({"type":"text","contentIndex":)" + index + R"(,"text":"")");
        }
        line.push_back('}');
    }
    line.append(R"(],"stopReason":)");
    // With no recorded stop reason, one is derived: toolUse if any call was listed, else stop.
    writeJsonString(line, message.stopReason.value_or(hasToolCall ? "toolUse" : "stop"),
                    kEventJson);
    line.append(R"(,"model":)");
    // A missing model or provider is written as an empty string, not null.
    writeJsonString(line, message.model.value_or(""), kEventJson);
    line.append(R"(,"provider":)");
    writeJsonString(line, message.provider.value_or(""), kEventJson);
    line.append(R"(,"usage":)");
    // Without usage the field is null; otherwise the token counts and only the cost total are
    // written.
    if (!message.usage) {
        line.append("null");
    } else {
        const Usage& u = *message.usage;
        line.append(R"({"input":)" + formatInt(u.input) + R"(,"output":)" + formatInt(u.output) +
                    R"(,"cacheRead":)" + formatInt(u.cacheRead) + R"(,"cacheWrite":)" +
                    formatInt(u.cacheWrite) + R"(,"total":)" + formatInt(u.totalTokens) +
                    R"(,"cost":{"total":)");
        appendCostTotal(line, u.cost.total);
        line.append("}}");
    }
    // Closes the message object and then the outer event object.
    line.append("}}");
    writeJsonEventLine(agent, line);
}

void formatToolResultMessageEnd(Agent& agent, const Message& message) {
    if (!agent.jsonEvents.load())
        return;
    // Only the first tool result block is reported; a message without one writes no line at all.
    const ToolResultBlock* result = nullptr;
    for (const auto& block : message.content)
        if ((result = std::get_if<ToolResultBlock>(&block)))
            break;
    if (!result)
        return;
    std::string line = R"({"type":"message_end","message":{"role":"toolResult","toolCallId":)";
    writeJsonString(line, result->toolCallId, kEventJson);
    line.append(R"(,"content":)");
    writeJsonString(line, result->text, kEventJson);
    line.append(R"(,"isError":)");
    line.append(result->isError ? "true" : "false");
    line.append("}}");
    writeJsonEventLine(agent, line);
}

// The reason is copied between the quotes as given, so it must be a word needing no JSON escaping.
void formatCompactionStart(Agent& agent, std::string_view reason) {
    writeJsonEventLine(agent,
                       R"({"type":"compaction_start","reason":")" + std::string(reason) + "\"}");
}

void formatCompactionEnd(Agent& agent, std::string_view reason) {
    writeJsonEventLine(agent,
                       R"({"type":"compaction_end","reason":")" + std::string(reason) + "\"}");
}

void formatTurnEnd(Agent& agent) {
    writeJsonEventLine(agent, R"({"type":"turn_end"})");
}

void formatAgentEnd(Agent& agent) {
    writeJsonEventLine(agent, R"({"type":"agent_end"})");
}

void formatAgentSettled(Agent& agent, bool aborted) {
    writeJsonEventLine(agent, aborted ? R"({"type":"agent_settled","aborted":true})"
                                      : R"({"type":"agent_settled","aborted":false})");
}

// Written to standard error without checking the JSON switch.
void printVerboseTransportError(std::string_view name) {
    std::string line = "[verbose] transport error: ";
    line.append(name);
    line.push_back('\n');
    writeStderr(line);
}

} // namespace vesk
