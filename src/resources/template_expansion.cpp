#include "resources/template_expansion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "base/text.h"

namespace vesk {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A byte of "@", "ARGUMENTS" or a count.
bool isNameByte(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || c == '@' || c == '_' || c == '+';
}

// An unsigned decimal number: an optional "+", then digits with "_" anywhere but first and last.
// None when empty, malformed or beyond 64 bits.
std::optional<uint64_t> parseCount(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.front() == '_' || text.back() == '_')
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c == '_')
            continue;
        if (!isDigit(c))
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

class Substitution {
public:
    explicit Substitution(const std::vector<std::string>& args) : args_(args) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (i > 0)
                all_ += ' ';
            all_ += args[i];
        }
    }

    // The content with its references replaced; none when the result would grow past
    // kMaxTemplateExpansionBytes.
    std::optional<std::string> run(std::string_view content) {
        std::string out;
        out.reserve(std::min(content.size(), kMaxTemplateExpansionBytes));
        size_t i = 0;
        while (i < content.size()) {
            size_t dollar = content.find('$', i);
            if (dollar == std::string_view::npos) {
                put(out, content.substr(i));
                break;
            }
            put(out, content.substr(i, dollar - i));
            i = reference(content, dollar, out);
            if (overflowed_)
                break;
        }
        if (overflowed_)
            return std::nullopt;
        return out;
    }

private:
    // Every insertion goes through here, so the result never grows past the limit: a template of
    // many "$@" and a long argument line would otherwise take gigabytes.
    void put(std::string& out, std::string_view piece) {
        if (overflowed_ || piece.size() > kMaxTemplateExpansionBytes - out.size()) {
            overflowed_ = true;
            return;
        }
        out += piece;
    }
    void put(std::string& out, char c) { put(out, std::string_view(&c, 1)); }

    // The first "}" at or after `from`. The scan only moves forward, so the answer of the last
    // search stands until the scan passes it: each "}" is looked for once, however many "${"
    // come before it.
    size_t closingBrace(std::string_view content, size_t from) {
        if (!closeAt_ || (*closeAt_ != std::string_view::npos && *closeAt_ < from))
            closeAt_ = content.find('}', from);
        return *closeAt_;
    }

    // Handles the "$" at `at`; returns where scanning goes on.
    size_t reference(std::string_view content, size_t at, std::string& out) {
        std::string_view rest = content.substr(at + 1);
        if (rest.starts_with('@')) {
            put(out, all_);
            return at + 2;
        }
        if (rest.starts_with('{')) {
            if (auto end = braced(content, at, out))
                return *end;
        } else if (rest.starts_with("ARGUMENTS")) {
            put(out, all_);
            return at + 1 + 9;
        } else if (!rest.empty() && rest.front() >= '1' && rest.front() <= '9') {
            size_t digits = 0;
            uint64_t n = 0;
            while (digits < rest.size() && isDigit(rest[digits])) {
                uint64_t d = static_cast<uint64_t>(rest[digits] - '0');
                // Past 64 bits no argument can be meant: saturate.
                n = n > (std::numeric_limits<uint64_t>::max() - d) / 10
                        ? std::numeric_limits<uint64_t>::max()
                        : n * 10 + d;
                ++digits;
            }
            put(out, argument(n));
            return at + 1 + digits;
        }
        put(out, '$');
        return at + 1;
    }

    // "${...}" at `at`: where scanning goes on after it, or none when it is no reference (the
    // "$" is then copied and the "{" read as text).
    std::optional<size_t> braced(std::string_view content, size_t at, std::string& out) {
        size_t close = closingBrace(content, at + 2);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view inner = content.substr(at + 2, close - at - 2);
        if (inner.size() < 2)
            return std::nullopt;
        if (inner.starts_with("@:") && !inner.starts_with("@:-")) {
            if (!slice(inner.substr(2), out))
                return std::nullopt;
            return close + 1;
        }
        // The name before ":-" is "@", "ARGUMENTS" or a count, so the search stops at the first
        // byte none of them holds: searching the whole inner text would read a run of "${" that
        // share one distant "}" once for each of them.
        size_t sep = 0;
        while (sep < inner.size() && isNameByte(inner[sep]))
            ++sep;
        if (!inner.substr(sep).starts_with(":-"))
            return std::nullopt;
        std::string_view name = inner.substr(0, sep);
        std::string_view fallback = inner.substr(sep + 2);
        std::string_view value;
        if (name == "@" || name == "ARGUMENTS") {
            value = all_;
        } else {
            auto n = parseCount(name);
            if (!n)
                return std::nullopt;
            value = *n == 0 ? std::string_view(all_) : argument(*n);
        }
        put(out, value.empty() ? fallback : value);
        return close + 1;
    }

    // "N" or "N:L" after "${@:"; false when a number is malformed.
    bool slice(std::string_view spec, std::string& out) {
        size_t colon = spec.find(':');
        auto start = parseCount(spec.substr(0, colon));
        if (!start)
            return false;
        uint64_t first = *start == 0 ? 0 : *start - 1;
        uint64_t end = args_.size();
        if (colon != std::string_view::npos) {
            auto length = parseCount(spec.substr(colon + 1));
            if (!length)
                return false;
            uint64_t last = first > std::numeric_limits<uint64_t>::max() - *length
                                ? std::numeric_limits<uint64_t>::max()
                                : first + *length;
            end = std::min(end, last);
        }
        for (uint64_t i = first; i < end && !overflowed_; ++i) {
            if (i != first)
                put(out, ' ');
            put(out, args_[i]);
        }
        return true;
    }

    std::string_view argument(uint64_t n) const {
        return n >= 1 && n <= args_.size() ? std::string_view(args_[n - 1]) : std::string_view();
    }

    const std::vector<std::string>& args_;
    std::string all_;
    std::optional<size_t> closeAt_; // the last closing-brace search's answer (npos: none)
    bool overflowed_ = false;
};

} // namespace

