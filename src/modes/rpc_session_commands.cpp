// The commands that create, replace, change or read the agent's session, or read the
// conversation it holds.
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "base/json/json_document.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "base/utf8.h"
#include "modes/rpc_handlers.h"
#include "modes/rpc_reply.h"
#include "modes/rpc_tree_text.h"
#include "session/export_target.h"
#include "session/html_export.h"
#include "session/session_context.h"
#include "session/session_entries.h"
#include "session/session_fork.h"
#include "session/session_header_event.h"
#include "session/session_stats.h"
#include "session/session_store.h"

namespace vesk {

namespace {

// The error text of each command here that answers a missing session with an error;
// get_session_stats, get_entries and get_tree answer with empty data instead.
constexpr std::string_view kNoSession = "no session active";

// Makes `next` the agent's session with the conversation of its current branch. The context is
// built before anything changes, so a session that cannot be adopted leaves the agent on its
// previous session and messages; the model, thinking level, queues and modes stay as they are.
void adoptSession(RpcState& state, const RpcCommand& command, std::unique_ptr<SessionStore> next)
    REQUIRES(state.agent.owner) {
    auto context = buildModelContext(*next);
    if (!context)
        return sendRpcError(state, command, "adopt failed");
    // The raw pointer taken before the move stays valid, because moving the unique_ptr into
    // state.session hands over the same object.
    state.agent.conversationLog = next.get();
    replaceAgentMessages(state.agent, std::move(context->messages));
    state.session = std::move(next); // the previous record is released here
    // The header event is written before the ok response, so a client that reads the response
    // already has the new session's header.
    emitSessionHeaderEvent(*state.session, state.agent);
    sendRpcOk(state, command);
}

// The leaf id as a JSON string, or null when the session reports none; get_entries and get_tree
// both end with it.
void writeLeaf(std::string& out, const SessionStore& session) {
    if (auto leaf = session.leafId())
        writeRpcJsonString(out, *leaf);
    else
        out += "null";
}

// The word get_messages reports for each role; a tool result is reported as "tool". The return
// after the switch covers a value outside the enum's named members.
const char* roleWord(MessageRole role) {
    switch (role) {
    case MessageRole::System: return "system";
    case MessageRole::User: return "user";
    case MessageRole::Assistant: return "assistant";
    case MessageRole::ToolResult: return "tool";
    case MessageRole::BashExecution: return "bash_execution";
    }
    return "user";
}

// A tool call's arguments as JSON: written as they are when they parse, but compacted when they
// hold a line break between tokens, which would split the response line.
void writeArguments(std::string& out, std::string_view arguments) {
    // Text that does not parse is sent as a JSON string, so the response stays valid JSON whatever
    // the arguments hold.
    auto parsed = parseJsonDocument(arguments);
    if (parsed.is_discarded()) {
        writeRpcJsonString(out, arguments);
        return;
    }
    // In JSON that parses, a raw CR or LF can only stand between tokens, since strings must escape
    // them: {"a":1} is copied byte for byte, while the same object spread over lines is written
    // again from the parsed value.
    if (arguments.find_first_of("\r\n") == std::string_view::npos)
        out += arguments;
    else
        writeJsonValue(out, parsed, kConfigJson);
}

// Each branch opens one object with its type member and leaves it open; the brace after the chain
// closes it. Image blocks carry only their mime type, never the image bytes.
void writeBlock(std::string& out, const ContentBlock& block) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        out += R"({"type":"text","text":)";
        writeRpcJsonString(out, text->text);
    } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
        out += R"({"type":"thinking","text":)";
        writeRpcJsonString(out, thinking->thinking);
    } else if (const auto* call = std::get_if<ToolCall>(&block)) {
        out += R"({"type":"toolCall","id":)";
        writeRpcJsonString(out, call->id);
        out += R"(,"name":)";
        writeRpcJsonString(out, call->name);
        out += R"(,"arguments":)";
        writeArguments(out, call->arguments);
    } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        out += R"({"type":"toolResult","toolCallId":)";
        writeRpcJsonString(out, result->toolCallId);
        out += R"(,"content":)";
        writeRpcJsonString(out, result->text);
        out += R"(,"isError":)";
        out += result->isError ? "true" : "false";
    } else if (const auto* image = std::get_if<ImageBlock>(&block)) {
        out += R"({"type":"image","mime":)";
        writeRpcJsonString(out, image->mimeType);
    }
    out += '}';
}

} // namespace

