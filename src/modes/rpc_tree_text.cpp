/*
 * Turns session entries into the coloured, indented lines of a tree listing. formatRpcTreeText
 * indexes the entries by id, then, for each entry, counts its steps up the parent chain to set the
 * indent and asks rpcTreeLabel for the text. rpcTreeLabel parses the entry's JSON line, takes the
 * text from messageText and shortens it with cutAtCharacter.
 */
#include "modes/rpc_tree_text.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/utf8.h"

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// The longest prefix of at most `limit` bytes that does not end inside a well-formed character;
// an ill-formed byte counts as one character of its own.
std::string_view cutAtCharacter(std::string_view text, size_t limit) {
    // Text that already fits is returned whole, without scanning it character by character.
    if (text.size() <= limit)
        return text;
    size_t end = 0;
    while (end < text.size()) {
        size_t n = utf8SequenceLength(text, end);
        // An ill-formed byte advances by one, so the loop always moves forward and that byte is
        // kept on its own.
        if (n == 0)
            n = 1;
        // With a limit of 48, 47 ASCII bytes followed by a 3-byte character give 47 + 3 > 48, so
        // 47 bytes are returned.
        if (end + n > limit)
            break;
        end += n;
    }
    return text.substr(0, end);
}

std::string_view messageText(const Json& message) {
    auto content = message.find("content");
    if (content == message.end())
        return {};
    if (content->is_string())
        return content->get_ref<const std::string&>();
    // Only the first element of a content array is read; any later parts add nothing to the label.
    if (content->is_array() && !content->empty() && content->front().is_object()) {
        auto text = content->front().find("text");
        if (text != content->front().end() && text->is_string())
            return text->get_ref<const std::string&>();
    }
    return {};
}

} // namespace

std::string rpcTreeLabel(std::string_view line) {
    Json doc = parseJsonDocument(line);
    if (doc.is_discarded() || !doc.is_object())
        return {};
    auto type = doc.find("type");
    if (type == doc.end())
        return {};
    // A "type" that is present but not a string yields "?", while a missing one yields an empty
    // label.
    if (!type->is_string())
        return "?";
    const std::string& word = type->get_ref<const std::string&>();
    if (word != "message")
        return word;
    auto message = doc.find("message");
    if (message == doc.end() || !message->is_object())
        return {};
    auto role = message->find("role");
    if (role == message->end())
        return {};
    // A role that is not a string still gets the space and the message text after its "?".
    std::string label = role->is_string() ? role->get<std::string>() : "?";
    label += ' ';
    label += cutAtCharacter(messageText(*message), kRpcTreeLabelBytes);
    return label;
}

std::string formatRpcTreeText(std::span<const SessionEntryRef* const> entries) {
    std::unordered_map<std::string_view, const SessionEntryRef*> byId;
    byId.reserve(entries.size());
    for (const SessionEntryRef* entry : entries)
        byId.emplace(entry->id, entry); // the first entry of an id wins
    // Steps beyond this many add no indentation, so the walk stops there.
    const size_t stepLimit = std::min(entries.size() + 2, kRpcTreeMaxIndent / 2);

    std::string text;
    for (const SessionEntryRef* entry : entries) {
        size_t steps = 0;
        const SessionEntryRef* at = entry;
        // The step limit also ends a cycle. Three entries that name each other as parents give a
        // limit of min(3 + 2, 32) = 5, so each of them is indented 10 spaces.
        while (at && at->parentId && steps < stepLimit) {
            ++steps;
            auto parent = byId.find(*at->parentId);
            at = parent == byId.end() ? nullptr : parent->second;
        }
        text.append(std::min(steps * 2, kRpcTreeMaxIndent), ' ');
        text += entry->kind == SessionEntryKind::Message ? "\x1b[96m" : "\x1b[90m";
        text += rpcTreeLabel(entry->line);
        text += "\x1b[0m\n";
    }
    return text;
}

} // namespace vesk
