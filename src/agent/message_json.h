// The session form of a Message: one compact JSON object with members in a fixed order, written
// by our own writer, and a lenient reader that looks members up by key and supplies defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/message.h"

namespace vesk {

// Appends the message's object. A system message, and a toolResult message without a toolResult
// block, have no form: nothing is appended. A toolResult message writes its first toolResult block
// only, so one record is always one object on one line.
void writeMessageJson(std::string& out, const Message& message);

// The usage object: the six counts, then "cost" with its five amounts and "totalFromProvider".
void writeUsageJson(std::string& out, const Usage& usage);

// A double in plain decimal (no exponent) with the fewest digits that read back as the same value:
// 0, 0.5, 0.000012, 3. A value that is not finite is written as 0.
void writeJsonDouble(std::string& out, double value);

// Parses `json` and appends it re-serialised compactly (no whitespace, keys in document order,
// strings re-escaped, integers as decimals, other numbers shortest). False, with `out` unchanged,
// when the text is not JSON.
bool writeJsonTextCompact(std::string& out, std::string_view json);

// The message under "message" of one session entry line, or none when the line is not JSON, has
// no "message" object, or its role has no session form.
std::optional<Message> parseMessageJson(std::string_view line);

} // namespace vesk
