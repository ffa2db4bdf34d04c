/*
 * Writes the parts of request bodies that come from outside text. writeConvertedTools parses the
 * chat-completions tool list once and writes each tool again in the target dialect's shape,
 * choosing the schema member per dialect. The other helpers pass text through when it parses as
 * the wanted kind of JSON; otherwise they write an empty object or a quoted string instead, so the
 * body stays valid.
 */
#include "providers/request_json.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "providers/generative_schema.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// A missing or non-string member is written as "", so every tool keeps its name and description
// slots.
void writeStringMember(std::string& out, const Json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        writeJsonString(out, it->get_ref<const std::string&>(), kRequestJson);
    else
        out.append("\"\"");
}

// The member before the schema in the dialect's element, with what precedes it. The generative
// dialect's "parameters" takes only its own Schema subset; any other schema must travel as
// "parametersJsonSchema" or the service refuses the whole request.
std::string_view schemaMember(ToolListForm form, const Json* schema) {
    switch (form) {
    case ToolListForm::MessagesApi:
        return R"(,"input_schema":)";
    case ToolListForm::ResponsesApi:
        return R"(,"strict":false,"parameters":)";
    case ToolListForm::GenerativeLanguage:
        // A tool without a schema keeps "parameters".
        return !schema || fitsGenerativeSchema(*schema) ? R"(,"parameters":)"
                                                        : R"(,"parametersJsonSchema":)";
    }
    return R"(,"parameters":)";
}

} // namespace

void writeConvertedTools(std::string& out, std::string_view toolsJson, ToolListForm form) {
    Json tools = parseJsonDocument(toolsJson);
    // Unparsable text, or anything that is not an array, gives an empty tool list rather than a
    // broken body.
    if (tools.is_discarded() || !tools.is_array()) {
        out.append("[]");
        return;
    }
    // This schema is used when a tool has no "parameters"; the Messages API form also gets an
    // empty "required" list.
    std::string_view defaultSchema = form == ToolListForm::MessagesApi
                                         ? R"({"type":"object","properties":{},"required":[]})"
                                         : R"({"type":"object","properties":{}})";
    out.push_back('[');
    bool first = true;
    for (const auto& element : tools) {
        if (!element.is_object())
            continue;
        const Json* function = &element;
        // Both the wrapped {"function":{...}} element and a bare tool object are read; a
        // "function" that is not an object drops the element.
        if (auto it = element.find("function"); it != element.end()) {
            if (!it->is_object())
                continue;
            function = &*it;
        }
        // Skipped elements never reach this point, so commas fall only between tools that are
        // written.
        if (!first)
            out.push_back(',');
        first = false;
        // For example, {"type":"function","function":{"name":"read"}} in the Responses form
        // becomes
        // {"type":"function","name":"read","description":"","strict":false,"parameters":{"type":"object","properties":{}}}.
        out.append(form == ToolListForm::ResponsesApi ? R"({"type":"function","name":)"
                                                      : R"({"name":)");
        writeStringMember(out, *function, "name");
        out.append(R"(,"description":)");
        writeStringMember(out, *function, "description");
        const auto parameters = function->find("parameters");
        const Json* schema = parameters != function->end() ? &*parameters : nullptr;
        out.append(schemaMember(form, schema));
        if (schema)
            writeJsonValue(out, *schema, kRequestJson);
        else
            out.append(defaultSchema);
        out.push_back('}');
    }
    out.push_back(']');
}

void writeJsonValueOrString(std::string& out, std::string_view text) {
    // Text that parses is copied byte for byte, not serialized again; anything else becomes a
    // quoted, escaped string.
    if (!parseJsonDocument(text).is_discarded())
        out.append(text);
    else
        writeJsonString(out, text, kRequestJson);
}

void writeArgumentsObject(std::string& out, std::string_view arguments) {
    // Only an object passes: "[1]" or a cut-off "{\"a\":" becomes {}.
    if (parseJsonDocument(arguments).is_object())
        out.append(arguments);
    else
        out.append("{}");
}

std::vector<const ImageBlock*> imagesOf(std::span<const RequestMessage> messages) {
    std::vector<const ImageBlock*> images;
    for (const RequestMessage& message : messages)
        for (const ContentBlock& block : message.content)
            if (const auto* image = std::get_if<ImageBlock>(&block))
                images.push_back(image);
    return images;
}

bool holdsTools(std::string_view toolsJson) {
    const auto tools = parseJsonDocument(toolsJson);
    // An empty array counts as no tools.
    return tools.is_array() && !tools.empty();
}

} // namespace vesk
