#include <gtest/gtest.h>

#include "support/cpu_clock.h"

#include <chrono>

#include "resources/frontmatter.h"

namespace vesk {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(Frontmatter, HeaderShapes) {
    struct Case {
        std::string text;
        Fields fields;
        std::string body;
    };
    const std::string heading = "# Demo\n";
    for (const Case& c : std::vector<Case>{
             {"---\nname: demo\ndescription: Does things\n---\n\n# Demo\n",
              {{"name", "demo"}, {"description", "Does things"}},
              heading},
             // CR LF lines read alike; the body keeps its own line ends.
             {"---\r\nname: demo\r\ndescription: Does things\r\n---\r\n\r\n# Demo\r\n",
              {{"name", "demo"}, {"description", "Does things"}},
              "# Demo\r\n"},
             {" \t\r\n\n---\nname: x\n---\nbody", {{"name", "x"}}, "body"},
             {"---\n---\ntext", {}, "text"},
             // Text on the closing line starts the body; a longer closing marker still closes.
             {"---\na: 1\n---- tail\nmore", {{"a", "1"}}, "- tail\nmore"},
             // The rest of the opening line is the first header line.
             {"--- a: 1\nb: 2\n---\n", {{"a", "1"}, {"b", "2"}}, ""},
             // No header: a byte-order mark, leading text, no closing marker, too short.
             {"\xEF\xBB\xBF---\nname: x\n---\nbody", {}, "\xEF\xBB\xBF---\nname: x\n---\nbody"},
             {"intro\n---\nname: x\n---\n", {}, "intro\n---\nname: x\n---\n"},
             {"---\nname: x\ndescription: y\n", {}, "---\nname: x\ndescription: y\n"},
             {"---", {}, "---"},
             {"---\nname: x\n--", {}, "---\nname: x\n--"},
         }) {
        Frontmatter fm = parseFrontmatter(c.text);
        EXPECT_EQ(fm.fields, c.fields) << c.text;
        EXPECT_EQ(fm.body, c.body) << c.text;
    }
}

TEST(Frontmatter, LinesAndValues) {
    Frontmatter fm = parseFrontmatter("---\n"
                                      "description: \"Use when: a colon\"\n"
                                      "  indented:\tvalue \t\n"
                                      "open: \"only starts\n"
                                      "close: ends'\n"
                                      "single: \"\n"
                                      "mixed: \"a'\n"
                                      "quoted: 'x'\n"
                                      "no colon here\n"
                                      "\n"
                                      ": empty key\n"
                                      "empty:\n"
                                      "url: http://x:80/y\n"
                                      "name: first\n"
                                      "name: second\n"
                                      "---\n");
    EXPECT_EQ(fm.fields, (Fields{{"description", "Use when: a colon"},
                                 {"indented", "value"},
                                 {"open", "\"only starts"},
                                 {"close", "ends'"},
                                 {"single", "\""},
                                 {"mixed", "\"a'"},
                                 {"quoted", "x"},
                                 {"", "empty key"},
                                 {"empty", ""},
                                 {"url", "http://x:80/y"},
                                 {"name", "second"}}));
    EXPECT_EQ(fm.find("name"), "second");
    EXPECT_EQ(fm.find("empty"), "");
    EXPECT_EQ(fm.find("Name"), std::nullopt);
    EXPECT_EQ(fm.find("missing"), std::nullopt);
}

// A project can ship a header of tens of thousands of keys and every start-up reads it: each
// line must cost the same whatever came before (walking the keys read so far took seconds).
TEST(Frontmatter, ManyKeysReadInLinearTime) {
    const size_t keys = 60000;
    std::string text = "---\n";
    for (size_t i = 0; i < keys; ++i)
        text += "key" + std::to_string(i) + ": v\n";
    text += "key7: last\nname: n\n---\nbody";
    const auto start = test::ProcessCpuClock::now();
    Frontmatter fm = parseFrontmatter(text);
    const auto elapsed = test::ProcessCpuClock::now() - start;
    ASSERT_EQ(fm.fields.size(), keys + 1);
    EXPECT_EQ(fm.fields[7], (std::pair<std::string, std::string>{"key7", "last"}));
    EXPECT_EQ(fm.find("name"), "n");
    EXPECT_EQ(fm.body, "body");
    // Processor time, generous under the sanitizers; the quadratic walk took ten times it.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

// The body is a view into the parsed text, not a copy.
TEST(Frontmatter, BodyPointsIntoTheText) {
    std::string text = "---\na: b\n---\nbody";
    Frontmatter fm = parseFrontmatter(text);
    EXPECT_EQ(fm.body.data(), text.data() + text.size() - 4);
}

} // namespace
} // namespace vesk
