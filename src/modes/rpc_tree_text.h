// The text of the get_tree command: one line per session entry in file order, indented by its
// depth, coloured by kind, labelled from its JSON line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "session/session_store.h"

namespace vesk {

inline constexpr size_t kRpcTreeLabelBytes = 48;
inline constexpr size_t kRpcTreeMaxIndent = 64;

// Per entry: two spaces per parent step (at most 64 spaces; a parent id that names no entry
// counts one step and ends the walk, and a cycle cannot hold it), ESC[96m for a message and
// ESC[90m for any other entry, the label, ESC[0m and a line feed.
std::string formatRpcTreeText(std::span<const SessionEntryRef* const> entries);

// A message entry: its role, a space and the first 48 bytes of its text, cut where a character
// begins; another entry: its "type" word; "?" for a role or type that is not a string; empty for
// a line that is not an object, has no "type", or is a message without a "message" object or a
// "role".
std::string rpcTreeLabel(std::string_view line);

} // namespace vesk
