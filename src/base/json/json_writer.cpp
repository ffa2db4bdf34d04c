/*
 * Serializes text, numbers and nlohmann::ordered_json values into a caller's string under a
 * JsonStyle that chooses hex case, whether tab, newline and carriage return get short escapes, how
 * ill-formed UTF-8 is treated and how doubles are laid out. Strings pass from writeJsonString
 * through writeJsonEscaped, which repairs ill-formed text only when the style asks, to
 * escapeWellFormed, which picks one of four compiled variants of appendEscaped. writeJsonValue
 * walks a value recursively, writing no white space between tokens.
 */
#include "base/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace vesk {
namespace {

template <JsonHexCase Case, JsonControlEscapes Controls>
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr const char* kHex =
        Case == JsonHexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t run = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        const char* shortForm = nullptr;
        switch (c) {
        case '"':
            shortForm = "\\\"";
            break;
        case '\\':
            shortForm = "\\\\";
            break;
        case '\t':
            shortForm = Controls == JsonControlEscapes::ShortForms ? "\\t" : nullptr;
            break;
        case '\n':
            shortForm = Controls == JsonControlEscapes::ShortForms ? "\\n" : nullptr;
            break;
        case '\r':
            shortForm = Controls == JsonControlEscapes::ShortForms ? "\\r" : nullptr;
            break;
        default:
            break;
        }
        if (shortForm) {
            out.append(shortForm, 2);
        } else {
            // c is below 0x20 here, since quote and backslash always take short forms, so the high
            // nibble is 0 or 1.
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, 6);
        }
    }
    out.append(text.data() + run, text.size() - run);
}

// Turns the two runtime style choices into template arguments, so the per-byte loop tests no style
// field.
void escapeWellFormed(std::string& out, std::string_view text, const JsonStyle& style) {
    const bool upper = style.hexCase == JsonHexCase::Upper;
    if (style.controls == JsonControlEscapes::ShortForms) {
        if (upper)
            appendEscaped<JsonHexCase::Upper, JsonControlEscapes::ShortForms>(out, text);
        else
            appendEscaped<JsonHexCase::Lower, JsonControlEscapes::ShortForms>(out, text);
    } else {
        if (upper)
            appendEscaped<JsonHexCase::Upper, JsonControlEscapes::AllUnicode>(out, text);
        else
            appendEscaped<JsonHexCase::Lower, JsonControlEscapes::AllUnicode>(out, text);
    }
}

