// The reply lines of the RPC mode: every response the mode writes has one of three shapes, keys in
// a fixed order and no spaces, and every text inside it is written by one JSON string writer whose
// control-byte escapes use upper-case hex (the agent's event lines use lower-case: clients may
// compare either byte for byte, so the two are kept apart).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Appends the text as a quoted JSON string: '"' and '\' get a backslash, every byte 0x00-0x1F
// becomes \u00XX with upper-case hex (a line feed too), each byte that is not well-formed UTF-8
// becomes U+FFFD (a client reads the lines as text), every other byte is copied.
void writeRpcJsonString(std::string& out, std::string_view text);

// {"type":"response","id":<id>,"command":<command>,"success":true} and a line feed; the id member
// is left out when there is none.
std::string formatRpcOk(const std::optional<std::string>& id, std::string_view command);
// The same with ,"data":<data>; the data is JSON text copied unchanged.
std::string formatRpcData(const std::optional<std::string>& id, std::string_view command,
                          std::string_view data);
// {"type":"response",...,"success":false,"error":<message>} and a line feed.
std::string formatRpcError(const std::optional<std::string>& id, std::string_view command,
                           std::string_view message);

// "prefix" + detail, or the prefix without its trailing ": " when the whole text would exceed
// `limit` bytes (the detail never arrives cut).
std::string limitedMessage(std::string_view prefix, std::string_view detail, size_t limit);

} // namespace vesk