const PromptTemplate* findPromptTemplate(std::span<const PromptTemplate> templates,
                                         std::string_view name) {
    if (name.empty())
        return nullptr;
    for (const PromptTemplate& t : templates)
        if (t.name == name)
            return &t;
    return nullptr;
}

std::vector<std::string> splitTemplateArguments(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool started = false;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                current += c;
        } else if (isBlank(c)) {
            if (started)
                args.push_back(std::move(current));
            current.clear();
            started = false;
        } else if (c == '"' || c == '\'') {
            started = true;
            quote = c;
        } else {
            current += c;
            started = true;
        }
    }
    // A quote never closed runs to the end of the text.
    if (started)
        args.push_back(std::move(current));
    return args;
}

std::optional<std::string> substituteTemplateArguments(std::string_view content,
                                                       const std::vector<std::string>& arguments) {
    return Substitution(arguments).run(content);
}

std::string templateTooLargeNote(std::string_view name) {
    return "Prompt template \"" + std::string(name) +
           "\" was not run: its expansion would exceed the limit of 1 MiB";
}

DetailedResult<std::string> expandPromptTemplate(std::string_view text,
                                                 std::span<const PromptTemplate> templates) try {
    if (!text.starts_with('/'))
        return std::string(text);
    size_t nameEnd = 1;
    while (nameEnd < text.size() && !isBlank(text[nameEnd]))
        ++nameEnd;
    const PromptTemplate* found = findPromptTemplate(templates, text.substr(1, nameEnd - 1));
    if (!found)
        return std::string(text);
    std::string_view argumentText =
        nameEnd < text.size() ? trimSpacesTabs(text.substr(nameEnd + 1)) : std::string_view();
    std::optional<std::string> expanded =
        substituteTemplateArguments(found->content, splitTemplateArguments(argumentText));
    if (!expanded)
        return failWith(Error::TooLarge, templateTooLargeNote(found->name));
    return std::move(*expanded);
} catch (const std::bad_alloc&) {
    return failWith(Error::OutOfMemory);
}

} // namespace vesk
