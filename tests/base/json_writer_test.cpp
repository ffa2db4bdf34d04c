#include "base/json/json_writer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Every byte class a style may treat differently, in one text: control bytes with and without a
// short form, DEL, the quote and the backslash, a stray continuation byte, U+2028, a two-byte
// letter, and last a sequence cut off by the end of the text.
constexpr std::string_view kAwkward = "\x01\x1b\x1f\t\n\r\x7f\"\\a\x80"
                                      "b\xE2\x80\xA8\xC3\xA9x\xE2\x82";

// The same document's numbers: negative, beyond the signed range, large, small, negative zero and
// one whose plain decimal needs hundreds of digits.
constexpr std::string_view kNumbers = R"([-5,18446744073709551615,1e20,0.000012,-0.0,1.5,1e300])";

#define FFFD "\xEF\xBF\xBD"

struct StyleCase {
    const char* name;
    JsonStyle style;
    std::string_view escaped; // kAwkward between the quotes
    std::string numbers;      // kNumbers written back
};

const std::string kShortest = "[-5,18446744073709551615,1e+20,1.2e-05,-0,1.5,1e+300]";
const std::string kPlain =
    "[-5,18446744073709552000,100000000000000000000,0.000012,0,1.5,1" + std::string(300, '0') + "]";
const std::string kFixed = "[-5,18446744073709551615,100000000000000000000,0.000012,-0,1.5,0]";

// Lower-case escapes, no UTF-8 check: tool lists, the MCP files.
constexpr std::string_view kLowerPassThrough = "\\u0001\\u001b\\u001f\\t\\n\\r\x7f\\\"\\\\a\x80"
                                               "b\xE2\x80\xA8\xC3\xA9x\xE2\x82";

const StyleCase kCases[] = {
    {"session", kSessionJson,
     "\\u0001\\u001B\\u001F\\t\\n\\r\x7f\\\"\\\\a" FFFD "b\xE2\x80\xA8\xC3\xA9x" FFFD FFFD, kPlain},
    {"config", kConfigJson,
     "\\u0001\\u001B\\u001F\\t\\n\\r\x7f\\\"\\\\a" FFFD "b\xE2\x80\xA8\xC3\xA9x" FFFD FFFD,
     kShortest},
    {"mcp result", kMcpResultJson,
     "\\u0001\\u001B\\u001F\\t\\n\\r\x7f\\\"\\\\a" FFFD "b\xE2\x80\xA8\xC3\xA9x" FFFD FFFD,
     kShortest},
    {"request", kRequestJson, "\\u0001\\u001b\\u001f\\t\\n\\r\x7f\\\"\\\\a?b\xE2\x80\xA8\xC3\xA9x?",
     kShortest},
    {"trust file", kTrustFileJson,
     "\\u0001\\u001B\\u001F\\t\\n\\r\x7f\\\"\\\\a\x80"
     "b\xE2\x80\xA8\xC3\xA9x\xE2\x82",
     kShortest},
    {"rpc response", kRpcResponseJson,
     "\\u0001\\u001B\\u001F\\u0009\\u000A\\u000D\x7f\\\"\\\\a" FFFD
     "b\xE2\x80\xA8\xC3\xA9x" FFFD FFFD,
     kShortest},
    {"event", kEventJson,
     "\\u0001\\u001b\\u001f\\t\\n\\r\x7f\\\"\\\\a" FFFD "b\xE2\x80\xA8\xC3\xA9x" FFFD FFFD,
     kShortest},
    {"hook input", kHookInputJson,
     "\\u0001\\u001b\\u001f\\t\\n\\r\x7f\\\"\\\\a" FFFD "b\xE2\x80\xA8\xC3\xA9x" FFFD FFFD,
     kShortest},
    {"tool list", kToolListJson, kLowerPassThrough, kShortest},
    {"auth file", kAuthFileJson, kLowerPassThrough, kShortest},
    {"mcp file", kMcpJson, kLowerPassThrough, kShortest},
    {"mcp protocol", kMcpProtocolJson, kLowerPassThrough, kShortest},
    {"display", kDisplayJson, kLowerPassThrough, kFixed},
};

TEST(JsonWriter, EachStyleOverTheSameAwkwardInput) {
    auto numbers = nlohmann::ordered_json::parse(kNumbers);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string quoted;
        writeJsonString(quoted, kAwkward, c.style);
        EXPECT_EQ(quoted, "\"" + std::string(c.escaped) + "\"");
        EXPECT_EQ(jsonEscaped(kAwkward, c.style), c.escaped);
        EXPECT_EQ(jsonEscapedSize(kAwkward, c.style), c.escaped.size());
        EXPECT_EQ(jsonValueText(numbers, c.style), c.numbers);
        // Strings inside a value, keys included, are written in the same style.
        nlohmann::ordered_json object{{std::string(kAwkward), std::string(kAwkward)}};
        std::string expected(c.escaped);
        EXPECT_EQ(jsonValueText(object, c.style), "{\"" + expected + "\":\"" + expected + "\"}");
    }
}

TEST(JsonWriter, IllFormedUtf8Replacement) {
    struct Case {
        std::string_view in, perByte, questionMark;
    };
    const Case cases[] = {
        {"fo\x80", "fo" FFFD, "fo?"},
        {"\xED\xA0\x80", FFFD FFFD FFFD, "???"}, // a surrogate
        {"x\xE2\x82", "x" FFFD FFFD, "x?"},      // cut off by the end
        {"\xE2\x82\x41", FFFD FFFD "A", "??A"},  // cut off by a letter
        {"\xC3(", FFFD "(", "?("},
        {"\xC0\xAF", FFFD FFFD, "??"}, // overlong
        {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD, "????"},
        {"\xFF", FFFD, "?"},
        // Past the first sixteen bytes, where the well-formedness check stops stepping over ASCII.
        {"an emoji after sixteen \xF0\x9F\x98\x80", "an emoji after sixteen \xF0\x9F\x98\x80",
         "an emoji after sixteen \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonEscaped(c.in, kSessionJson), c.perByte) << c.in;
        EXPECT_EQ(jsonEscaped(c.in, kRequestJson), c.questionMark) << c.in;
        EXPECT_EQ(jsonEscapedSize(c.in, kRequestJson), c.questionMark.size()) << c.in;
    }
}

TEST(JsonWriter, ValueShapes) {
    auto doc = nlohmann::ordered_json::parse(
        R"( { "z" : [ true , false , null , {} , [] ] , "a" : { "k" : "v" } , "" : 0 } )");
    // Document order, no white space.
    EXPECT_EQ(jsonValueText(doc, kConfigJson),
              R"({"z":[true,false,null,{},[]],"a":{"k":"v"},"":0})");
    EXPECT_EQ(jsonValueText(nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded),
                            kConfigJson),
              "null");
    EXPECT_EQ(jsonValueText(nlohmann::ordered_json::binary(std::vector<std::uint8_t>{1, 2}),
                            kSessionJson),
              "null");
}

} // namespace
} // namespace vesk
