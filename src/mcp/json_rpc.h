// The JSON-RPC 2.0 messages of the MCP client: the request and notification texts it writes, and
// how a line of a server's output, or an HTTP body, is recognised as the reply to one request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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
        Result,   // value: the "result" value, parsed once (text stays empty)
        Error,    // text: the error's "message", or "unknown MCP error"
        Neither,  // the reply carries neither "result" nor "error"
        // The reply by its top-level "id", but no JSON this client can read (cut off, broken,
        // nested too deep): waiting longer brings no other answer.
        Unreadable,
        // A request of the server's own (a "method" and an id that is a number or a string),
        // whatever its id: text is the client's answer to send back, for "ping" an empty result,
        // for every other method the error -32601 "Method not found", under the same id.
        ServerRequest,
    };
    Kind kind = Kind::NotReply;
    std::string text;
    // A Result's value. A large result is handed on as it was parsed, never written out and
    // parsed again.
    std::shared_ptr<nlohmann::ordered_json> value;

    // A Result's value as compact JSON text.
    std::string resultText() const;
};

// The "id" must be a number equal to the id: an integer exactly, a float truncated toward zero.
// An "error" member wins over "result". A text with a "method" member is the server's request or
// notification, never a reply. A text that does not parse is still the reply, Unreadable, when it
// opens as an object whose members up to an "id" equal to the id can be stepped over, none of
// them a "method".
JsonRpcReply parseJsonRpcResponse(std::string_view text, uint64_t id);

// An HTTP body read as it arrives. When it is a body of server-sent events, each "data:" line is
// looked at once, as soon as it ends: a request the server sends there is handed on at once (the
// server holds the body open until it is answered), and the reply ends the reading.
class JsonRpcBodyReader {
public:
    // `answer` sends the client's answer to a request of the server's; may be empty.
    JsonRpcBodyReader(uint64_t id, std::function<void(const std::string&)> answer);

    // Appends a piece of the body and looks at the lines it completes.
    void append(std::string_view piece);
    // The reply has been found; nothing more needs reading.
    bool replied() const { return reply_.has_value(); }
    size_t size() const { return body_.size(); }

    // The reply in the body read so far, as parseSseForResponse finds it.
    JsonRpcReply finish();

private:
    bool opensAsJson() const;
    // Looks at the "data:" lines from lineStart_ on: the complete ones, and with `last` the one
    // the end of the body cuts off.
    void scanLines(bool last);
    // Whether the payload ends the search.
    bool take(std::string_view payload);

    uint64_t id_;
    std::function<void(const std::string&)> answer_;
    std::string body_;
    size_t lineStart_ = 0;
    size_t searchedTo_ = 0; // the body up to here holds no line feed after lineStart_
    bool unreadable_ = false;
    std::optional<JsonRpcReply> reply_;
};

// The reply in an HTTP body: the whole body when it opens with "{" or "[", then each "data:"
// payload of a server-sent-event body by itself, then the whole body again. When none is the reply
// (a reply with neither member does not count): Unreadable when a candidate was an unreadable
// reply, else NotReply.
JsonRpcReply parseSseForResponse(std::string_view body, uint64_t id);

} // namespace vesk
