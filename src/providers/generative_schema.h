// Where a tool's parameter schema goes in a generative-language function declaration. The
// service reads "parameters" as its own Schema object, a small subset of OpenAPI 3.0, and refuses
// the whole request (400 INVALID_ARGUMENT) when a schema holds anything else: a "$schema", an
// "additionalProperties", a type list, a number in "enum". MCP servers and command tools send
// such schemas all the time. "parametersJsonSchema" takes full JSON Schema, so a schema that does
// not fit the subset goes there instead; one that fits keeps "parameters", byte for byte as the
// service has always received it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vesk {

// Whether the schema, and every schema reached from it through a "properties" value, "items" and
// each element of "anyOf", holds only what the service's Schema object takes. A schema that is
// not an object (null, say) is passed as it is, under "parameters": it is not ours to judge.
// Linear in the size of the schema; deep nesting costs no stack.
bool fitsGenerativeSchema(const nlohmann::ordered_json& schema);

} // namespace vesk
