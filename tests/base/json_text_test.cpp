#include "base/json/json_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

std::string quoted(std::string_view s) {
    std::string out;
    writeJsonString(out, s);
    return out;
}

TEST(JsonText, EscapersDifferInControlBytesAndUtf8) {
    EXPECT_EQ(quoted("a\tb"), "\"a\\tb\"");
    EXPECT_EQ(quoted("\x01"), "\"\\u0001\"");
    EXPECT_EQ(quoted("\x1f"), "\"\\u001F\"");
    std::string simple;
    writeJsonStringSimple(simple, "\x1f");
    EXPECT_EQ(simple, "\"\\u001f\"");
    EXPECT_EQ(jsonEscape("\x1b\"x"), "\\u001b\\\"x");
    EXPECT_EQ(escapeJsonString("\x01\"\n"), "\x01\\\"\\n");
    EXPECT_EQ(quoted("\x7f\xc3\xa9"), "\"\x7f\xc3\xa9\"");
}

TEST(JsonText, IllFormedUtf8BecomesReplacementPerByte) {
    EXPECT_EQ(quoted("fo\x80"), "\"fo\xEF\xBF\xBD\"");
    EXPECT_EQ(quoted("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(quoted("x\xE2\x82"), "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(quoted("\xC3("), "\"\xEF\xBF\xBD(\"");
    EXPECT_EQ(quoted("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""); // overlong
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80 emoji in a line longer than sixteen bytes"));
}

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

TEST(JsonText, FormatInt) {
    EXPECT_EQ(formatInt(0), "0");
    EXPECT_EQ(formatInt(UINT64_MAX), "18446744073709551615");
}

} // namespace
} // namespace vesk
