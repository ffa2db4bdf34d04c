// A quick reader for the message entries that make up most of a long session's bytes (tool
// results and user prompts), so resuming a 100 MB session does not wait for a full JSON document
// of every line. It gives exactly what parseMessageJson gives, or defers to it.
#pragma once

#include <optional>
#include <string_view>

#include "agent/message.h"

namespace vesk {

// The message of one session entry line, read like parseMessageJson reads it. The outer none
// means "not a shape this reader handles": the caller uses parseMessageJson instead.
// checkedObject: the line is already known to be one well-formed JSON object within
// kMaxMessageLineNesting (the store checked it on load), so it is not checked again.
std::optional<std::optional<Message>> readMessageLineQuick(std::string_view line,
                                                           bool checkedObject = false);

// readMessageLineQuick, falling back to parseMessageJson.
std::optional<Message> readMessageLine(std::string_view line, bool checkedObject = false);

} // namespace vesk