void rpcNewSession(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    // createSession's result goes straight to adoptSession, which writes the ok or the error
    // response.
    auto created = createSession(state.agent.io, state.sessionsRoot, state.cwd);
    if (!created)
        return sendRpcError(state, command, "create failed");
    adoptSession(state, command, std::move(*created));
}

void rpcSwitchSession(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    // For switch_session the command's text carries the path of the session file.
    if (!command.text)
        return sendRpcError(state, command, "missing \"name\" (session path)");
    auto loaded = loadSessionStore(state.agent.io, *command.text);
    // A file without a session header is not a session: appending to it would damage it.
    if (!loaded || !(*loaded)->startsWithHeader())
        return sendRpcError(state, command, "cannot open session");
    adoptSession(state, command, std::move(*loaded));
}

void rpcClone(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    if (!state.session)
        return sendRpcError(state, command, kNoSession);
    // The fork is taken from the current session, which stays the agent's session until
    // adoptSession replaces it.
    auto forked = forkSession(*state.session, state.sessionsRoot, state.cwd);
    if (!forked)
        return sendRpcError(state, command, "clone failed");
    adoptSession(state, command, std::move(*forked));
}

void rpcGetSessionStats(RpcState& state, const RpcCommand& command) {
    // With no session the stats are an empty object, not an error.
    if (!state.session)
        return sendRpcData(state, command, "{}");
    const SessionStats stats = computeSessionStats(*state.session);
    char cost[64];
    // Always three decimals, e.g. 1.5 is written as 1.500; snprintf cuts its output to the 64-byte
    // buffer rather than writing past it.
    std::snprintf(cost, sizeof cost, "%.3f", stats.cost);
    std::string data = R"({"messages":{"total":)" + formatInt(stats.messages) +
                       R"(,"user":)" + formatInt(stats.userMessages) + R"(,"assistant":)" +
                       formatInt(stats.assistantMessages) + R"(,"toolCalls":)" +
                       formatInt(stats.toolCalls) + R"(,"toolResults":)" +
                       formatInt(stats.toolResults) + R"(},"tokens":{"input":)" +
                       formatInt(stats.inputTokens) + R"(,"cached":)" +
                       formatInt(stats.cacheReadTokens) + R"(,"output":)" +
                       formatInt(stats.outputTokens) + R"(,"total":)" +
                       formatInt(stats.totalTokens) + R"(},"cost":)" + cost + "}";
    sendRpcData(state, command, data);
}

void rpcExportHtml(RpcState& state, const RpcCommand& command) {
    if (!state.session)
        return sendRpcError(state, command, kNoSession);
    std::string path;
    // A path given in the command is used as it is; otherwise one is derived from the session's
    // own path.
    if (command.text) {
        path = *command.text;
    } else {
        auto formatted = formatExportHtmlPath(state.session->path());
        if (!formatted)
            return sendRpcError(state, command, "bad path");
        path = std::move(*formatted);
    }
    // A given path and a derived one both pass the refusal check before anything is written, and
    // the reason refusedExportTarget returns is appended to the error text.
    if (auto refused = refusedExportTarget(*state.session, state.sessionsRoot, path))
        return sendRpcError(state, command, "export refused: " + *refused);
    if (!exportSessionHtml(*state.session, path))
        return sendRpcError(state, command, "export failed");
    // The response names the path actually written, so a client that sent none learns where the
    // export went.
    std::string data = R"({"path":)";
    writeRpcJsonString(data, path);
    data += '}';
    sendRpcData(state, command, data);
}