// Plain decimal from the shortest round-trip digits: the scientific form gives the digits, which
// are then laid out with the point moved and zeros padded, so 2^64 reads 18446744073709552000.
void writePlainDecimal(std::string& out, double value) {
    // Infinities, NaN and both zeros all come out as 0.
    if (!std::isfinite(value) || value == 0) {
        out.push_back('0');
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) {
        out.push_back('0');
        return;
    }
    std::string_view sci(buf, static_cast<size_t>(end - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // from_chars takes no leading plus sign, so a '+' after the e is stepped over; a negative
    // exponent such as -03 parses to -3.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    // The value is 0.d1d2d3... x 10^(exponent + 1).
    int pointAt = exponent + 1;
    // Worked cases: 0.0015 is 1.5e-03, digits 15, pointAt -2, written 0.0015; 123.45 is
    // 1.2345e+02, pointAt 3, written 123.45; 2^64 has 17 digits and pointAt 20, so three zeros are
    // padded.
    if (pointAt <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-pointAt), '0');
        out.append(digits);
    } else if (static_cast<size_t>(pointAt) >= digits.size()) {
        out.append(digits);
        out.append(static_cast<size_t>(pointAt) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(pointAt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(pointAt));
    }
}

template <typename Integer> void writeDecimal(std::string& out, Integer value) {
    // 24 bytes fit the 20 characters of the most negative int64_t as well as any uint64_t, so the
    // error code is ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

} // namespace

void writeJsonEscaped(std::string& out, std::string_view text, const JsonStyle& style) {
    // Most text is well-formed: it is escaped straight from the caller's memory, and only
    // ill-formed text pays for a repaired copy.
    if (style.invalidUtf8 == JsonInvalidUtf8::PassThrough || isValidUtf8(text)) {
        escapeWellFormed(out, text, style);
        return;
    }
    // ReplacementPerByte repairs with sanitizeUtf8, any other repairing setting with
    // replaceIllFormedUtf8; the repaired copy is what gets escaped.
    if (style.invalidUtf8 == JsonInvalidUtf8::ReplacementPerByte)
        escapeWellFormed(out, sanitizeUtf8(text), style);
    else
        escapeWellFormed(out, replaceIllFormedUtf8(text), style);
}

void writeJsonString(std::string& out, std::string_view text, const JsonStyle& style) {
    out.push_back('"');
    writeJsonEscaped(out, text, style);
    out.push_back('"');
}

size_t jsonEscapedSize(std::string_view text, const JsonStyle& style) {
    // Ill-formed text that the style repairs is measured by writing its escaped copy, since a
    // replacement changes the byte count; all other text is counted without allocating.
    if (style.invalidUtf8 != JsonInvalidUtf8::PassThrough && !isValidUtf8(text)) {
        std::string escaped;
        writeJsonEscaped(escaped, text, style);
        return escaped.size();
    }
    // Each count mirrors appendEscaped: a quote or backslash grows by 1, tab, newline and carriage
    // return by 1 or 5, other control bytes by 5. For a, a quote and byte 0x01, the 3 bytes become
    // 3 + 1 + 5 = 9.
    const size_t shortControl = style.controls == JsonControlEscapes::ShortForms ? 2 : 6;
    size_t size = text.size();
    for (const char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        if (c == '"' || c == '\\')
            size += 1;
        else if (c == '\t' || c == '\n' || c == '\r')
            size += shortControl - 1;
        else
            size += 5;
    }
    return size;
}

std::string jsonEscaped(std::string_view text, const JsonStyle& style) {
    std::string out;
    out.reserve(text.size() + 8);
    writeJsonEscaped(out, text, style);
    return out;
}

void writeJsonNumber(std::string& out, double value, const JsonStyle& style) {
    char buf[64];
    switch (style.numbers) {
    case JsonNumberForm::PlainDecimal:
        writePlainDecimal(out, value);
        return;
    case JsonNumberForm::Fixed: {
        // Fixed form writes every integer digit, so a value whose text does not fit 64 bytes, such
        // as 1e100 with its 101 digits, is written as 0.
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        if (r.ec == std::errc())
            out.append(buf, r.ptr);
        else
            out.push_back('0');
        return;
    }
    case JsonNumberForm::Shortest: {
        // The shortest text that reads back as the same double, which fits the 64-byte buffer.
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        out.append(buf, r.ptr);
        return;
    }
    }
}

void writeJsonNumber(std::string& out, int64_t value, const JsonStyle&) {
    writeDecimal(out, value);
}

void writeJsonNumber(std::string& out, uint64_t value, const JsonStyle&) {
    writeDecimal(out, value);
}

void writeJsonValue(std::string& out, const nlohmann::ordered_json& value, const JsonStyle& style) {
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    // Discarded and binary values have no JSON text and are written as null.
    case T::null:
    case T::discarded:
    case T::binary:
        out.append("null");
        return;
    case T::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case T::number_integer:
        writeJsonNumber(out, value.get<int64_t>(), style);
        return;
    case T::number_unsigned: {
        auto u = value.get<uint64_t>();
        // Under PlainDecimal an unsigned value above the int64 maximum goes through the double
        // path, so 18446744073709551615 comes out as 18446744073709552000.
        if (style.numbers == JsonNumberForm::PlainDecimal &&
            u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            writeJsonNumber(out, static_cast<double>(u), style);
        else
            writeJsonNumber(out, u, style);
        return;
    }
    case T::number_float:
        writeJsonNumber(out, value.get<double>(), style);
        return;
    case T::string:
        writeJsonString(out, value.get_ref<const std::string&>(), style);
        return;
    case T::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJsonValue(out, element, style);
        }
        out.push_back(']');
        return;
    }
    case T::object: {
        out.push_back('{');
        bool first = true;
        // ordered_json iterates members in insertion order, and keys are escaped under the same
        // style as string values.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJsonString(out, it.key(), style);
            out.push_back(':');
            writeJsonValue(out, it.value(), style);
        }
        out.push_back('}');
        return;
    }
    }
}

std::string jsonValueText(const nlohmann::ordered_json& value, const JsonStyle& style) {
    std::string out;
    writeJsonValue(out, value, style);
    return out;
}

} // namespace vesk
