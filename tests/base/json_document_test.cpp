#include "base/json/json_document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/json_scan.h"

namespace vesk {
namespace {

// Each text is refused, and the place named is the character a user has to mend.
TEST(JsonSyntaxErrorPlace, NamesTheLineColumnAndReason) {
    struct Case {
        std::string text;
        size_t line, column;
        std::string reason;
    };
    const Case cases[] = {
        {"{\"a\": 1,\n}", 2, 1, "a comma before '}'"},
        {"[1, 2, ]", 1, 8, "a comma before ']'"},
        {"{\n  // why\n  \"a\": 1\n}", 2, 3, "a comment (JSON has none)"},
        {"{\"a\": 1 /* x */}", 1, 9, "a comment (JSON has none)"},
        {"{\"a\" 1}", 1, 6, "unexpected number literal; expected ':'"},
        {"{\"a\": tru}", 1, 7, "invalid literal"},
        {"{\"a\": yes,\n \"b\": 2}", 1, 7, "invalid literal"},
        // Columns count characters: "é" is two bytes and one column.
        {"{\"\xC3\xA9\xC3\xA9\": x}", 1, 8, "invalid literal"},
        // The bad byte is named, never echoed.
        {"{\"a\": \"\xFF\"}", 1, 8, "invalid string: ill-formed UTF-8 byte"},
        // A byte-order mark opens the text but is no column of it.
        {"\xEF\xBB\xBF{,}", 1, 2, "unexpected ','; expected string literal"},
        {"{\"a\": [1, 2]", 1, 13, "unexpected end of input; expected '}'"},
        {"{\"a\": 1}\nx", 2, 1, "invalid literal; expected end of input"},
        {std::string("{\"a\": 1}\0{}", 11), 1, 9, "a NUL byte"},
        {std::string("{\"a\": \0}", 8), 1, 7, "a NUL byte"},
        {"{\"a\":\n" + std::string(kMaxJsonNesting + 5, '['), 2, kMaxJsonNesting,
         "nested more than 512 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        ASSERT_TRUE(parseJsonDocument(c.text).is_discarded());
        JsonSyntaxError where = locateJsonSyntaxError(c.text);
        EXPECT_EQ(where.line, c.line);
        EXPECT_EQ(where.column, c.column);
        EXPECT_EQ(where.reason, c.reason);
    }
}

} // namespace
} // namespace vesk
