#include "providers/generative_schema.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// What a member of a schema may hold.
enum class Value {
    TypeName,   // one string naming a type the service knows
    Format,     // a string; on a string schema only the formats the service takes
    Text,       // a string
    Boolean,    // true or false
    Texts,      // an array of strings
    Properties, // an object of parameter names and their schemas
    Schema,     // one schema object
    Schemas,    // an array of schema objects
    Number,     // any number
    Count,      // a non-negative integer
    Data,       // any value: an example or a default, never looked into
};

struct Member {
    std::string_view name;
    Value value;
};

// The members of the generative-language API's Schema object (google.ai.generativelanguage
// Schema, "a select subset of an OpenAPI 3.0 schema object"), with the kind of value the service
// parses for each. Anything else, and any other kind of value, it refuses.
constexpr Member kSchemaMembers[] = {
    {"type", Value::TypeName},
    {"format", Value::Format},
    {"title", Value::Text},
    {"description", Value::Text},
    {"pattern", Value::Text},
    {"nullable", Value::Boolean},
    {"enum", Value::Texts},
    {"required", Value::Texts},
    {"propertyOrdering", Value::Texts},
    {"properties", Value::Properties},
    {"items", Value::Schema},
    {"anyOf", Value::Schemas},
    {"minimum", Value::Number},
    {"maximum", Value::Number},
    {"minItems", Value::Count},
    {"maxItems", Value::Count},
    {"minLength", Value::Count},
    {"maxLength", Value::Count},
    {"minProperties", Value::Count},
    {"maxProperties", Value::Count},
    {"default", Value::Data},
    {"example", Value::Data},
};

// The service's Type names; it reads them in any case.
constexpr std::string_view kTypeNames[] = {"string",  "number", "integer",
                                           "boolean", "array",  "object"};

// The only formats the developer API takes on a string schema ("uri", common in MCP schemas, is
// refused).
constexpr std::string_view kStringFormats[] = {"enum", "date-time"};

bool isTypeName(const Json& value) {
    if (!value.is_string())
        return false;
    const std::string& name = value.get_ref<const std::string&>();
    return std::ranges::any_of(
        kTypeNames, [&](std::string_view type) { return equalsIgnoringAsciiCase(name, type); });
}

bool isStringSchema(const Json& schema) {
    auto type = schema.find("type");
    return type != schema.end() && type->is_string() &&
           equalsIgnoringAsciiCase(type->get_ref<const std::string&>(), "string");
}

bool isStringFormat(const Json& format) {
    return std::ranges::find(kStringFormats, format.get_ref<const std::string&>()) !=
           std::end(kStringFormats);
}

// Whether a member's value is of its kind; the schemas it holds are pushed for the caller's walk.
bool valueFits(Value kind, const Json& value, const Json& schema,
               std::vector<const Json*>& reached) {
    switch (kind) {
    case Value::TypeName:
        return isTypeName(value);
    case Value::Format:
        return value.is_string() && (!isStringSchema(schema) || isStringFormat(value));
    case Value::Text:
        return value.is_string();
    case Value::Boolean:
        return value.is_boolean();
    case Value::Texts:
        return value.is_array() &&
               std::ranges::all_of(value, [](const Json& element) { return element.is_string(); });
    case Value::Properties:
    case Value::Schemas:
        if (kind == Value::Properties ? !value.is_object() : !value.is_array())
            return false;
        for (const Json& element : value)
            reached.push_back(&element);
        return true;
    case Value::Schema:
        reached.push_back(&value);
        return true;
    case Value::Number:
        return value.is_number();
    case Value::Count:
        return value.is_number_unsigned();
    case Value::Data:
        return true;
    }
    return false;
}

// Whether one schema's own members fit; the schemas it reaches are pushed for the caller's walk.
bool membersFit(const Json& schema, std::vector<const Json*>& reached) {
    for (const auto& [name, value] : schema.items()) {
        const auto* member =
            std::ranges::find(kSchemaMembers, std::string_view(name), &Member::name);
        if (member == std::end(kSchemaMembers) || !valueFits(member->value, value, schema, reached))
            return false;
    }
    return true;
}

} // namespace

bool fitsGenerativeSchema(const Json& schema) {
    if (!schema.is_object())
        return true;
    std::vector<const Json*> pending{&schema};
    while (!pending.empty()) {
        const Json* next = pending.back();
        pending.pop_back();
        if (!next->is_object() || !membersFit(*next, pending))
            return false;
    }
    return true;
}

} // namespace vesk
