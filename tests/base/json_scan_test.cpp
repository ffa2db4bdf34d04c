#include "base/json/json_scan.h"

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
        // numbers out of double range are refused, those that round to zero are not
        "1E400",
        "[1e309]",
        "{\"a\":-1e400}",
        "1e-400",
        "4e-320",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "0.0000017976931348623159e314",
        "179.76931348623159e306",
        "0e999999999999",
        std::string(309, '9'),
        std::string(308, '9'),
        "0." + std::string(400, '0') + "1e400",
        // a byte-order mark opens a text only at its very start
        "\xEF\xBB\xBF{\"a\":1}",
        "\xEF\xBB\xBF 1",
        " \xEF\xBB\xBF{}",
        "\xEF\xBB\xBF",
        "\xEF\xBB{}",
        "[\xEF\xBB\xBF"
        "1]",
    };
    for (const auto& text : cases) {
        bool parsed = !nlohmann::ordered_json::parse(text, nullptr, false).is_discarded();
        EXPECT_EQ(isValidJson(text), parsed) << text;
    }
    // The parser stops reading at a NUL byte; the scanner refuses the text instead.
    using namespace std::string_literals;
    for (const std::string& text : {"{}\0"s, "{\"a\":1}\0\0\0"s, "1\0junk"s, "\0{}"s})
        EXPECT_FALSE(isValidJson(text)) << text.size();
}

// A nesting limit counts every array and object, empty ones included, as jsonNestingWithin does.
TEST(JsonScan, ValidationWithANestingLimit) {
    for (std::string text : {"[]", "[[]]", "[{}]", R"({"a":[{"b":{}}]})", "[[1],[[2]]]", "1"}) {
        for (size_t limit = 0; limit < 6; ++limit) {
            EXPECT_EQ(isValidJson(text, limit), jsonNestingWithin(text, limit))
                << text << " " << limit;
            std::array<std::optional<std::string_view>, 1> value;
            static constexpr std::array<std::string_view, 1> key = {"a"};
            if (text.starts_with('{')) {
                EXPECT_EQ(validJsonObjectMembers(text, key, value, limit),
                          jsonNestingWithin(text, limit));
            }
        }
    }
}

// The validating pass that also picks out the root object's members must answer exactly what
// the check followed by a member scan answers.
void expectOneScanAgrees(std::string_view text) {
    static constexpr std::array<std::string_view, 5> keys = {"type", "id", "message", "a", "c"};
    std::array<std::optional<std::string_view>, 5> together, apart;
    bool valid = validJsonObjectMembers(text, keys, together);
    size_t first = skipJsonWhitespace(text, 0);
    bool object = first < text.size() && text[first] == '{';
    ASSERT_EQ(valid, isValidJson(text) && object) << text;
    if (valid)
        scanJsonMembers(text, keys, apart);
    ASSERT_EQ(together, apart) << text;
}

// Random damage to real session lines (cut, dropped, doubled and replaced bytes) on a fixed seed:
// the scanner and the parser must agree on every result.
TEST(JsonScan, AgreesWithTheParserOnDamagedLines) {
    const std::vector<std::string> seeds = {
        R"({"type":"message","id":"a1b2c3d4","parentId":null,"timestamp":"2026-01-01T00:00:00.000Z","message":{"role":"toolResult","toolCallId":"c","content":[{"type":"text","text":"a\"b\\c\n\u00e9\ud83d\ude00 Ã©"}],"isError":false,"durationMs":12,"timestamp":-1.5e+3}})",
        R"({"a":[true,false,null,0,-0.5,1E9,{"b":{}},[]],"c":"\/\b\f\r\t"})",
    };
    const std::string alphabet = "{}[]\",:\\0123456789-+.eEtrufalsn \x01\x7f\xc3\xa9\xed\xa0\x80u";
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245 + 12345;
        return (state >> 8) & 0xffffff;
    };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[round % seeds.size()];
        int edits = 1 + next() % 3;
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = next() % text.size();
            switch (next() % 4) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, alphabet[next() % alphabet.size()]);
                break;
            case 2:
                text[at] = alphabet[next() % alphabet.size()];
                break;
            default:
                text.resize(at);
                break;
            }
        }
        bool parsed = !nlohmann::ordered_json::parse(text, nullptr, false).is_discarded();
        ASSERT_EQ(isValidJson(text), parsed) << text;
        accepted += parsed;
        expectOneScanAgrees(text);
    }
    EXPECT_GT(accepted, 100);
}

