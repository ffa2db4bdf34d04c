/*
 * Finds the top-level object of a hand-kept JSON file and turns whatever is wrong with the file
 * into one-line messages. configObjectOf takes the result of reading the file and sorts out a
 * missing, unreadable, oversized, blank, malformed or non-object file. It names each problem
 * through a ConfigFileReport, which puts the file's path in front and appends the line to a shared
 * ConfigProblems list. The member checks compare values against a JsonKind and build the member's
 * place with jsonMemberPath, so a line reads "path: member: expected ..., found ...".
 */
#include "base/json/config_file.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// A limit as the reader states it: "1 MiB", "64 KiB".
std::string sizeText(size_t bytes) {
    // The largest unit that divides the size exactly is chosen: 1048576 gives "1 MiB", 65536 gives
    // "64 KiB", 1500 gives "1500 bytes", and 0 also ends as "0 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return formatInt(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return formatInt(bytes / 1024) + " KiB";
    return formatInt(bytes) + " bytes";
}

bool plainWord(std::string_view key) {
    // An empty key is not plain, so jsonMemberPath quotes it and the message shows "" rather than
    // a bare trailing dot.
    if (key.empty())
        return false;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool hasKind(const Json& value, JsonKind kind) {
    switch (kind) {
    case JsonKind::String:
        return value.is_string();
    case JsonKind::Number:
        // Integers, unsigned numbers and floats all count as a number.
        return value.is_number();
    case JsonKind::Boolean:
        return value.is_boolean();
    case JsonKind::Object:
        return value.is_object();
    case JsonKind::Array:
        return value.is_array();
    }
    return false;
}

// Each phrase is worded to follow "expected " in wrongType's message.
std::string_view kindName(JsonKind kind) {
    switch (kind) {
    case JsonKind::String:
        return "a string";
    case JsonKind::Number:
        return "a number";
    case JsonKind::Boolean:
        return "true or false";
    case JsonKind::Object:
        return "an object";
    case JsonKind::Array:
        return "an array";
    }
    return "";
}

constexpr std::string_view kIgnored = "; the file is ignored";

} // namespace

void ConfigProblems::add(std::string_view path, std::string_view what) {
    std::string line(path);
    line.append(": ").append(what);
    lines.push_back(std::move(line));
}

std::string ConfigProblems::warningText(size_t from) const {
    std::string text;
    // With three lines and `from` 2, only the last is written; a `from` at or past the end gives
    // an empty text.
    for (size_t i = from; i < lines.size(); ++i)
        text.append("warning: ").append(lines[i]).append("\n");
    return text;
}

void ConfigFileReport::add(std::string_view what) const {
    if (problems_)
        problems_->add(path_, what);
}

void ConfigFileReport::wrongType(std::string_view member, std::string_view expected,
                                 const Json& found, std::string_view consequence) const {
    // Returns before building the message when no list is kept, so an inactive report costs no
    // string work.
    if (!problems_)
        return;
    std::string what(member);
    what.append(": expected ").append(expected).append(", found ").append(jsonTypeName(found));
    if (!consequence.empty())
        what.append("; ").append(consequence);
    add(what);
}

void ConfigFileReport::unknownWord(std::string_view member, std::string_view word,
                                   std::span<const std::string_view> words,
                                   std::string_view consequence) const {
    if (!problems_)
        return;
    std::string what(member);
    what.append(": ").append(quotedForMessage(word)).append(" is not one of ");
    // With words {"a", "b"} and word x this builds `member: "x" is not one of a, b; ` followed by
    // the consequence, which unlike wrongType is always appended.
    for (size_t i = 0; i < words.size(); ++i)
        what.append(i ? ", " : "").append(words[i]);
    what.append("; ").append(consequence);
    add(what);
}

void checkMemberKinds(const Json& object, std::string_view place,
                      std::initializer_list<ExpectedMember> members,
                      const ConfigFileReport& report) {
    for (const ExpectedMember& m : members) {
        auto it = object.find(m.key);
        // A member that is absent is passed over without a message; only a present value of
        // another type is named.
        if (it != object.end() && !hasKind(*it, m.kind))
            report.wrongType(jsonMemberPath(place, m.key), kindName(m.kind), *it);
    }
}

void checkEveryMemberKind(const Json& object, std::string_view place, JsonKind kind,
                          const ConfigFileReport& report) {
    // The object is an ordered_json, so items() and the messages follow the file's order.
    for (const auto& [key, value] : object.items())
        if (!hasKind(value, kind))
            report.wrongType(jsonMemberPath(place, key), kindName(kind), value);
}

std::string jsonMemberPath(std::string_view parent, std::string_view key) {
    std::string path(parent);
    // With an empty parent the key stands alone: ("", "model") gives "model", while ("a", "b c")
    // gives a."b c".
    if (!path.empty())
        path += '.';
    if (plainWord(key))
        path.append(key);
    else
        path.append(quotedForMessage(key));
    return path;
}

std::string jsonElementPath(std::string_view parent, size_t index) {
    std::string path(parent);
    path.append("[").append(formatInt(index)).append("]");
    return path;
}

std::string quotedForMessage(std::string_view text) {
    std::string out;
    writeJsonString(out, text, kEventJson);
    return out;
}

std::string_view jsonTypeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    // Every type not listed above, null included, reads as "null".
    default:
        return "null";
    }
}

std::optional<Json> configObjectOf(const Result<std::string>& read, size_t limit,
                                   const ConfigFileReport& report, bool cutAtLimit) {
    if (!read) {
        // A missing file returns none without a message; every other read error is named before
        // the file is dropped.
        if (read.error() == Error::FileNotFound)
            return std::nullopt;
        if (read.error() == Error::FileTooBig)
            report.add("larger than " + sizeText(limit) + std::string(kIgnored));
        else
            report.add("cannot be read (" + std::string(errorName(read.error())) + ")" +
                       std::string(kIgnored));
        return std::nullopt;
    }
    std::string_view text = *read;
    // With a limit of 1024 and a text of 1500 bytes under cutAtLimit, only the first 1024 bytes
    // are examined.
    const bool cut = cutAtLimit && text.size() > limit;
    if (cut)
        text = text.substr(0, limit);
    // A text of whitespace (or a byte-order mark) alone counts as empty, but a cut text whose kept
    // part is blank is named as too large, since the rest lay past the limit.
    if (skipJsonWhitespace(text, 0) == text.size()) {
        report.add(std::string(cut ? "larger than " + sizeText(limit) : "empty") +
                   std::string(kIgnored));
        return std::nullopt;
    }
    Json doc = parseJsonDocument(text);
    if (doc.is_discarded()) {
        // The cut can split a value, so a parse failure of a cut text is put down to the size
        // rather than to a syntax place that may not exist in the whole file.
        if (cut) {
            report.add("larger than " + sizeText(limit) + std::string(kIgnored));
            return std::nullopt;
        }
        // The refused text is parsed again only here, to give the line, column and reason.
        JsonSyntaxError where = locateJsonSyntaxError(text);
        report.add("invalid JSON at line " + formatInt(where.line) + ", column " +
                   formatInt(where.column) + ": " + where.reason + std::string(kIgnored));
        return std::nullopt;
    }
    // An array or scalar at the top is named by its type, as in "the top level is an array, not an
    // object; the file is ignored".
    if (!doc.is_object()) {
        report.add("the top level is " + std::string(jsonTypeName(doc)) + ", not an object" +
                   std::string(kIgnored));
        return std::nullopt;
    }
    return doc;
}

} // namespace vesk
