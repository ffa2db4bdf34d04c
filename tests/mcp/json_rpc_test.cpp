/*
 * Checks the JSON-RPC helpers the transports rely on: requests and notifications written
 * compactly, a single line sorted by kind against the id awaited, and an HTTP body searched as
 * plain JSON or as event-stream data lines. A reader can also be fed a body in pieces. It hands on
 * the answer to each server request as soon as that line ends, stops answering once the awaited
 * reply has come, and finish() gives that reply.
 */
#include "mcp/json_rpc.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Kind = JsonRpcReply::Kind;

// A reply as one text: a result's value written out, else the reply's text.
std::string shown(const JsonRpcReply& reply) {
    // For an Error the text is its message, and for a ServerRequest it is the answer to send back;
    // the other kinds leave it empty in the cases below.
    return reply.kind == Kind::Result ? reply.resultText() : reply.text;
}

TEST(JsonRpcMessages, AreWrittenWithoutWhitespace) {
    // The params text is placed as given after the method.
    EXPECT_EQ(mcpWriteRequest(7, "tools/list", "{}"),
              R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{}})");
    EXPECT_EQ(formatJsonRpcNotification("notifications/initialized", "{}"),
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
}

// A server request is answered even when its method is not a string, but not under a null or
// object id. An error wins over a result beside it, and an error without a string message is told
// as unknown MCP error.
TEST(JsonRpcReplyMatching, RecognisesTheReplyToOneId) {
    struct Case {
        const char* line;
        Kind kind;
        const char* text;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":3,"result":{"a":[1, 2]}})", Kind::Result, R"({"a":[1,2]})"},
        {R"({"id":3.0,"result":1})", Kind::Result, "1"},
        {R"({"id":3.9,"result":1})", Kind::Result, "1"},
        {R"({"id":3,"result":null})", Kind::Result, "null"},
        {"{\"id\":3,\"result\":true}\r", Kind::Result, "true"},
        {R"({"id":"3","result":1})", Kind::NotReply, ""},
        {R"({"id":4,"result":1})", Kind::NotReply, ""},
        {R"({"id":-3,"result":1})", Kind::NotReply, ""},
        {R"({"id":null,"result":1})", Kind::NotReply, ""},
        {R"({"method":"notifications/message","params":{}})", Kind::NotReply, ""},
        // The server's own requests, whatever their id: answered under the same id.
        {R"({"jsonrpc":"2.0","id":"p\u00e9","method":"ping"})", Kind::ServerRequest,
         "{\"jsonrpc\":\"2.0\",\"id\":\"p\xC3\xA9\",\"result\":{}}"},
        {R"({"id":3,"method":"sampling/createMessage","result":1})", Kind::ServerRequest,
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"},
        {R"({"id":-1.5,"method":7})", Kind::ServerRequest,
         R"({"jsonrpc":"2.0","id":-1.5,"error":{"code":-32601,"message":"Method not found"}})"},
        {R"({"id":null,"method":"ping"})", Kind::NotReply, ""},
        {R"({"id":{"n":3},"method":"ping"})", Kind::NotReply, ""},
        {"fixture: starting", Kind::NotReply, ""},
        {"[1]", Kind::NotReply, ""},
        {R"({"id":3,"error":{"code":1,"message":"bad input"}})", Kind::Error, "bad input"},
        {R"({"id":3,"error":null})", Kind::Error, "unknown MCP error"},
        {R"({"id":3,"error":{"message":5}})", Kind::Error, "unknown MCP error"},
        {R"({"id":3,"error":{"message":"e"},"result":1})", Kind::Error, "e"},
        {R"({"id":3})", Kind::Neither, ""},
        // No JSON, but the reply by its top-level id: waiting longer brings nothing else.
        {R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"te)", Kind::Unreadable, ""},
        {R"({"result":{"a":"}\"]"},"id": 3.0 ,"result":)", Kind::Unreadable, ""},
        {R"({"jsonrpc":"2.0","id":4,"result":{)", Kind::NotReply, ""},
        {R"({"method":"progress","params":{"id":3},"x":)", Kind::NotReply, ""},
        {R"({"method":"roots/list","id":3,"params":)", Kind::NotReply, ""},
        {R"({"result":{"a":1},"id")", Kind::NotReply, ""},
    };
    for (const auto& c : cases) {
        // Every line is matched against the awaited id 3: 3.0 and even 3.9 count as 3, while the
        // string "3" and -3 do not. A result is written back compactly, so [1, 2] comes out as
        // [1,2].
        auto reply = parseJsonRpcResponse(c.line, 3);
        EXPECT_EQ(reply.kind, c.kind) << c.line;
        EXPECT_EQ(shown(reply), c.text) << c.line;
    }
    // A result nested far deeper than any real reply is one this client does not read: writing it
    // back as text would recurse once per level.
    std::string deep =
        R"({"id":3,"result":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(parseJsonRpcResponse(deep, 3).kind, Kind::Unreadable);
}

