// "/name arguments" expanded into a template's content: every reference form, the argument
// split, and the texts that come back unchanged.
#include <chrono>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "resources/template_expansion.h"
#include "support/cpu_clock.h"

namespace vesk {
namespace {

PromptTemplate tmpl(std::string name, std::string content, std::string_view source = "u") {
    return {std::move(name), std::move(content), "", source};
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Case {
    std::string content; // the template "t"'s content
    std::string typed;   // what the user typed
    std::string result;
};

TEST(TemplateExpansion, ReferenceForms) {
    const std::string max64 = std::to_string(UINT64_MAX);
    for (const Case& c : std::vector<Case>{
             // $N, $@ and $ARGUMENTS, with a quoted argument of two words.
             {"$1|$2|$@", "/t \"my file.txt\" now", "my file.txt|now|my file.txt now"},
             {"$1|$2|$@", "/t", "||"},
             {"[$ARGUMENTS]", "/t a  b", "[a b]"},
             {"$ARGUMENTSX", "/t a b", "a bX"},
             {"$10|$1", "/t 1 2 3 4 5 6 7 8 9 ten", "ten|1"},
             {"$10", "/t a", ""},
             {"$99999999999999999999999", "/t a", ""},
             {"$0 $", "/t a", "$0 $"},
             {"cost: $5.00 $x", "/t", "cost: .00 $x"},
             // Slices.
             {"${@:2}", "/t a b c", "b c"},
             {"${@:2:1}", "/t a b c", "b"},
             {"${@:0}", "/t a b c", "a b c"},
             {"${@:5}", "/t a b c", ""},
             {"${@:1:0}", "/t a b c", ""},
             {"${@:2:" + max64 + "}", "/t a b c", "b c"},
             {"${@:+1_0}", "/t 1 2 3 4 5 6 7 8 9 10 11", "10 11"},
             {"${@:1:2}x", "/t a b c", "a bx"},
             // Defaults.
             {"${1:-none}", "/t given", "given"},
             {"${1:-none}", "/t", "none"},
             {"${1:-none}", "/t \"\" b", "none"},
             {"${2:-}", "/t a", ""},
             {"${0:-x}", "/t a b", "a b"},
             {"${0:-x}", "/t", "x"},
             {"${ARGUMENTS:-x}", "/t", "x"},
             {"${ARGUMENTS:-x}", "/t a", "a"},
             {"${@:-x}", "/t", "x"},
             {"${@:-x}", "/t a b", "a b"},
             {"${1:-{a}}", "/t", "{a}"},
             {"${1:-a:-b}", "/t", "a:-b"},
             // Malformed references stay as written.
             {"${1} ${@} ${} ${name}", "/t a", "${1} ${@} ${} ${name}"},
             {"${@:x} ${@:1:y} ${@:_1} ${@:1_} ${@: 1} ${@:}", "/t a",
              "${@:x} ${@:1:y} ${@:_1} ${@:1_} ${@: 1} ${@:}"},
             {"${x:-d} ${-1:-d}", "/t a", "${x:-d} ${-1:-d}"},
             {"${1 :-d} ${a${1:-d}}", "/t", "${1 :-d} ${ad}"},
             {"${1:-open", "/t", "${1:-open"},
             {"${@:1" + max64 + "0}", "/t a", "${@:1" + max64 + "0}"},
             // Inserted texts are never scanned again.
             {"$1", "/t $2 b", "$2"},
             {"$@", "/t ${1:-x}", "${1:-x}"},
             // Arguments the content does not name are dropped; empty content stays empty.
             {"fixed", "/t a b", "fixed"},
             {"", "/t a b", ""},
         }) {
        std::vector<PromptTemplate> templates{tmpl("t", c.content)};
        auto out = expandPromptTemplate(c.typed, templates);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.result) << c.content << " with " << c.typed;
    }
}

TEST(TemplateExpansion, ArgumentSplit) {
    using Args = std::vector<std::string>;
    for (auto [text, args] : std::vector<std::pair<std::string, Args>>{
             {"a  b\tc", {"a", "b", "c"}},
             {"\"a b\" 'c \"d\"'", {"a b", "c \"d\""}},
             {"pre\"quoted part\"post x", {"prequoted partpost", "x"}},
             {"\"\" ''", {"", ""}},
             {"a \"never closed  b", {"a", "never closed  b"}},
             {"back\\\"slash\"", {"back\\slash"}},
             {"line\none\r\ntwo", {"line", "one", "two"}},
             {"", {}},
         }) {
        EXPECT_EQ(splitTemplateArguments(text), args) << text;
    }
    // Lines typed after the name join into one line through $@.
    std::vector<PromptTemplate> templates{tmpl("t", "$@")};
    EXPECT_EQ(expandPromptTemplate("/t first\nsecond\r\nthird", templates).value(),
              "first second third");
}

TEST(TemplateExpansion, TextsThatComeBackUnchanged) {
    std::vector<PromptTemplate> templates{tmpl("review", "Review $1"), tmpl("two words", "x"),
                                          tmpl("", "empty name")};
    for (std::string text : {"", "plain prompt", " /review a", "/nosuch x", "/Review a",
                             "/two words", "/", "/ a", "review a"}) {
        auto out = expandPromptTemplate(text, templates);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, text);
    }
    EXPECT_EQ(expandPromptTemplate("/review \"a b\"", templates).value(), "Review a b");
    EXPECT_EQ(expandPromptTemplate("/review\tx", templates).value(), "Review x");
    EXPECT_EQ(expandPromptTemplate("/review\nx", templates).value(), "Review x");
}

// The project's template comes first in the list and so is the one used.
TEST(TemplateExpansion, FirstTemplateOfTheNameIsUsed) {
    std::vector<PromptTemplate> templates{tmpl("review", "project $1", "p"),
                                          tmpl("review", "user $1", "u")};
    EXPECT_EQ(expandPromptTemplate("/review x", templates).value(), "project x");
    EXPECT_EQ(findPromptTemplate(templates, "review"), &templates[0]);
    EXPECT_EQ(findPromptTemplate(templates, ""), nullptr);
}

// A template of many "$@" and a long argument line would expand to gigabytes: past 1 MiB the
// expansion is refused with a note naming the template. Unclosed "${" cost one scan, not one
// search to the end each.
TEST(TemplateExpansion, ExpansionIsBoundedAndLinear) {
    const std::string args(2048, 'a');
    std::string many;
    for (int i = 0; i < 80000; ++i)
        many += "$@ ";
    std::vector<PromptTemplate> templates{tmpl("many", many), tmpl("open", repeat("${", 200000)),
                                          tmpl("fits", "$1$1")};
    const auto start = test::ProcessCpuClock::now();
    auto refused = expandPromptTemplate("/many " + args, templates);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, Error::TooLarge);
    EXPECT_EQ(
        refused.error().detail,
        "Prompt template \"many\" was not run: its expansion would exceed the limit of 1 MiB");
    EXPECT_EQ(expandPromptTemplate("/open", templates).value(), repeat("${", 200000));
    // Generous for a loaded machine under the sanitizers; the unbounded forms took minutes.
    EXPECT_LT(test::ProcessCpuClock::now() - start, std::chrono::seconds(2));

    // Exactly at the limit still expands; one byte more does not.
    const std::string half(kMaxTemplateExpansionBytes / 2, 'h');
    EXPECT_EQ(expandPromptTemplate("/fits " + half, templates).value().size(),
              kMaxTemplateExpansionBytes);
    EXPECT_FALSE(expandPromptTemplate("/fits " + half + "h", templates));
}

// Random contents and argument texts: the expansion never fails or reads out of bounds, and
// content without "$" comes back whole whatever the arguments.
TEST(TemplateExpansion, RandomInputs) {
    std::mt19937 rng(15);
    const std::string alphabet = "$${}@:-+_0129ARGUMENTS \"' \tx\n";
    auto randomText = [&](size_t max) {
        std::string s(rng() % max, ' ');
        for (char& c : s)
            c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 2000; ++i) {
        std::string content = randomText(40);
        std::vector<PromptTemplate> templates{tmpl("t", content)};
        std::string args = randomText(20);
        auto out = expandPromptTemplate("/t " + args, templates);
        ASSERT_TRUE(out);
        if (content.find('$') == std::string::npos) {
            EXPECT_EQ(*out, content);
        }
    }
}

} // namespace
} // namespace vesk