TEST(JsonScan, MembersAreFoundByDecodedKeyAndTheLastRepeatWins) {
    std::string_view text =
        R"({"type":"message","big":{"id":"inner","s":"}\"]"},"id":"a1","t\u0079pe":"custom","id":"a2"})";
    ASSERT_TRUE(isValidJson(text));
    static constexpr std::array<std::string_view, 3> keys = {"type", "id", "missing"};
    std::array<std::optional<std::string_view>, 3> values;
    scanJsonMembers(text, keys, values);
    EXPECT_EQ(jsonStringValue(values[0]), "custom");
    EXPECT_EQ(jsonStringValue(values[1]), "a2");
    EXPECT_FALSE(values[2]);
    EXPECT_EQ(findJsonMember(text, "big"), R"({"id":"inner","s":"}\"]"})");
    EXPECT_EQ(jsonStringValue(findJsonMember(text, "big")), std::nullopt);
    EXPECT_FALSE(findJsonMember("[1,2]", "id"));
    expectOneScanAgrees(text);
}

// Escapes that put a quote or a backslash at every offset of a long string, and values of every
// kind with white space around them: the member scans must step over each exactly.
TEST(JsonScan, MemberScansStepOverEveryValueShape) {
    std::vector<std::string> cases = {
        R"( { "a" : { } , "c" : [ ] , "type" : "x" } )",
        R"({"a":{"c":{"type":1}},"c":[{"a":2}],"id":-1.5e3})",
        R"({"a":"\\","c":"\\\"","id":"\"\\"})",
        R"({"type":true,"a":false,"c":null,"message":"m"})",
    };
    for (size_t at = 0; at < 40; ++at) {
        for (std::string_view escape : {R"(\")", R"(\\)", R"(\\\")", R"(\u0022)"}) {
            std::string value = std::string(at, 'v') + std::string(escape) + std::string(20, 'w');
            cases.push_back(R"({"a":")" + value + R"(","c":[")" + value + R"("],"id":"end"})");
        }
    }
    for (const auto& text : cases) {
        ASSERT_TRUE(isValidJson(text)) << text;
        expectOneScanAgrees(text);
        auto parsed = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(skipJsonValue(text, text.find('{')), text.rfind('}') + 1) << text;
        if (parsed.contains("id")) {
            EXPECT_EQ(nlohmann::ordered_json::parse(std::string(*findJsonMember(text, "id"))),
                      parsed["id"])
                << text;
        }
    }
}

TEST(JsonScan, NestingCountsBracketsOutsideStrings) {
    struct Case {
        std::string text;
        size_t limit;
        bool within;
    } cases[] = {
        {"", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {R"({"a":[{"b":[]}]})", 4, true},
        {R"({"a":[{"b":[]}]})", 3, false},
        {R"(["[[[[","\"[[[[",{}])", 2, true},
        {"[[[", 2, false},  // unclosed still counts
        {"]]][[", 2, true}, // stray closers never go below zero
        {std::string(600, '[') + std::string(600, ']'), 512, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(JsonScan, StringsDecodeEveryEscape) {
    EXPECT_EQ(jsonStringValue(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")"),
              "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(jsonStringValue(R"("")"), "");
    EXPECT_EQ(jsonStringValue(std::string_view("null")), std::nullopt);
}

TEST(JsonScan, ArrayElementsInOrder) {
    std::vector<std::string> seen;
    forEachJsonElement(R"([ {"a":[1,2]} , "x,y" ,3,null])", [&](std::string_view e) {
        seen.emplace_back(e);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":[1,2]})", R"("x,y")", "3", "null"}));
}

// Strings are stepped over and decoded sixteen bytes at a time: an escape at any place in or
// across those blocks, runs of backslashes before a quote, and strings ending at any length must
// come out as the parser reads them, and the member after the string must still be found.
TEST(JsonScan, EscapesAtEveryPlaceOfTheBlocks) {
    const std::vector<std::string> escapes = {
        "\\\"", "\\\\", "\\\\\\\"", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\\\\\\\", "\xc3\xa9\\/"};
    for (const std::string& escape : escapes)
        for (size_t before = 0; before < 40; ++before)
            for (size_t after : {0, 1, 14, 15, 16, 17, 33}) {
                std::string raw = "\"" + std::string(before, 'a') + escape + escape +
                                  std::string(after, 'b') + "\"";
                std::string text = "{\"s\":" + raw + ",\"next\":7}";
                SCOPED_TRACE(text);
                ASSERT_TRUE(isValidJson(text));
                std::array<std::optional<std::string_view>, 2> values;
                static constexpr std::array<std::string_view, 2> keys = {"s", "next"};
                scanJsonMembers(text, keys, values);
                EXPECT_EQ(values[0], std::optional<std::string_view>(raw));
                EXPECT_EQ(values[1], std::optional<std::string_view>("7"));
                EXPECT_EQ(jsonStringValue(values[0]),
                          nlohmann::json::parse(raw).get<std::string>());
            }
}

} // namespace
} // namespace vesk
