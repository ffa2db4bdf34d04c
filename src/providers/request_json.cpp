#include "providers/request_json.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace vesk {

using Json = nlohmann::ordered_json;

void writeJsonStringUtf8(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0; // start of the bytes not yet copied
    size_t i = 0;
    auto flush = [&](size_t upTo) {
        out.append(text.data() + run, upTo - run);
    };
    while (i < text.size()) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t len = utf8SequenceLength(text, i);
            if (len > 1) {
                i += len;
                continue;
            }
            flush(i);
            out.push_back('?');
            run = i += illFormedUtf8Span(text, i);
            continue;
        }
        flush(i);
        switch (c) {
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        default: {
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, 6);
        }
        }
        run = ++i;
    }
    flush(i);
    out.push_back('"');
}

Json parseJsonLenient(std::string_view text) {
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

void writeRequestJsonValue(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        out.append("null");
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        char buf[64];
        std::to_chars_result r;
        if (value.is_number_unsigned())
            r = std::to_chars(buf, buf + sizeof buf, value.get<uint64_t>());
        else if (value.is_number_integer())
            r = std::to_chars(buf, buf + sizeof buf, value.get<int64_t>());
        else
            r = std::to_chars(buf, buf + sizeof buf, value.get<double>());
        out.append(buf, r.ptr);
        return;
    }
    case Json::value_t::string:
        writeJsonStringUtf8(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            writeRequestJsonValue(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJsonStringUtf8(out, key);
            out.push_back(':');
            writeRequestJsonValue(out, member);
        }
        out.push_back('}');
        return;
    }
    default:
        out.append("null");
        return; // binary values never come out of the parser
    }
}

namespace {

void writeStringMember(std::string& out, const Json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        writeJsonStringUtf8(out, it->get_ref<const std::string&>());
    else
        out.append("\"\"");
}

} // namespace

void writeConvertedTools(std::string& out, std::string_view toolsJson, ToolListForm form) {
    Json tools = parseJsonLenient(toolsJson);
    if (tools.is_discarded() || !tools.is_array()) {
        out.append("[]");
        return;
    }
    std::string_view defaultSchema = form == ToolListForm::MessagesApi
                                         ? R"({"type":"object","properties":{},"required":[]})"
                                         : R"({"type":"object","properties":{}})";
    out.push_back('[');
    bool first = true;
    for (const auto& element : tools) {
        if (!element.is_object())
            continue;
        const Json* function = &element;
        if (auto it = element.find("function"); it != element.end()) {
            if (!it->is_object())
                continue;
            function = &*it;
        }
        if (!first)
            out.push_back(',');
        first = false;
        out.append(form == ToolListForm::ResponsesApi ? R"({"type":"function","name":)"
                                                      : R"({"name":)");
        writeStringMember(out, *function, "name");
        out.append(R"(,"description":)");
        writeStringMember(out, *function, "description");
        switch (form) {
        case ToolListForm::MessagesApi:
            out.append(R"(,"input_schema":)");
            break;
        case ToolListForm::ResponsesApi:
            out.append(R"(,"strict":false,"parameters":)");
            break;
        case ToolListForm::GenerativeLanguage:
            out.append(R"(,"parameters":)");
            break;
        }
        if (auto it = function->find("parameters"); it != function->end())
            writeRequestJsonValue(out, *it);
        else
            out.append(defaultSchema);
        out.push_back('}');
    }
    out.push_back(']');
}

void writeJsonValueOrString(std::string& out, std::string_view text) {
    if (!parseJsonLenient(text).is_discarded())
        out.append(text);
    else
        writeJsonStringUtf8(out, text);
}

void writeArgumentsObject(std::string& out, std::string_view arguments) {
    if (parseJsonLenient(arguments).is_object())
        out.append(arguments);
    else
        out.append("{}");
}

void writeToolListArray(std::string& out, std::string_view toolsJson) {
    if (parseJsonLenient(toolsJson).is_array())
        out.append(toolsJson);
    else
        out.append("[]");
}

} // namespace vesk
