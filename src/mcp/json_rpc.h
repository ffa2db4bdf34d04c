// The JSON-RPC 2.0 messages of the MCP client: the request and notification texts it writes, and
// how a line of a server's output, or an HTTP body, is recognised as the reply to one request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// {"jsonrpc":"2.0","id":<id>,"method":"<method>","params":<params>}. The method is one of the
// client's own names and params a JSON object text; both are inserted as given.
std::string mcpWriteRequest(uint64_t id, std::string_view method, std::string_view params);
// {"jsonrpc":"2.0","method":"<method>","params":<params>}
std::string formatJsonRpcNotification(std::string_view method, std::string_view params);

// What one JSON text is to the request with a given id.
struct JsonRpcReply {
    enum class Kind {
        NotReply, // not JSON, not an object, or another id (a log line, a notification...)
        Result,   // text: the "result" value as compact JSON
        Error,    // text: the error's "message", or "unknown MCP error"
        Neither,  // the reply carries neither "result" nor "error"
        // The reply by its top-level "id", but no JSON this client can read (cut off, broken,
        // nested too deep): waiting longer brings no other answer.
        Unreadable,
    };
    Kind kind = Kind::NotReply;
    std::string text;
};

// The "id" must be a number equal to the id: an integer exactly, a float truncated toward zero.
// An "error" member wins over "result". A text that does not parse is still the reply, Unreadable,
// when it opens as an object whose members up to an "id" equal to the id can be stepped over.
JsonRpcReply parseJsonRpcResponse(std::string_view text, uint64_t id);

// The reply in an HTTP body: the whole body when it opens with "{" or "[", then each "data:"
// payload of a server-sent-event body by itself, then the whole body again. When none is the reply
// (a reply with neither member does not count): Unreadable when a candidate was an unreadable
// reply, else NotReply.
JsonRpcReply parseSseForResponse(std::string_view body, uint64_t id);

} // namespace vesk
