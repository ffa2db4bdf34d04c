/*
 * Folds streamed reasoning_details chunks into a list of entries and writes them back as one JSON
 * array. add parses each chunk, finds the entry with the same unsigned "index" or appends a new
 * one, then merges each non-null member into it. Members keep arrival order: "text" and "summary"
 * strings accumulate as raw text, and other values are stored as compact JSON that replaces the
 * earlier value. json() re-quotes the accumulated text and copies the stored JSON unchanged.
 */
#include "agent/reasoning_details.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_writer.h"

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// The members whose pieces make up one text as they stream.
bool isAppendedText(std::string_view key) {
    return key == "text" || key == "summary";
}

} // namespace

void StreamedReasoningDetails::add(std::string_view text) {
    const Json entry = parseJsonDocument(text);
    if (!entry.is_object())
        return;
    std::optional<uint64_t> index;
    // An index that is negative, fractional or not a number counts as no index, so the chunk
    // always becomes a new entry.
    if (auto it = entry.find("index"); it != entry.end() && it->is_number_unsigned())
        index = it->get<uint64_t>();
    Entry* target = nullptr;
    if (index)
        for (Entry& known : entries_)
            if (known.index == index)
                target = &known;
    if (!target) {
        target = &entries_.emplace_back();
        target->index = index;
    }
    for (const auto& [key, value] : entry.items()) {
        if (value.is_null())
            continue;
        Member* member = nullptr;
        for (Member& known : target->members)
            if (known.key == key)
                member = &known;
        if (!member)
            member = &target->members.emplace_back(Member{key, {}, false});
        if (isAppendedText(key) && value.is_string()) {
            // A member that held a replaced JSON value drops it before its first piece, so a value
            // is never part JSON and part text; "text":"a" then "text":"b" gives "ab".
            if (!member->appended)
                member->value.clear();
            member->appended = true;
            member->value += value.get_ref<const std::string&>();
            continue;
        }
        member->appended = false;
        member->value.clear();
        writeJsonValue(member->value, value, kSessionJson);
    }
}

std::string StreamedReasoningDetails::json() const {
    std::string out = "[";
    for (const Entry& entry : entries_) {
        // A size above 1 means an entry was already written after the opening bracket.
        if (out.size() > 1)
            out.push_back(',');
        out.push_back('{');
        bool first = true;
        for (const Member& member : entry.members) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJsonString(out, member.key, kSessionJson);
            out.push_back(':');
            if (member.appended)
                writeJsonString(out, member.value, kSessionJson);
            else
                out.append(member.value);
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

} // namespace vesk
