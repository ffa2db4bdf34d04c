/*
 * Rewrites LaTeX math source as plain Unicode text: named commands become symbols, simple super-
 * and subscripts become Unicode script characters, fractions and roots become parenthesised forms,
 * and braces, environments and sizing commands are dropped. latexToUnicode builds one
 * LatexRewriter over the unread rest of the input; its constructor pairs the braces once, and
 * convert walks slices of that input, recursing into groups and arguments under a depth bound and
 * handing commands to command(), which reads arguments through readArgument and groupEnd.
 */
#include "render/latex.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vesk {
namespace {

constexpr size_t npos = std::string_view::npos;
// Past this many nested groups or arguments a slice is copied unconverted, which bounds the
// recursion on deeply nested input.
constexpr int kMaxDepth = 64;

struct Symbol {
    std::string_view name;
    std::string_view text;
};

// In the order of the table the symbols come from; sorted by name below for the lookup (names
// are unique, so the first row of a name is the only one).
constexpr Symbol kSymbols[] = {
    // Greek small letters
    {"alpha", "\u03b1"},
    {"beta", "\u03b2"},
    {"gamma", "\u03b3"},
    {"delta", "\u03b4"},
    {"epsilon", "\u03f5"},
    {"varepsilon", "\u03b5"},
    {"zeta", "\u03b6"},
    {"eta", "\u03b7"},
    {"theta", "\u03b8"},
    {"vartheta", "\u03d1"},
    {"iota", "\u03b9"},
    {"kappa", "\u03ba"},
    {"lambda", "\u03bb"},
    {"mu", "\u03bc"},
    {"nu", "\u03bd"},
    {"xi", "\u03be"},
    {"pi", "\u03c0"},
    {"rho", "\u03c1"},
    {"sigma", "\u03c3"},
    {"varsigma", "\u03c2"},
    {"tau", "\u03c4"},
    {"upsilon", "\u03c5"},
    {"phi", "\u03d5"},
    {"varphi", "\u03c6"},
    {"chi", "\u03c7"},
    {"psi", "\u03c8"},
    {"omega", "\u03c9"},
    // Greek capital letters
    {"Gamma", "\u0393"},
    {"Delta", "\u0394"},
    {"Theta", "\u0398"},
    {"Lambda", "\u039b"},
    {"Xi", "\u039e"},
    {"Pi", "\u03a0"},
    {"Sigma", "\u03a3"},
    {"Upsilon", "\u03a5"},
    {"Phi", "\u03a6"},
    {"Psi", "\u03a8"},
    {"Omega", "\u03a9"},
    // Operators
    {"pm", "\u00b1"},
    {"mp", "\u2213"},
    {"times", "\u00d7"},
    {"div", "\u00f7"},
    {"cdot", "\u00b7"},
    {"ast", "\u2217"},
    {"star", "\u22c6"},
    {"circ", "\u2218"},
    {"bullet", "\u2022"},
    {"oplus", "\u2295"},
    {"ominus", "\u2296"},
    {"otimes", "\u2297"},
    {"oslash", "\u2298"},
    {"odot", "\u2299"},
    {"dagger", "\u2020"},
    {"ddagger", "\u2021"},
    // Relations
    {"leq", "\u2264"},
    {"le", "\u2264"},
    {"geq", "\u2265"},
    {"ge", "\u2265"},
    {"neq", "\u2260"},
    {"ne", "\u2260"},
    {"equiv", "\u2261"},
    {"approx", "\u2248"},
    {"sim", "\u223c"},
    {"simeq", "\u2245"},
    {"cong", "\u2245"},
    {"propto", "\u221d"},
    {"ll", "\u226a"},
    {"gg", "\u226b"},
    // Sets
    {"in", "\u2208"},
    {"notin", "\u2209"},
    {"ni", "\u220b"},
    {"subset", "\u2282"},
    {"supset", "\u2283"},
    {"subseteq", "\u2286"},
    {"supseteq", "\u2287"},
    {"cup", "\u222a"},
    {"cap", "\u2229"},
    {"setminus", "\u2216"},
    {"emptyset", "\u2205"},
    {"varnothing", "\u2205"},
    // Large operators
    {"sum", "\u2211"},
    {"prod", "\u220f"},
    {"coprod", "\u2210"},
    {"int", "\u222b"},
    {"iint", "\u222c"},
    {"iiint", "\u222d"},
    {"oint", "\u222e"},
    // Other symbols
    {"infty", "\u221e"},
    {"partial", "\u2202"},
    {"nabla", "\u2207"},
    {"surd", "\u221a"},
    {"aleph", "\u2135"},
    {"hbar", "\u210f"},
    {"ell", "\u2113"},
    // Logic
    {"forall", "\u2200"},
    {"exists", "\u2203"},
    {"nexists", "\u2204"},
    {"neg", "\u00ac"},
    {"land", "\u2227"},
    {"lor", "\u2228"},
    {"vdash", "\u22a2"},
    {"models", "\u22a8"},
    // Arrows
    {"to", "\u2192"},
    {"rightarrow", "\u2192"},
    {"leftarrow", "\u2190"},
    {"Rightarrow", "\u21d2"},
    {"Leftarrow", "\u21d0"},
    {"leftrightarrow", "\u2194"},
    {"Leftrightarrow", "\u21d4"},
    {"uparrow", "\u2191"},
    {"downarrow", "\u2193"},
    {"mapsto", "\u21a6"},
    {"leadsto", "\u219d"},
    {"rightleftharpoons", "\u21cc"},
    // Dots
    {"ldots", "\u2026"},
    {"dots", "\u2026"},
    {"cdots", "\u22ef"},
    {"vdots", "\u22ee"},
    {"ddots", "\u22f1"},
    // Geometry and delimiters
    {"angle", "\u2220"},
    {"perp", "\u22a5"},
    {"parallel", "\u2225"},
    {"mid", "\u2223"},
    {"langle", "\u27e8"},
    {"rangle", "\u27e9"},
    // Marks and spacing
    {"prime", "\u2032"},
    {"degree", "\u00b0"},
    {"checkmark", "\u2713"},
    {"quad", "  "},
    {"qquad", "    "},
};
// Keeps the table and its count in step: adding or removing a row without changing the other fails
// the build.
static_assert(std::size(kSymbols) == 130);

// Sorted at compile time in byte order of the name, so capital names such as "Delta" come before
// every small one; lookupLatexSymbol relies on this order.
constexpr auto kSortedSymbols = [] {
    std::array<Symbol, std::size(kSymbols)> sorted{};
    std::copy(std::begin(kSymbols), std::end(kSymbols), sorted.begin());
    std::sort(sorted.begin(), sorted.end(),
              [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
    return sorted;
}();

struct ScriptForm {
    char c;
    std::string_view text;
};

constexpr ScriptForm kSuperscripts[] = {
    {'(', "\u207d"}, {')', "\u207e"}, {'+', "\u207a"}, {'-', "\u207b"}, {'=', "\u207c"},
    {'i', "\u2071"}, {'n', "\u207f"}, {'0', "\u2070"}, {'1', "\u00b9"}, {'2', "\u00b2"},
    {'3', "\u00b3"}, {'4', "\u2074"}, {'5', "\u2075"}, {'6', "\u2076"}, {'7', "\u2077"},
    {'8', "\u2078"}, {'9', "\u2079"},
};

constexpr ScriptForm kSubscripts[] = {
    {'(', "\u208d"}, {')', "\u208e"}, {'+', "\u208a"}, {'-', "\u208b"}, {'=', "\u208c"},
    {'a', "\u2090"}, {'e', "\u2091"}, {'o', "\u2092"}, {'x', "\u2093"}, {'h', "\u2095"},
    {'k', "\u2096"}, {'l', "\u2097"}, {'m', "\u2098"}, {'n', "\u2099"}, {'p', "\u209a"},
    {'s', "\u209b"}, {'t', "\u209c"}, {'0', "\u2080"}, {'1', "\u2081"}, {'2', "\u2082"},
    {'3', "\u2083"}, {'4', "\u2084"}, {'5', "\u2085"}, {'6', "\u2086"}, {'7', "\u2087"},
    {'8', "\u2088"}, {'9', "\u2089"},
};

template <size_t N>
std::optional<std::string_view> scriptForm(const ScriptForm (&forms)[N],
                                           std::string_view character) {
    // Only a one-byte character can match, so no multi-byte UTF-8 character has a script form; '2'
    // maps in both tables, 'b' in neither.
    if (character.size() != 1)
        return std::nullopt;
    for (const ScriptForm& f : forms)
        if (f.c == character[0])
            return f.text;
    return std::nullopt;
}

using CharMap = std::optional<std::string_view> (*)(std::string_view);

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes of the UTF-8 character at `p`, from its lead byte, clipped to `hi`.
size_t charLength(std::string_view text, size_t p, size_t hi) {
    const uint8_t lead = static_cast<uint8_t>(text[p]);
    // Example: a lead byte below 0x80 gives one byte, 0xC3 two, 0xE2 three, 0xF0 four; clipping
    // keeps a cut-off character inside the slice.
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(len, hi - p);
}

// A slice [lo, hi) of the input.
struct Span {
    size_t lo;
    size_t hi;
};

// One conversion over the whole input. Nested conversions (brace groups, command arguments) are
// slices of the same input, so the brace matches are found once, by a stack, for all of them: a
// group's content is balanced, and a one-character argument "{" has its match (if any) outside
// the slice, which is what the slice alone would say too.
class LatexRewriter {
public:
    explicit LatexRewriter(std::string_view input) : input_(input) {
        // Counting the closers first sizes the ring: an opener can only be matched by a closer
        // after it, so openers beyond the number of closers still ahead can never all be matched.
        size_t closersLeft = static_cast<size_t>(std::count(input.begin(), input.end(), '}'));
        if (closersLeft == 0)
            return;
        // The open braces not yet matched, as a ring of at most as many entries as there are
        // closers ahead: an opener below that many can never be matched, so it is dropped
        // instead of kept. A text of nothing but "{" then costs no memory per byte.
        std::vector<size_t> open(closersLeft);
        size_t bottom = 0, count = 0;
        for (size_t p = 0; p < input.size() && closersLeft > 0; ++p) {
            if (input[p] == '{') {
                // When the ring is full the oldest opener is dropped. Example: "{{a}" has one
                // closer, so the second "{" pushes out the first; the pair found is (1, 3), and
                // the first "{" stays unmatched and is later copied as it is.
                if (count == closersLeft) {
                    bottom = (bottom + 1) % open.size();
                    --count;
                }
                open[(bottom + count) % open.size()] = p;
                ++count;
            } else if (input[p] == '}') {
                // A closer with no pending opener stays unmatched.
                if (count > 0) {
                    --count;
                    groups_.push_back({open[(bottom + count) % open.size()], p});
                }
                // Once every closer is spent no later opener can be matched, so the loop stops
                // early.
                --closersLeft;
            }
        }
        // Pairs are found in the order of their closers; sorting them by opener lets groupEnd
        // search by position.
        std::sort(groups_.begin(), groups_.end(),
                  [](const Group& a, const Group& b) { return a.open < b.open; });
    }

    void convert(std::string& out, size_t lo, size_t hi, int depth);

private:
    // The closing brace of the group opened at `p`, when it lies inside the slice.
    size_t groupEnd(size_t p, size_t hi) const {
        const auto it = std::lower_bound(groups_.begin(), groups_.end(), p,
                                         [](const Group& g, size_t q) { return g.open < q; });
        // A group whose closer lies at or past `hi` belongs to a wider slice and counts as
        // unmatched here.
        if (it == groups_.end() || it->open != p || it->close >= hi)
            return npos;
        return it->close;
    }
    std::optional<Span> readArgument(size_t& pos, size_t hi) const;
    void renderScript(std::string& out, Span arg, CharMap map, char marker, int depth);
    void command(std::string& out, std::string_view name, size_t& pos, size_t hi, int depth);

    std::string_view input_;
    struct Group {
        size_t open;
        size_t close;
    };
    std::vector<Group> groups_; // every matched pair of braces, by the opener's position
};

std::optional<Span> LatexRewriter::readArgument(size_t& pos, size_t hi) const {
    if (pos >= hi)
        return std::nullopt;
    // A matched "{...}" gives its inner span and moves past the closer; an unmatched "{" falls
    // through and is taken as a one-character argument.
    if (input_[pos] == '{') {
        const size_t end = groupEnd(pos, hi);
        if (end != npos) {
            const Span arg{pos + 1, end};
            pos = end + 1;
            return arg;
        }
    }
    // A space right after "^", "_" or a command gives no argument, so "x^ 2" loses its caret and
    // reads "x 2".
    if (input_[pos] == ' ')
        return std::nullopt;
    // Otherwise the argument is one UTF-8 character: "x^23" takes just "2".
    const Span arg{pos, pos + charLength(input_, pos, hi)};
    pos = arg.hi;
    return arg;
}

void LatexRewriter::renderScript(std::string& out, Span arg, CharMap map, char marker, int depth) {
    std::string converted;
    // The argument is converted first, so commands inside it take part: in "^{\alpha}" the
    // converted symbol is two bytes and has no script form.
    convert(converted, arg.lo, arg.hi, depth + 1);
    std::string forms;
    // An empty argument never counts as all mapped, so "x^{}" keeps its marker and stays "x^{}".
    bool allMapped = !converted.empty();
    for (size_t p = 0; allMapped && p < converted.size();) {
        const size_t len = charLength(converted, p, converted.size());
        const std::optional<std::string_view> form =
            map(std::string_view(converted).substr(p, len));
        if (form)
            forms.append(*form);
        else
            allMapped = false;
        p += len;
    }
    // Every character needs a script form; one miss keeps the marker and braces around the whole
    // converted text: "x_{ab}" stays "x_{ab}" because 'b' has no subscript form, while "x_{12}"
    // becomes two subscript digits.
    if (allMapped) {
        out.append(forms);
        return;
    }
    out.push_back(marker);
    out.push_back('{');
    out.append(converted);
    out.push_back('}');
}

void LatexRewriter::command(std::string& out, std::string_view name, size_t& pos, size_t hi,
                            int depth) {
    if (name == "frac") {
        const std::optional<Span> numerator = readArgument(pos, hi);
        // Without an argument the command's name is written without its backslash, as for unknown
        // names at the end.
        if (!numerator) {
            out.append(name);
            return;
        }
        const std::optional<Span> denominator = readArgument(pos, hi);
        // A numerator alone is written with a slash after it and no parentheses. Example:
        // "\frac{a}{b}" gives "(a)/(b)", and "\frac{a} b" gives "a/ b".
        if (!denominator) {
            convert(out, numerator->lo, numerator->hi, depth + 1);
            out.push_back('/');
            return;
        }
        out.push_back('(');
        convert(out, numerator->lo, numerator->hi, depth + 1);
        out.append(")/(");
        convert(out, denominator->lo, denominator->hi, depth + 1);
        out.push_back(')');
        return;
    }
    if (name == "sqrt") {
        const std::optional<Span> arg = readArgument(pos, hi);
        if (!arg) {
            out.append(name);
            return;
        }
        out.append("\u221a(");
        convert(out, arg->lo, arg->hi, depth + 1);
        out.push_back(')');
        return;
    }
    if (name == "text" || name == "mathrm" || name == "mathbf" || name == "mathit" ||
        name == "operatorname") {
        // Text-style commands copy their group's content as written, unconverted, so "\text{a_b}"
        // keeps its underscore; without a matched group the command leaves nothing.
        if (pos < hi && input_[pos] == '{') {
            const size_t end = groupEnd(pos, hi);
            if (end != npos) {
                out.append(input_.substr(pos + 1, end - pos - 1));
                pos = end + 1;
            }
        }
        return;
    }
    if (name == "left" || name == "right" || name == "big" || name == "Big" || name == "bigg" ||
        name == "Bigg") {
        // Sizing commands keep only the delimiter after them; "." stands for no delimiter and is
        // dropped, so "\left.\right|" gives "|".
        if (pos >= hi)
            return;
        const size_t len = charLength(input_, pos, hi);
        if (input_[pos] != '.')
            out.append(input_.substr(pos, len));
        pos += len;
        return;
    }
    // The environment name in braces is skipped, so "\begin{matrix}" leaves nothing; the content
    // that follows is still converted, with "&" spaced out and line ends turned into spaces.
    if (name == "begin" || name == "end") {
        if (pos < hi && input_[pos] == '{') {
            const size_t end = groupEnd(pos, hi);
            if (end != npos)
                pos = end + 1;
        }
        return;
    }
    if (name == "hat" || name == "bar" || name == "vec" || name == "tilde") {
        const std::optional<Span> arg = readArgument(pos, hi);
        if (!arg) {
            out.append(name);
            return;
        }
        convert(out, arg->lo, arg->hi, depth + 1);
        // The combining mark goes after the converted argument, so it sits over the argument's
        // last character: "\vec{v}" gives v with a combining arrow.
        out.append(name == "hat"   ? "\u0302"
                   : name == "bar" ? "\u0304"
                   : name == "vec" ? "\u20d7"
                                   : "\u0303");
        return;
    }
    if (name == "lim") {
        out.append("lim");
        return;
    }
    // An unknown command keeps its name without the backslash: "\foo" gives "foo".
    out.append(lookupLatexSymbol(name).value_or(name));
}

void LatexRewriter::convert(std::string& out, size_t lo, size_t hi, int depth) {
    // Checked before anything is read, so a slice at the bound is copied raw, backslashes and
    // braces included.
    if (depth >= kMaxDepth) {
        out.append(input_.substr(lo, hi - lo));
        return;
    }
    size_t pos = lo;
    while (pos < hi) {
        const char c = input_[pos];
        switch (c) {
        case '\n':
            out.push_back(' ');
            ++pos;
            break;
        case '&':
            out.append("  ");
            ++pos;
            break;
        // A closer that reaches here is dropped; the "{" case jumps past the closers of the groups
        // it converts.
        case '}':
            ++pos;
            break;
        case '{': {
            const size_t end = groupEnd(pos, hi);
            if (end == npos) {
                out.push_back('{'); // no match: copied, and the conversion moves on
                ++pos;
            } else {
                // The braces themselves are dropped and the content is converted one level deeper.
                convert(out, pos + 1, end, depth + 1);
                pos = end + 1;
            }
            break;
        }
        case '^':
        case '_': {
            ++pos;
            const std::optional<Span> arg = readArgument(pos, hi);
            // With no argument, as after a trailing caret, the "^" or "_" itself is dropped.
            if (arg)
                renderScript(out, *arg, c == '^' ? superscriptChar : subscriptChar, c, depth);
            break;
        }
        case '\\': {
            ++pos;
            // A backslash at the end of the slice is dropped.
            if (pos >= hi)
                return;
            size_t end = pos;
            while (end < hi && isLetter(input_[end]))
                ++end;
            // A backslash before a non-letter writes that character, so "\{" gives "{" and "\,"
            // gives ","; a multi-byte character is kept whole.
            if (end == pos) {
                const size_t len = charLength(input_, pos, hi);
                out.append(input_.substr(pos, len));
                pos += len;
                break;
            }
            const std::string_view name = input_.substr(pos, end - pos);
            pos = end;
            command(out, name, pos, hi, depth);
            break;
        }
        default: {
            size_t end = pos;
            // Ordinary text is copied in runs up to the next byte that needs handling.
            while (end < hi && std::string_view("\n&\\^_{}").find(input_[end]) == npos)
                ++end;
            out.append(input_.substr(pos, end - pos));
            pos = end;
            break;
        }
        }
    }
}

} // namespace

void latexToUnicode(LatexConverter& converter) {
    const std::string_view input = converter.input;
    // Only the unread part from `pos` is converted and appended to `output`, and `pos` then moves
    // to the end, so a second call with no new input adds nothing; braces are paired within that
    // part alone.
    if (converter.pos < input.size()) {
        const std::string_view rest = input.substr(converter.pos);
        converter.output.reserve(converter.output.size() + rest.size());
        LatexRewriter(rest).convert(converter.output, 0, rest.size(), 0);
    }
    converter.pos = input.size();
}

std::optional<std::string_view> lookupLatexSymbol(std::string_view name) {
    // Binary search over the names sorted at compile time; only an exact match counts, so "lef"
    // finds nothing even though "leftarrow" sorts right after it.
    const auto it =
        std::lower_bound(kSortedSymbols.begin(), kSortedSymbols.end(), name,
                         [](const Symbol& s, std::string_view n) { return s.name < n; });
    if (it != kSortedSymbols.end() && it->name == name)
        return it->text;
    return std::nullopt;
}

std::optional<std::string_view> superscriptChar(std::string_view character) {
    return scriptForm(kSuperscripts, character);
}

std::optional<std::string_view> subscriptChar(std::string_view character) {
    return scriptForm(kSubscripts, character);
}

} // namespace vesk