void rpcGetEntries(RpcState& state, const RpcCommand& command) {
    if (!state.session)
        return sendRpcData(state, command, R"({"entries":[],"leafId":null})");
    std::string data = R"({"entries":[)";
    bool first = true;
    // Each entry's stored line is spliced in without parsing, so entries come back as the JSON
    // they were written with.
    for (const SessionEntryRef* entry : state.session->entrySnapshot()) {
        if (!first)
            data += ',';
        first = false;
        // An entry appended in this process keeps the line feed it was handed with.
        std::string_view line = entry->line;
        // Any number of trailing CR and LF bytes is stripped, e.g. {"x":1}\r\n becomes {"x":1}; a
        // line feed left in would split the response line.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        data += line;
    }
    data += R"(],"leafId":)";
    writeLeaf(data, *state.session);
    data += '}';
    sendRpcData(state, command, data);
}

void rpcGetTree(RpcState& state, const RpcCommand& command) {
    if (!state.session)
        return sendRpcData(state, command, R"({"tree":"","leafId":null})");
    // The tree text holds line breaks of its own; writeRpcJsonString escapes them, so it travels
    // as one JSON string on one line.
    std::string text = formatRpcTreeText(state.session->entrySnapshot());
    std::string data = R"({"tree":)";
    writeRpcJsonString(data, text);
    data += R"(,"leafId":)";
    writeLeaf(data, *state.session);
    data += '}';
    sendRpcData(state, command, data);
}

void rpcGetLastAssistantText(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    std::optional<std::string> last;
    // Every message is walked and the latest assistant message whose text blocks join to something
    // non-empty wins; an assistant message with only tool calls or thinking does not replace an
    // earlier text, and with none the text is null.
    for (const Message& message : state.agent.messages) {
        if (message.role != MessageRole::Assistant)
            continue;
        std::string joined;
        for (const ContentBlock& block : message.content)
            if (const auto* text = std::get_if<TextBlock>(&block))
                joined += text->text;
        if (!joined.empty())
            last = std::move(joined);
    }
    std::string data = R"({"text":)";
    if (last)
        writeRpcJsonString(data, *last);
    else
        data += "null";
    data += '}';
    sendRpcData(state, command, data);
}

void rpcSetSessionName(RpcState& state, const RpcCommand& command) {
    if (!command.text)
        return sendRpcError(state, command, "missing \"name\"");
    if (!state.session)
        return sendRpcError(state, command, kNoSession);
    // The name is stored by appending an entry to the current session.
    appendSessionInfoEntry(*state.session, *command.text);
    sendRpcOk(state, command);
}

void rpcGetMessages(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    std::string data = R"({"messages":[)";
    bool firstMessage = true;
    for (const Message& message : state.agent.messages) {
        if (!firstMessage)
            data += ',';
        firstMessage = false;
        // The role word goes inside the quotes without the string writer, since roleWord returns
        // only fixed plain words.
        data += R"({"role":")";
        data += roleWord(message.role);
        data += R"(","blocks":[)";
        bool first = true;
        for (const ContentBlock& block : message.content) {
            // Skipped blocks come before the comma logic, so they leave neither an empty object
            // nor a stray comma; a message whose blocks are all skipped still appears, with an
            // empty blocks array.
            if (hasNothingToShow(block))
                continue;
            if (!first)
                data += ',';
            first = false;
            writeBlock(data, block);
        }
        data += "]}";
    }
    data += "]}";
    sendRpcData(state, command, data);
}

void rpcGetCommands(RpcState& state, const RpcCommand& command) {
    // A fixed list, each name sent with a leading slash, e.g. {"name":"/model"}; the declared
    // count of 24 must be raised with any name added, or the initializer no longer compiles.
    static constexpr std::array<std::string_view, 24> kNames = {
        "model",  "thinking", "settings", "session", "name",          "tree",
        "fork",   "clone",    "resume",   "new",     "compact",       "export",
        "import", "copy",     "share",    "reload",  "skill",         "mcp",
        "trust",  "login",    "logout",   "scoped-models", "hotkeys", "changelog",
    };
    std::string data = R"({"commands":[)";
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (i)
            data += ',';
        data += R"({"name":"/)";
        // Names are written without escaping, which holds only while they stay plain words without
        // quotes or backslashes.
        data += kNames[i];
        data += R"("})";
    }
    data += "]}";
    sendRpcData(state, command, data);
}

} // namespace vesk
