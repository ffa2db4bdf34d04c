#include "base/json/json_text.h"

#include <gtest/gtest.h>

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

TEST(JsonText, FormatInt) {
    EXPECT_EQ(formatInt(0), "0");
    EXPECT_EQ(formatInt(UINT64_MAX), "18446744073709551615");
}

} // namespace
} // namespace vesk
