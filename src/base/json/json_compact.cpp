/*
 * Writes a parsed JSON value as compact text, with no spaces or line breaks, recursing once per
 * nesting level of arrays and objects. Strings and keys go through writeJsonString, and object
 * members come out in the order the ordered_json keeps them.
 */
#include "base/json/json_compact.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/json/json_text.h"

namespace vesk {

void writeCompactJson(std::string& out, const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    // A discarded or binary value has no JSON form and is written as null.
    switch (value.type()) {
    case T::null:
    case T::discarded:
        out += "null";
        return;
    case T::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case T::number_integer:
        out += std::to_string(value.get<int64_t>());
        return;
    case T::number_unsigned:
        out += formatInt(value.get<uint64_t>());
        return;
    case T::number_float: {
        // Shortest text that reads back as the same double.
        char buf[64];
        // to_chars without a format picks the shortest digits that read back as the same double;
        // 64 bytes is more than any double needs.
        auto r = std::to_chars(buf, buf + sizeof buf, value.get<double>());
        out.append(buf, r.ptr);
        return;
    }
    case T::string:
        writeJsonString(out, value.get_ref<const std::string&>());
        return;
    case T::binary:
        out += "null";
        return;
    case T::array: {
        out += '[';
        bool first = true;
        for (const auto& e : value) {
            if (!first)
                out += ',';
            first = false;
            writeCompactJson(out, e);
        }
        out += ']';
        return;
    }
    case T::object: {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            writeJsonString(out, k);
            // No space follows the colon or the comma, so equal documents give equal bytes.
            out += ':';
            writeCompactJson(out, v);
        }
        out += '}';
        return;
    }
    }
}

// Convenience form that starts from an empty string.
std::string writeCompactJson(const nlohmann::ordered_json& value) {
    std::string out;
    writeCompactJson(out, value);
    return out;
}

} // namespace vesk
