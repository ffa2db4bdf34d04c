#include "base/json/json_document.h"

#include <algorithm>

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

// Texts broken at random: the place named is inside the text, and the reason is the program's
// own words, never bytes of the text (which may be anything, escape sequences included).
TEST(JsonSyntaxErrorPlace, RandomlyBrokenTextsGetAPlaceInsideThem) {
    const std::string seeds[] = {
        "{\"providers\": {\"local\": {\"models\": [{\"id\": \"m\\u00e9\", \"cost\": 1.5e3}]}}}",
        "\xEF\xBB\xBF[true, false, null, \"caf\xC3\xA9\", -0.5, {\"a\": []}]\n",
    };
    const char alphabet[] = "{}[],:\"\\/*\n\t 0eE.-+tfnux\x1b\x80\xC3\xFF";
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[round % 2];
        for (int edits = 1 + next() % 3; edits > 0; --edits) {
            const size_t at = next() % (text.size() + 1);
            const char c = alphabet[next() % (sizeof alphabet - 1)];
            switch (next() % 3) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                if (at < text.size())
                    text.erase(at, 1);
                break;
            default:
                if (at < text.size())
                    text[at] = c;
            }
        }
        if (!parseJsonDocument(text).is_discarded())
            continue;
        SCOPED_TRACE(text);
        JsonSyntaxError where = locateJsonSyntaxError(text);
        EXPECT_GE(where.line, 1u);
        EXPECT_LE(where.line, 1u + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
        EXPECT_GE(where.column, 1u);
        EXPECT_LE(where.column, text.size() + 1);
        ASSERT_FALSE(where.reason.empty());
        for (char c : where.reason)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << where.reason;
    }
}

} // namespace
} // namespace vesk
