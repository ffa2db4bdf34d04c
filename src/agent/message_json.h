// The session form of a Message: one compact JSON object with members in a fixed order, written
// by our own writer, and a lenient reader that looks members up by key and supplies defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent/message.h"
#include "base/json/json_scan.h"

namespace vesk {

// Appends the message's object. A system message, and a toolResult message without a toolResult
// block, have no form: nothing is appended. A toolResult message writes its first toolResult block
// only, so one record is always one object on one line.
void writeMessageJson(std::string& out, const Message& message);

// The usage object: the six counts, then "cost" with its five amounts and "totalFromProvider".
void writeUsageJson(std::string& out, const Usage& usage);

// What a thinking block without a signature stores as its "thinkingSignature", as files written
// before signatures were kept hold for every thinking block: read back, it means "none".
inline constexpr std::string_view kNoThinkingSignature = "reasoning_content";

// The signatures of a stored block as read: none for a missing or empty value and, for a thinking
// block, for kNoThinkingSignature.
std::optional<std::string> storedThinkingSignature(const std::string* stored);
std::optional<std::string> storedThoughtSignature(const std::string* stored);

// A usage object as the session keeps it: missing or ill-typed counts are 0, negative ones 0,
// fractions cut; totalTokens defaults to input + output.
Usage parseUsageJson(const nlohmann::ordered_json& object);
// A token count: an integer above 0 is taken, a float above 0 truncated; anything else (none
// included) is 0.
uint64_t readTokenCount(const nlohmann::ordered_json* value);

// Parses `json` and appends it re-serialised compactly (no whitespace, keys in document order,
// strings re-escaped, integers as decimals, other numbers shortest). False, with `out` unchanged,
// when the text is not JSON (a NUL byte anywhere counts as damage), or nests deeper than
// maxNesting.
bool writeJsonTextCompact(std::string& out, std::string_view json,
                          size_t maxNesting = kMaxJsonNesting);

// How deep a session line may nest: the arguments' limit and the levels a line wraps around them
// (entry, message, content list, block), with room to spare. vesk stores over-deep arguments as a
// string, so a deeper line was not written by it; every reader of session lines refuses one.
inline constexpr size_t kMaxMessageLineNesting = kMaxJsonNesting + 8;

// The message under "message" of one session entry line, or none when the line is not JSON (as
// the session scanner's validator decides it, within kMaxMessageLineNesting), has no "message"
// object, or its role has no session form.
std::optional<Message> parseMessageJson(std::string_view line);

} // namespace vesk
