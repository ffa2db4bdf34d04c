// Small text helpers around the JSON the program writes and reads by hand (the writer itself is
// json_writer.h): one string field picked out of a raw line, and the decimal text of a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The longest key and value findRawJsonStringField looks up: a quick look at a session line wants
// a short field (a role, a model id), never a message's text.
inline constexpr size_t kRawJsonKeyLimit = 92;
inline constexpr size_t kRawJsonValueLimit = 4096;

// The value of the string field `key` in one raw JSON line, found without parsing: the first
// `"key":"` anywhere in the line. Escapes other than \t \r \n give the escaped byte itself
// (\u is not decoded). None when missing, unterminated, when the key is longer than
// kRawJsonKeyLimit, or when a byte that is no escape pair would be stored at position
// kRawJsonValueLimit or later.
std::optional<std::string> findRawJsonStringField(std::string_view line, std::string_view key);

// A JSON text that came in from outside, made readable by the rule for invalid incoming text
// (sanitizeUtf8): each byte that is not well-formed UTF-8 becomes U+FFFD, and each \u escape of a
// surrogate without its partner (a high half not followed by a \u low half, or a low half alone)
// becomes \uFFFD. A parser refuses either, and would otherwise lose the whole text for one bad
// character. None when the text needs no repair.
std::optional<std::string> repairIncomingJson(std::string_view text);

// Decimal text of an unsigned 64-bit integer.
std::string formatInt(uint64_t value);

} // namespace vesk
