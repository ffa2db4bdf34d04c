// The program writes its JSON by hand, because the exact bytes of session lines, request bodies
// and event lines matter. These are the escapers those writers share; they differ in whether they
// check UTF-8 and in how they write control bytes, and each writer uses the one named for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h" // isValidUtf8, sanitizeUtf8: the check writeJsonString makes

namespace vesk {

// Quoted; ill-formed UTF-8 is replaced byte by byte with U+FFFD; other control bytes as \u00XX
// with upper-case hex. Message JSON, session lines.
void writeJsonString(std::string& out, std::string_view text);
// The escaping step of writeJsonString alone: no quotes, no UTF-8 check, upper-case hex.
void writeJsonEscaped(std::string& out, std::string_view text);
// Quoted; lower-case hex; no UTF-8 check. The request's tool list.
void writeJsonStringSimple(std::string& out, std::string_view text);
// Unquoted copy with lower-case hex; no UTF-8 check. JSON event lines.
std::string jsonEscape(std::string_view text);
// Unquoted copy with only the five two-character escapes; every other byte (control bytes too)
// unchanged. Hand-written MCP configuration JSON.
std::string escapeJsonString(std::string_view text);

// The six-character escape of a byte with lower-case / upper-case hex digits.
std::string unicodeEscapeLower(uint8_t byte);
std::string unicodeEscapeUpper(uint8_t byte);

// The value of the string field `key` in one raw JSON line, found without parsing: the first
// `"key":"` anywhere in the line. Escapes other than \t \r \n give the escaped byte itself
// (\u is not decoded). None when missing, unterminated, or longer than 4096 bytes.
std::optional<std::string> findRawJsonStringField(std::string_view line, std::string_view key);

// Decimal text of an unsigned 64-bit integer.
std::string formatInt(uint64_t value);

} // namespace vesk
