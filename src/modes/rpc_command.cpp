#include "modes/rpc_command.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"

namespace vesk {

namespace {

constexpr std::array<std::string_view, kRpcCommandTypeCount> kWords = {
    "prompt",
    "steer",
    "follow_up",
    "abort",
    "clear_queue",
    "new_session",
    "get_state",
    "set_model",
    "cycle_model",
    "get_available_models",
    "set_thinking_level",
    "cycle_thinking_level",
    "get_available_thinking_levels",
    "set_steering_mode",
    "set_follow_up_mode",
    "compact",
    "set_auto_compaction",
    "bash",
    "get_session_stats",
    "export_html",
    "switch_session",
    "clone",
    "get_entries",
    "get_tree",
    "get_last_assistant_text",
    "set_session_name",
    "get_messages",
    "get_commands",
};

using Json = nlohmann::ordered_json;

// The member's string when it is a string (empty ones included).
const std::string* stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

std::optional<std::string> nonEmptyString(const Json& object, const char* key) {
    const std::string* value = stringMember(object, key);
    if (!value || value->empty())
        return std::nullopt;
    return *value;
}

} // namespace

std::optional<RpcCommandType> findRpcCommandType(std::string_view word) {
    for (size_t i = 0; i < kWords.size(); ++i)
        if (kWords[i] == word)
            return static_cast<RpcCommandType>(i);
    return std::nullopt;
}

std::variant<RpcCommand, RpcParseError> parseRpcCommandLine(std::string_view line) {
    // Read like every other JSON from outside: a NUL byte or deep nesting is refused before
    // anything is built, so a hostile line costs one scan. Duplicate keys: the last one counts.
    // A string cut inside a character (a client that shortened a prompt by UTF-16 index leaves
    // half a surrogate pair; a stray byte) costs that character, not the command: a client
    // waiting for its id would otherwise wait forever.
    Json doc = parseIncomingJsonDocument(line);
    if (doc.is_discarded())
        return RpcParseError{kRpcInvalidJson};
    if (!doc.is_object())
        return RpcParseError{kRpcNotObject};
    const std::string* type = stringMember(doc, "type");
    if (!type)
        return RpcParseError{kRpcMissingType};

    RpcCommand command;
    command.type = *type;
    if (const std::string* id = stringMember(doc, "id"))
        command.id = *id;
    for (const char* key : {"message", "command", "customInstructions", "name", "outputPath"}) {
        if (auto text = nonEmptyString(doc, key)) {
            command.text = std::move(text);
            break;
        }
    }
    command.modelId = nonEmptyString(doc, "modelId");
    command.provider = nonEmptyString(doc, "provider");
    command.mode = nonEmptyString(doc, "mode");
    command.level = nonEmptyString(doc, "level");
    if (auto it = doc.find("enabled"); it != doc.end() && it->is_boolean())
        command.enabled = it->get<bool>();
    if (auto it = doc.find("excludeFromContext"); it != doc.end() && it->is_boolean())
        command.excludeFromContext = it->get<bool>();
    return command;
}

} // namespace vesk
