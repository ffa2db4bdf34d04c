/*
 * Recognises three terminal replies by their exact byte shape, each check taking one complete
 * reply: a cursor position report, a kitty keyboard flags report and a device-attributes reply.
 * Anything else gives the empty result.
 */
#include "terminal/terminal_replies.h"

#include <charconv>

namespace vesk {

namespace {

// Out-of-range values fail inside from_chars, so "70000" gives none.
std::optional<uint16_t> parseU16(std::string_view text) {
    uint16_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool allOf(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

} // namespace

CursorReport parseCursorPositionReport(std::string_view bytes) {
    // "\x1b[1;1R" is the shortest report, at six bytes; a '?' right after the CSI is refused.
    if (bytes.size() < 6 || !bytes.starts_with("\x1b[") || bytes[2] == '?' || bytes.back() != 'R')
        return {};
    std::string_view body = bytes.substr(2, bytes.size() - 3);
    if (!allOf(body, "0123456789;"))
        return {};
    // Only the first ';' splits. A second one lands in the column text and fails parseU16, so
    // "5;3;1" is refused; so is a row or column of 0.
    auto semi = body.find(';');
    if (semi == std::string_view::npos || semi == 0 || semi + 1 == body.size())
        return {};
    auto row = parseU16(body.substr(0, semi));
    auto column = parseU16(body.substr(semi + 1));
    if (!row || !column || *row == 0 || *column == 0)
        return {};
    return {*row, *column, true};
}

std::optional<uint32_t> parseKittyFlagsReport(std::string_view bytes) {
    if (bytes.size() < 5 || !bytes.starts_with("\x1b[?") || bytes.back() != 'u')
        return std::nullopt;
    // The length check leaves at least one byte here; a value over 32 bits is refused.
    std::string_view digits = bytes.substr(3, bytes.size() - 4);
    uint32_t flags = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), flags);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return flags;
}

bool isDeviceAttributesReply(std::string_view bytes) {
    if (bytes.size() < 5 || !bytes.starts_with("\x1b[?") || bytes.back() != 'c')
        return false;
    return allOf(bytes.substr(3, bytes.size() - 4), "0123456789;");
}

} // namespace vesk
