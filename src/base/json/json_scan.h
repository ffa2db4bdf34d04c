// Reading session lines without building JSON documents. A long session holds hundreds of
// megabytes of tool output that loading and listing must check and step over but never look at,
// so these routines validate a line and pick out a few members in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

// A UTF-8 byte-order mark, which the JSON parser skips at the very start of a text.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// True when the text, with JSON white space around it allowed, is exactly one JSON value: strict
// grammar, no control bytes inside strings, well-formed UTF-8, paired \u surrogates and numbers
// that stay finite as doubles (1E400 is refused, 1E-400 taken); a byte-order mark may open the
// text. Accepts what the JSON parser accepts, except that a NUL byte, which the parser takes for
// the end of its input, is refused wherever it stands. Arrays and objects nested deeper than
// maxNesting are refused too.
bool isValidJson(std::string_view text, size_t maxNesting = SIZE_MAX);

// isValidJson for a text that must be an object, picking out its members as scanJsonMembers does
// in the same pass; false (and every slot empty) when the text is no valid object.
bool validJsonObjectMembers(std::string_view text, std::span<const std::string_view> keys,
                            std::span<std::optional<std::string_view>> values,
                            size_t maxNesting = SIZE_MAX);

// Arrays and objects nested deeper than this are refused wherever outside JSON enters (a model's
// tool-call arguments, a session line): nothing a model or a tool sends legitimately comes near
// it, and the recursive steps after parsing (copies, writers) would run out of stack long before
// the parser does.
inline constexpr size_t kMaxJsonNesting = 512;

// True when no array or object in the text is nested more than `limit` deep. Brackets inside
// strings do not count; the text need not be valid JSON.
bool jsonNestingWithin(std::string_view text, size_t limit);
// The offset of the bracket that opens the level past `limit`, or npos when there is none.
size_t jsonNestingOverflow(std::string_view text, size_t limit);

// For a text that passed isValidJson and is an object: the raw text of the member named by each
// key (the last one when a key repeats, as the parser keeps it), or none. Keys are compared after
// their escapes are decoded. A text that is not an object leaves every slot empty. Text after the
// object is not looked at; returns the position just after the object (0 when it is none), so a
// caller walking an array learns where the next element starts without stepping over this one
// a second time.
size_t scanJsonMembers(std::string_view objectText, std::span<const std::string_view> keys,
                       std::span<std::optional<std::string_view>> values);

// One member of a validated object, as above.
std::optional<std::string_view> findJsonMember(std::string_view objectText, std::string_view key);

// The decoded text of a raw JSON string value (quotes included), or none when the raw value is
// not a string.
std::optional<std::string> jsonStringValue(std::optional<std::string_view> rawValue);
// The same, appended to `out` (a buffer kept between calls decodes without allocating); false,
// and nothing appended, when the raw value is not a string.
bool appendJsonStringValue(std::string& out, std::string_view rawValue);

inline bool isJsonObjectText(std::optional<std::string_view> raw) {
    return raw && !raw->empty() && raw->front() == '{';
}
inline bool isJsonArrayText(std::optional<std::string_view> raw) {
    return raw && !raw->empty() && raw->front() == '[';
}

// The elements of a validated array text, in order; fn returns false to stop.
template <typename Fn> void forEachJsonElement(std::string_view arrayText, Fn&& fn);
// The members of a validated object text in order (a repeated name each time it comes), as fn
// (name with its escapes decoded, raw value text); fn returns false to stop. A text that is not
// an object gives none.
template <typename Fn> void forEachJsonMember(std::string_view objectText, Fn&& fn);

// A validated value's text without the white space between its tokens: compact JSON in which
// every string and number stays byte for byte as written (5e0 is not made 5, nor 1.0 made 1).
std::string compactJsonText(std::string_view value);

// Steps over one value of validated text starting at `pos` (no leading white space); returns
// the position after it.
size_t skipJsonValue(std::string_view text, size_t pos);
// Steps over white space; at position 0 also over a byte-order mark, which a validated text may
// open with.
size_t skipJsonWhitespace(std::string_view text, size_t pos);

template <typename Fn> void forEachJsonElement(std::string_view arrayText, Fn&& fn) {
    size_t pos = skipJsonWhitespace(arrayText, 0);
    if (pos >= arrayText.size() || arrayText[pos] != '[')
        return;
    pos = skipJsonWhitespace(arrayText, pos + 1);
    if (pos < arrayText.size() && arrayText[pos] == ']')
        return;
    while (pos < arrayText.size()) {
        size_t end = skipJsonValue(arrayText, pos);
        if (!fn(arrayText.substr(pos, end - pos)))
            return;
        pos = skipJsonWhitespace(arrayText, end);
        if (pos >= arrayText.size() || arrayText[pos] != ',')
            return;
        pos = skipJsonWhitespace(arrayText, pos + 1);
    }
}

template <typename Fn> void forEachJsonMember(std::string_view objectText, Fn&& fn) {
    size_t pos = skipJsonWhitespace(objectText, 0);
    if (pos >= objectText.size() || objectText[pos] != '{')
        return;
    pos = skipJsonWhitespace(objectText, pos + 1);
    std::string decoded;
    while (pos < objectText.size() && objectText[pos] == '"') {
        const size_t nameEnd = skipJsonValue(objectText, pos);
        const std::string_view rawName = objectText.substr(pos, nameEnd - pos);
        std::string_view name = rawName.substr(1, rawName.size() >= 2 ? rawName.size() - 2 : 0);
        if (name.find('\\') != std::string_view::npos) {
            decoded.clear();
            appendJsonStringValue(decoded, rawName);
            name = decoded;
        }
        pos = skipJsonWhitespace(objectText, nameEnd);
        pos = skipJsonWhitespace(objectText, pos + 1); // the colon
        const size_t valueEnd = skipJsonValue(objectText, pos);
        if (!fn(name, objectText.substr(pos, valueEnd - pos)))
            return;
        pos = skipJsonWhitespace(objectText, valueEnd);
        if (pos >= objectText.size() || objectText[pos] != ',')
            return;
        pos = skipJsonWhitespace(objectText, pos + 1);
    }
}

} // namespace vesk
