/*
 * Checks the JSON scanner against nlohmann's parser as the reference for which texts are valid. It
 * also checks member lookup by decoded key with the last repeat winning, decoding of string
 * escapes, and walking array elements in order. The scanner returns values as raw slices of the
 * input text, and jsonStringValue turns a string slice into its decoded text.
 */
#include "session/json_scan.h"

#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// The scanner must accept exactly what the JSON parser accepts, so a damaged line is skipped the
// same way whichever reads it.
TEST(JsonScan, AgreesWithTheParserOnValidity) {
    const std::vector<std::string> cases = {
        R"({"a":1})",
        R"( {"a" : [1, 2.5e-3, -0, true, false, null, "x"]} )",
        "{}",
        "[]",
        "[[]]",
        R"({"a":{"b":{"c":[{}]}}})",
        R"("\u00e9\ud83d\ude00\n\/")",
        "1",
        "-1.0E+2",
        // rejected
        "",
        " ",
        "{",
        "}",
        "{\"a\":1",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "01",
        "1.",
        "-",
        ".5",
        "1e",
        "tru",
        "nul",
        "\"abc",
        "\"a\x01\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\udc00\"",
        "\"\\ud800\"",
        "\"\\ud800\\u0041\"",
        "\"\xff\"",
        "\"\xc3\"",
        "\"\xed\xa0\x80\"",
        "{\"a\":1}}",
        "[1] [2]",
        "{\"a\":1}\x01",
        "{'a':1}",
        "[1 2]",
        "\"\xe2\x82\xac\"",
        std::string("{\"a\":\"") + std::string(100, 'x') + "\"}",
        std::string("{\"a\":\"") + std::string(100, 'x') + "\\\"\"}",
        std::string("{\"a\":\"") + std::string(37, 'y') + "\x1f\"}",
    };
    for (const auto& text : cases) {
        // The parse call passes no callback and turns exceptions off, so bad input yields a
        // discarded value instead of throwing. Its is_discarded result is then the reference
        // verdict for each case.
        bool parsed = !nlohmann::ordered_json::parse(text, nullptr, false).is_discarded();
        EXPECT_EQ(isValidJson(text), parsed) << text;
    }
}

// A string holding "}\"]" inside "big" must not end the object early. The nested "id":"inner" must
// not match the top-level key. The escaped key must count as "type", so its later value "custom"
// replaces "message".
TEST(JsonScan, MembersAreFoundByDecodedKeyAndTheLastRepeatWins) {
    std::string_view text =
        R"({"type":"message","big":{"id":"inner","s":"}\"]"},"id":"a1","t\u0079pe":"custom","id":"a2"})";
    ASSERT_TRUE(isValidJson(text));
    // Keys and values pair up by index, and values[2] stays empty because "missing" never occurs.
    static constexpr std::array<std::string_view, 3> keys = {"type", "id", "missing"};
    std::array<std::optional<std::string_view>, 3> values;
    scanJsonMembers(text, keys, values);
    EXPECT_EQ(jsonStringValue(values[0]), "custom");
    EXPECT_EQ(jsonStringValue(values[1]), "a2");
    EXPECT_FALSE(values[2]);
    EXPECT_EQ(findJsonMember(text, "big"), R"({"id":"inner","s":"}\"]"})");
    // A member whose value is an object has no string value.
    EXPECT_EQ(jsonStringValue(findJsonMember(text, "big")), std::nullopt);
    // An array top level has no members, so the lookup finds nothing.
    EXPECT_FALSE(findJsonMember("[1,2]", "id"));
}

TEST(JsonScan, StringsDecodeEveryEscape) {
    // A surrogate pair must come out as one four-byte UTF-8 sequence, not as two separate code
    // points.
    EXPECT_EQ(jsonStringValue(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")"),
              "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(jsonStringValue(R"("")"), "");
    EXPECT_EQ(jsonStringValue(std::string_view("null")), std::nullopt);
}

TEST(JsonScan, ArrayElementsInOrder) {
    std::vector<std::string> seen;
    // Each element arrives as its raw text with the surrounding spaces dropped. The comma inside
    // "x,y" must not split that element. The callback returns true on every call, and all four
    // elements are expected.
    forEachJsonElement(R"([ {"a":[1,2]} , "x,y" ,3,null])", [&](std::string_view e) {
        seen.emplace_back(e);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":[1,2]})", R"("x,y")", "3", "null"}));
}

} // namespace
} // namespace vesk
