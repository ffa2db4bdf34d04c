/*
 * Tests the JSON writers that build request bodies, and the SSE line splitter. writeJsonString
 * escapes text and replaces invalid UTF-8. writeConvertedTools rewrites a chat-style tool list
 * into the messages, responses and generative-language forms. writeJsonValueOrString and
 * writeArgumentsObject decide whether outside text is embedded raw or as a string. The generative
 * cases find which member a schema went under by cutting that member's name out of the output, and
 * the splitter test feeds a stream in fixed chunks to check line delivery, the remainder and the
 * cap.
 */
#include "providers/request_json.h"
#include "providers/sse_line_splitter.h"

#include "mcp/resource_tools.h"
#include "tools/builtin_tools.h"
#include "tools/command_tools.h"
#include "tools/tool_search_tool.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Writes the text as a quoted JSON string with the request options, so each expected value
// includes the surrounding quotes.
std::string quotedUtf8(std::string_view text) {
    std::string out;
    writeJsonString(out, text, kRequestJson);
    return out;
}

TEST(RequestJson, StringWriterEscapesAndReplacesBadUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\n\r\x1b\x7f/", R"("\t\n\r\u001b)"
                            "\x7f"
                            R"(/")"},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"\xC3\x28", "\"?(\""},
        {"\xE2\x82", "\"?\""},
        {"\xE2\x82\x41", "\"??A\""},
        {"\xED\xA0\x80", "\"???\""},
        {"\xF4\x90\x80\x80", "\"????\""},
        {"\xC0\x80", "\"??\""},
        {"\xFF", "\"?\""},
        {"ok\xF0\x9F\x98\x80", "\"ok\xF0\x9F\x98\x80\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(quotedUtf8(in), out) << in;
}

// Converts a tool list into the given form and returns the output for comparison.
std::string converted(std::string_view tools, ToolListForm form) {
    std::string out;
    writeConvertedTools(out, tools, form);
    return out;
}

TEST(RequestJson, ToolConversion) {
    // An empty array, text that is not JSON and an object each give an empty array.
    for (std::string_view bad : {"[]", "not json", R"({"a":1})"})
        EXPECT_EQ(converted(bad, ToolListForm::MessagesApi), "[]");
    // Mixed elements: a full function entry, a function given as a string, a bare number, a
    // top-level name with null parameters, and a function whose name is a number.
    std::string tools =
        R"([{"type":"function","function":{"name":"read","description":"Read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}},)"
        R"({"type":"function","function":"x"},7,)"
        R"({"name":"top","parameters":null},)"
        R"({"type":"function","function":{"name":5}}])";
    // Elements without a function object or a top-level name are dropped, and a top-level name is
    // used directly with its parameters copied even when null. A name that is not a string becomes
    // empty, and missing parameters become an empty object schema.
    EXPECT_EQ(
        converted(tools, ToolListForm::MessagesApi),
        R"([{"name":"read","description":"Read a file","input_schema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}},)"
        R"({"name":"top","description":"","input_schema":null},)"
        R"({"name":"","description":"","input_schema":{"type":"object","properties":{},"required":[]}}])");
    // The responses form adds type and strict false, and its default schema has no required list.
    EXPECT_EQ(
        converted(R"([{"function":{"name":"a","description":"d"}}])", ToolListForm::ResponsesApi),
        R"([{"type":"function","name":"a","description":"d","strict":false,"parameters":{"type":"object","properties":{}}}])");
    // This schema lands under parametersJsonSchema, and its numbers are copied without
    // reformatting, including one at the top of the 64-bit unsigned range.
    EXPECT_EQ(
        converted(
            R"([{"function":{"name":"a","parameters":{"n":1.5,"m":-2,"big":18446744073709551615}}}])",
            ToolListForm::GenerativeLanguage),
        R"([{"name":"a","description":"","parametersJsonSchema":{"n":1.5,"m":-2,"big":18446744073709551615}}])");
}

// The generative dialect's "parameters" takes only the service's Schema subset; every other
// schema goes, unchanged, under "parametersJsonSchema", and nothing else about the element moves.
TEST(RequestJson, GenerativeSchemasOutsideTheSubsetGoUnderParametersJsonSchema) {
    // Returns the member name the schema was written under, or a <changed: ...> marker if anything
    // else differs from the input. Each case therefore checks both where the schema went and that
    // its bytes are untouched.
    auto memberOf = [](std::string_view schema) {
        const std::string element =
            converted(R"([{"function":{"name":"t","description":"d","parameters":)" +
                          std::string(schema) + "}}]",
                      ToolListForm::GenerativeLanguage);
        const std::string head = R"([{"name":"t","description":"d",")";
        // The search starts after head, so the first quote-colon it finds ends the member name.
        const size_t colon = element.find("\":", head.size());
        if (!element.starts_with(head) || colon == std::string::npos ||
            element.substr(colon + 2) != std::string(schema) + "}]")
            return "<changed: " + element + ">";
        return element.substr(head.size(), colon - head.size());
    };
    // Schemas fall outside the subset here for several reasons: a $schema key,
    // additionalProperties, a type list, an integer enum, a uri format, an unknown type name,
    // const, a boolean schema and a negative minItems.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object"})",
         "parametersJsonSchema"},
        {R"({"type":"object","properties":{"xs":{"type":"array","items":{"type":"object","additionalProperties":false}}}})",
         "parametersJsonSchema"},
        {R"({"type":"object","properties":{"v":{"type":["string","null"]}}})",
         "parametersJsonSchema"},
        {R"({"type":"object","properties":{"n":{"type":"integer","enum":[0,2,4]}}})",
         "parametersJsonSchema"},
        {R"({"type":"object","properties":{"u":{"type":"string","format":"uri"}}})",
         "parametersJsonSchema"},
        {R"({"type":"object","properties":{"e":{"type":"enum"}}})", "parametersJsonSchema"},
        {R"({"anyOf":[{"type":"string"},{"const":"x"}]})", "parametersJsonSchema"},
        {R"({"type":"object","properties":{"v":true}})", "parametersJsonSchema"},
        {R"({"type":"array","minItems":-1})", "parametersJsonSchema"},
        {R"({"type":"object","additionalProperties":false,"properties":{}})",
         "parametersJsonSchema"},
        // What fits: names are parameters, not members; data is never looked into.
        {R"({"type":"object","properties":{"additionalProperties":{"type":"string"}}})",
         "parameters"},
        {R"({"type":"object","default":{"$schema":1},"example":[{"const":2}]})", "parameters"},
        {R"({"type":"OBJECT","properties":{"when":{"type":"String","format":"date-time"},)"
         R"("n":{"type":"number","format":"double","minimum":-1.5,"maximum":2},)"
         R"("xs":{"type":"array","items":{"type":"string","enum":["a","b"]},"minItems":1},)"
         R"("o":{"anyOf":[{"type":"integer"},{"type":"boolean","nullable":true}]}},)"
         R"("required":["when"],"propertyOrdering":["when","n"],"title":"T","description":"D"})",
         "parameters"},
        {"null", "parameters"},
        {"[1]", "parameters"},
    };
    for (const auto& [schema, member] : cases)
        EXPECT_EQ(memberOf(schema), member) << schema;
}