TEST(JsonRpcReplyMatching, FindsTheReplyInAnHttpBody) {
    struct Case {
        const char* body;
        Kind kind;
        const char* text;
    } cases[] = {
        {R"({"id":1,"result":{"x":1}})", Kind::Result, R"({"x":1})"},
        {"event: message\nid: 9\ndata: {\"id\":1,\"result\":2}\n\n", Kind::Result, "2"},
        {"data: [DONE]\ndata:{\"id\":2,\"result\":0}\r\ndata:  {\"id\":1,\"result\":3}  \r\n",
         Kind::Result, "3"},
        {"  \n {\"id\":1,\"result\":4}", Kind::Result, "4"},
        {"data: {\"id\":1,\"error\":{\"message\":\"no\"}}\n", Kind::Error, "no"},
        {"data: {\"id\":1,\ndata: \"result\":5}\n", Kind::Unreadable, ""},
        {"data: {\"id\":2,\n", Kind::NotReply, ""},
        {"data: {\"id\":1}\n", Kind::NotReply, ""},
        {"", Kind::NotReply, ""},
    };
    for (const auto& c : cases) {
        // Awaiting id 1, non-JSON data such as [DONE] and replies to other ids are passed over,
        // and CR and spaces around a data line are ignored. Each data line is read on its own, so
        // the first of two lines holding one message is a truncated reply to 1 and comes out
        // Unreadable. A bare {"id":1} is NotReply here.
        auto reply = parseSseForResponse(c.body, 1);
        EXPECT_EQ(reply.kind, c.kind) << c.body;
        EXPECT_EQ(shown(reply), c.text) << c.body;
    }
}

// Over HTTP the server holds the events open until its requests are answered: each is handed on
// as soon as its line ends, and the reply ends the reading.
TEST(JsonRpcReplyMatching, ReadsAnEventBodyAsItArrives) {
    std::vector<std::string> answers;
    // The reader awaits id 4, and the callback receives each answer to a server request.
    JsonRpcBodyReader reader(4, [&](const std::string& a) { answers.push_back(a); });
    // The line is not finished, so nothing is handed on yet.
    reader.append("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":0,\"met");
    EXPECT_TRUE(answers.empty());
    // The ping completes and is answered under its id 0, while the progress notification gets no
    // answer.
    reader.append("hod\":\"ping\"}\n\ndata: {\"method\":\"notifications/progress\"}\n\n");
    EXPECT_EQ(answers, std::vector<std::string>{R"({"jsonrpc":"2.0","id":0,"result":{}})"});
    EXPECT_FALSE(reader.replied());
    reader.append("data: {\"id\":4,\"result\":\"done\"}\n");
    EXPECT_TRUE(reader.replied());
    // After the reply, a further ping is not answered.
    reader.append("data: {\"id\":9,\"method\":\"ping\"}\n");
    EXPECT_EQ(answers.size(), 1u);
    auto reply = reader.finish();
    EXPECT_EQ(reply.kind, Kind::Result);
    EXPECT_EQ(shown(reply), R"("done")");
}

} // namespace
} // namespace vesk
