/*
 * Tests the LaTeX-to-Unicode converter with table-driven conversions, direct lookups into its
 * symbol, superscript and subscript tables, and a bound on nesting depth. Every conversion goes
 * through converted, which fills a LatexConverter, runs latexToUnicode and also requires that the
 * whole input be consumed, so malformed input must still be walked to its end.
 */
#include "render/latex.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

std::string converted(std::string_view input) {
    LatexConverter converter;
    converter.input = input;
    latexToUnicode(converter);
    // pos must equal the input length even for unmatched braces or missing arguments, so stopping
    // early fails here even when the output text looks right.
    EXPECT_EQ(converter.pos, input.size());
    return converter.output;
}

TEST(Latex, Conversions) {
    struct Case {
        std::string_view in;
        std::string out;
    };
    // Besides well-formed input, the rows record fallbacks: a script group stays as ^{...} or
    // _{...} when any character in it has no Unicode form, unknown commands lose only their
    // backslash, and unmatched braces are copied with conversion resuming after them.
    const Case cases[] = {
        {R"(\frac{a+b}{2})", "(a+b)/(2)"},
        {R"(\frac12)", "(1)/(2)"},
        {R"(\frac{a})", "a/"},
        {R"(\frac x)", "frac x"},
        {"x^2 + y_1", "x\u00b2 + y\u2081"},
        {"x^{n+1}", "x\u207f\u207a\u00b9"},
        {"x_{10}", "x\u2081\u2080"},
        {"a_{ij}", "a_{ij}"},
        {"e^{-x}", "e^{-x}"},
        {R"(e^{i\theta})", "e^{i\u03b8}"},
        {"x^*", "x^{*}"},
        {R"(x^\alpha)", "x^{}alpha"},
        {"x^", "x"},
        {"x^ 2", "x 2"},
        {"x^{}", "x^{}"},
        {R"(\alpha \leq \beta)", "\u03b1 \u2264 \u03b2"},
        {R"(\sum_{i=1}^{n} i)", "\u2211_{i=1}\u207f i"},
        {R"(\lim_{x \to 0})", "lim_{x \u2192 0}"},
        {R"(\sqrt{x^2})", "\u221a(x\u00b2)"},
        {R"(\sqrt)", "sqrt"},
        {R"(\sqrt[3]{x})", "\u221a([)3]x"},
        {R"(\hat{x})", "x\u0302"},
        {R"(\vec{AB})", "AB\u20d7"},
        {R"(\bar x \tilde{y})", "bar x y\u0303"}, // no space is skipped before an argument
        {R"(\hat)", "hat"},
        {R"(\text{if } x)", "if  x"},
        {R"(\text{a\b})", R"(a\b)"}, // the group's content is copied unconverted
        {R"(\mathbf{x}_k)", "x\u2096"},
        {R"(\mathrm x)", " x"}, // no group: the command is dropped
        {R"(\left( x \right))", "( x )"},
        {R"(\left. x \right|)", " x |"},
        {R"(\left)", ""},
        {R"(\begin{pmatrix} a & b \\ c & d \end{pmatrix})", " a    b \\ c    d "},
        {"a\nb", "a b"},
        {R"(a\quad b\qquad c)", "a   b     c"},
        {R"(\foo)", "foo"},
        {R"(\sin x)", "sin x"},
        {"a\\", "a"},
        {"}", ""},
        {R"(a\,b \{c\} 5\% \\)", R"(a,b {c} 5% \)"},
        {R"(\infty \cdot \emptyset \varnothing)", "\u221e \u00b7 \u2205 \u2205"},
        {"\\\u00e9", "\u00e9"}, // a backslash before a non-letter character gives that character
        // An opening brace without its match is copied, and the conversion goes on after it.
        {"{a", "{a"},
        {"x^{2", "x^{{}2"},
        {R"(\frac{a}{b)", "(a)/({)b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(converted(c.in), c.out) << c.in;
}

TEST(Latex, Tables) {
    // Symbol names are case sensitive: Pi has an entry while Alpha and omicron give nullopt, and
    // epsilon and varepsilon map to different characters.
    EXPECT_EQ(lookupLatexSymbol("epsilon"), "\u03f5");
    EXPECT_EQ(lookupLatexSymbol("varepsilon"), "\u03b5");
    EXPECT_EQ(lookupLatexSymbol("phi"), "\u03d5");
    EXPECT_EQ(lookupLatexSymbol("Pi"), "\u03a0");
    EXPECT_EQ(lookupLatexSymbol("rightleftharpoons"), "\u21cc");
    EXPECT_EQ(lookupLatexSymbol("omicron"), std::nullopt);
    EXPECT_EQ(lookupLatexSymbol("Alpha"), std::nullopt);
    // The script tables are partial, so a letter may have a superscript form but no subscript
    // form, or the reverse.
    EXPECT_EQ(superscriptChar("i"), "\u2071");
    EXPECT_EQ(superscriptChar("a"), std::nullopt);
    EXPECT_EQ(subscriptChar("j"), std::nullopt);
    EXPECT_EQ(subscriptChar("t"), "\u209c");
    EXPECT_EQ(subscriptChar("\u03b8"), std::nullopt);
}

// Groups and arguments nest at most 64 deep; deeper content is copied as it stands.
TEST(Latex, NestingIsBounded) {
    // With 100 nested groups, the first 64 levels are parsed as groups and their braces dropped;
    // the other 36 on each side are copied as text around x, since 100 - 64 = 36.
    const std::string deep = std::string(100, '{') + "x" + std::string(100, '}');
    EXPECT_EQ(converted(deep), std::string(36, '{') + "x" + std::string(36, '}'));
    // Nests 100 superscript groups; the checks only require that the ^{b chain survives at the
    // start, while converted still demands that all input past the depth bound is consumed.
    std::string scripts = "a";
    for (int i = 0; i < 100; ++i)
        scripts += "^{b";
    scripts += std::string(100, '}');
    const std::string out = converted(scripts);
    EXPECT_NE(out.find("^{b^{b"), std::string::npos);
    EXPECT_TRUE(out.starts_with("a^{b^{b"));
}

} // namespace
} // namespace vesk
