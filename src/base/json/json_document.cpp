#include "base/json/json_document.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/json_scan.h"
#include "base/json/json_text.h"
#include "base/utf8.h"

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// Takes every value and keeps only where the parser gave up and what it said.
class SyntaxErrorCatcher : public nlohmann::json_sax<Json> {
public:
    bool failed = false;
    size_t position = 0; // bytes read when the parser gave up, the offending one included
    std::string message;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        failed = true;
        position = at;
        message = error.what();
        // The token echoes the file's own bytes, which need not be text at all.
        const std::string echo = "; last read: '" + lastToken + "'";
        if (size_t cut = message.find(echo); cut != std::string::npos)
            message.erase(cut, echo.size());
        return false;
    }
};

// The parser's own words without its prefix: "[json.exception.parse_error.101] parse error at
// line 1, column 8: syntax error while parsing object key - unexpected '}'; expected string
// literal" says "unexpected '}'; expected string literal".
std::string parserReason(std::string_view message) {
    if (size_t dash = message.find(" - "); dash != std::string_view::npos)
        return std::string(message.substr(dash + 3));
    if (size_t colon = message.find(": "); colon != std::string_view::npos)
        return std::string(message.substr(colon + 2));
    return std::string(message);
}

// The parser gives up on a sequence that is not UTF-8 at the byte after its lead byte; the place
// to mend is the first byte that begins no well-formed sequence.
size_t firstIllFormedByte(std::string_view text, size_t offset) {
    for (size_t i = 0; i < offset && i < text.size();) {
        size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return offset;
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '+' || c == '-' || c == '.';
}

// The reason for what a user most often gets wrong, in words that name it.
std::string reasonAt(std::string_view text, size_t offset, std::string_view message) {
    std::string_view rest = text.substr(offset);
    if (rest.starts_with("//") || rest.starts_with("/*"))
        return "a comment (JSON has none)";
    if (rest.starts_with('}') || rest.starts_with(']')) {
        size_t before = text.find_last_not_of(" \t\r\n", offset == 0 ? 0 : offset - 1);
        if (offset > 0 && before != std::string_view::npos && text[before] == ',')
            return std::string("a comma before '") + rest.front() + "'";
    }
    return parserReason(message);
}

JsonSyntaxError placeOf(std::string_view text, size_t offset, std::string reason) {
    offset = std::min(offset, text.size());
    size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    lineStart = lineStart == std::string_view::npos || offset == 0 ? 0 : lineStart + 1;
    if (lineStart == 0 && text.starts_with(kByteOrderMark) && offset >= kByteOrderMark.size())
        lineStart = kByteOrderMark.size();
    JsonSyntaxError where;
    where.line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    // Characters, not bytes: continuation bytes do not start one.
    for (size_t i = lineStart; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++where.column;
    where.reason = std::move(reason);
    return where;
}

} // namespace

nlohmann::ordered_json parseJsonDocument(std::string_view text, size_t maxNesting) {
    // The parser takes a NUL byte for the end of its input and would read `{...} NUL garbage` as
    // the object alone; JSON holds no NUL outside a string's escapes, so the text is refused.
    if (text.find('\0') != std::string_view::npos || !jsonNestingWithin(text, maxNesting))
        return nlohmann::ordered_json::value_t::discarded;
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

JsonSyntaxError locateJsonSyntaxError(std::string_view text) {
    if (size_t deep = jsonNestingOverflow(text, kMaxJsonNesting); deep != std::string_view::npos)
        return placeOf(text, deep,
                       "nested more than " + formatInt(kMaxJsonNesting) + " levels deep");
    SyntaxErrorCatcher catcher;
    // The parser stops at a NUL as at the end of the text; what it says up to there stands.
    size_t nul = text.find('\0');
    Json::sax_parse(text.substr(0, nul), &catcher, nlohmann::detail::input_format_t::json, true,
                    false);
    if (catcher.failed && (nul == std::string_view::npos || catcher.position <= nul)) {
        size_t offset = catcher.position == 0 ? 0 : catcher.position - 1;
        if (catcher.message.find("ill-formed UTF-8") != std::string::npos)
            offset = firstIllFormedByte(text, offset);
        // A word that is no literal ("tru", "yes") is named where it starts, not where the parser
        // saw that it cannot become one.
        if (catcher.message.find("invalid literal") != std::string::npos)
            while (offset > 0 && offset <= text.size() && isWordByte(text[offset - 1]))
                --offset;
        return placeOf(text, offset, reasonAt(text, offset, catcher.message));
    }
    if (nul != std::string_view::npos)
        return placeOf(text, nul, "a NUL byte");
    return placeOf(text, text.size(), "not JSON");
}

nlohmann::ordered_json parseIncomingJsonDocument(std::string_view text) {
    auto doc = parseJsonDocument(text);
    if (!doc.is_discarded())
        return doc;
    if (auto repaired = repairIncomingJson(text))
        return parseJsonDocument(*repaired);
    return doc;
}

} // namespace vesk
