#include "base/json/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/utf8.h"

namespace vesk {
namespace {

TEST(JsonText, FindRawStringField) {
    std::string_view line = R"({"type":"message","message":{"role":"user"}})";
    EXPECT_EQ(findRawJsonStringField(line, "role"), "user");
    EXPECT_EQ(findRawJsonStringField(line, "type"), "message");
    EXPECT_EQ(findRawJsonStringField(line, "id"), std::nullopt);
    EXPECT_EQ(findRawJsonStringField(R"({"a": "x"})", "a"), std::nullopt);
    EXPECT_EQ(findRawJsonStringField(R"({"a":"q\"x\u0041"})", "a"), "q\"xu0041");
    EXPECT_EQ(findRawJsonStringField(R"({"a":"abc)", "a"), std::nullopt);
    EXPECT_EQ(findRawJsonStringField(R"({"a":""})", "a"), "");
    EXPECT_EQ(findRawJsonStringField("{\"a\":\"" + std::string(5000, 'x') + "\"}", "a"),
              std::nullopt);
}

// The rule for invalid incoming text, applied to JSON: a bad byte and a lone surrogate escape each
// become one U+FFFD, everything else stays byte for byte, and the result parses.
TEST(JsonText, RepairIncomingJson) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {R"(["plain \" \\ \u00e9"])", std::nullopt},
        {R"(["\uD83D\uDE00"])", std::nullopt}, // a whole pair
        {R"(["\\uD800"])", std::nullopt},      // an escaped backslash, then letters
        {"[\"caf\xC3\xA9\"]", std::nullopt},
        {R"(["BEFORE \uD800 AFTER"])", R"(["BEFORE \uFFFD AFTER"])"},
        {R"(["\udc00x"])", R"(["\uFFFDx"])"}, // a low half alone, lower-case digits
        {R"(["\uD83D\uD83D\uDE00"])", R"(["\uFFFD\uD83D\uDE00"])"},
        {R"(["\uD83D\u0041"])", R"(["\uFFFD\u0041"])"},
        {R"(["\uD83D"])", R"(["\uFFFD"])"}, // cut before its partner
        {"[\"a\xFF\xE4\xB8"
         "b\"]",
         "[\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\"]"},
        {"[\"\xED\xA0\x80\\uDFFF\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\uFFFD\"]"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(in)));
        auto repaired = repairIncomingJson(in);
        EXPECT_EQ(repaired, out);
        auto doc = parseIncomingJsonDocument(in);
        ASSERT_FALSE(doc.is_discarded());
        EXPECT_TRUE(isValidUtf8(doc[0].get<std::string>()));
    }
    EXPECT_EQ(parseIncomingJsonDocument(R"({"a":"x\uD800y"})")["a"], "x\xEF\xBF\xBDy");
    EXPECT_TRUE(parseIncomingJsonDocument(R"({"a":)").is_discarded());
}

TEST(JsonText, FormatInt) {
    EXPECT_EQ(formatInt(0), "0");
    EXPECT_EQ(formatInt(UINT64_MAX), "18446744073709551615");
}

} // namespace
} // namespace vesk