// The schemas vesk itself offers: the built-in tools' and tool_search's fit the subset and keep
// their bytes; a command tool without a schema and the MCP resource tools do not.
TEST(RequestJson, OwnToolSchemasGoWhereTheServiceTakesThem) {
    // Every built-in tool's schema, and tool_search's, must come back under parameters byte for
    // byte.
    std::vector<ToolDefinition> tools = builtinToolDefinitions();
    tools.push_back(makeToolSearchTool());
    for (const ToolDefinition& tool : tools) {
        const std::string list =
            R"([{"type":"function","function":{"name":"t","parameters":)" + tool.parameters + "}}]";
        EXPECT_EQ(converted(list, ToolListForm::GenerativeLanguage),
                  R"([{"name":"t","description":"","parameters":)" + tool.parameters + "}]")
            << tool.name;
    }
    // The default command-tool schema and the schemas of mcpResourceToolDefinitions(nullptr) must
    // all go under parametersJsonSchema.
    std::vector<std::string> outside{std::string(kDefaultCommandToolSchema)};
    for (const ToolDefinition& tool : mcpResourceToolDefinitions(nullptr))
        outside.push_back(tool.parameters);
    for (const std::string& schema : outside) {
        const std::string list = R"([{"function":{"name":"t","parameters":)" + schema + "}}]";
        EXPECT_EQ(converted(list, ToolListForm::GenerativeLanguage),
                  R"([{"name":"t","description":"","parametersJsonSchema":)" + schema + "}]");
    }
}

TEST(RequestJson, OutsideJsonIsCheckedBeforeItIsEmbedded) {
    auto valueOrString = [](std::string_view t) {
        std::string out;
        writeJsonValueOrString(out, t);
        return out;
    };
    EXPECT_EQ(valueOrString(R"({"a":[1,2]})"), R"({"a":[1,2]})");
    EXPECT_EQ(valueOrString("{ not json"), R"("{ not json")");
    // Two objects back to back are not one JSON value, so the text is embedded as an escaped
    // string.
    EXPECT_EQ(valueOrString(R"({"a":1}{"b":2})"), R"("{\"a\":1}{\"b\":2}")");
    auto arguments = [](std::string_view t) {
        std::string out;
        writeArgumentsObject(out, t);
        return out;
    };
    EXPECT_EQ(arguments(R"({"path":"x"})"), R"({"path":"x"})");
    // Anything other than one complete JSON object becomes {}, including an empty string, a
    // cut-off object, an array, a string and trailing garbage.
    for (std::string_view bad : {"", R"({"path":"x)", "[1]", "\"s\"", "{}}"})
        EXPECT_EQ(arguments(bad), "{}") << bad;
}

TEST(SseLineSplitter, GathersLinesAcrossChunksAndStopsAtTheCap) {
    SseLineSplitter splitter;
    std::vector<std::string> lines;
    auto collect = [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    };
    // A 200000-byte data line spans 200 or more chunks of 1000 bytes and must still come out as
    // one line with its newline.
    std::string longLine = "data: " + std::string(200000, 'x') + "\n";
    std::string stream = "a\r\nb\n" + longLine + "tail";
    for (size_t i = 0; i < stream.size(); i += 1000)
        ASSERT_TRUE(splitter.feed(std::string_view(stream).substr(i, 1000), collect));
    ASSERT_EQ(lines.size(), 3u);
    // Lines are delivered with their terminator, CRLF included.
    EXPECT_EQ(lines[0], "a\r\n");
    EXPECT_EQ(lines[2], longLine);
    // Text after the last newline is held back until takeRemainder.
    EXPECT_EQ(splitter.takeRemainder(), "tail");

    // With a cap of 16, the first 10 bytes fit. The next 10 push the pending line past 16 before
    // its newline arrives, so feed returns false, overflowed is set and no line reaches the
    // callback.
    SseLineSplitter small(16);
    EXPECT_TRUE(small.feed("0123456789", collect));
    EXPECT_FALSE(small.feed("0123456789\n", collect));
    EXPECT_TRUE(small.overflowed());
    EXPECT_EQ(lines.size(), 3u);
}

} // namespace
} // namespace vesk
