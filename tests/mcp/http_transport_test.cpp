// The HTTP transport's headers and answers against the fake HTTP server of tests/support, which
// records every request: the session id however the server spells its header, the bearer token of
// mcp-auth.json, and a configured Authorization header that replaces it.
#include <gtest/gtest.h>

#include "mcp/mcp_config.h"
#include "mcp_fixture.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::FakeResponse;

// Builds a buffered JSON answer: the given headers come first, Content-Type is appended after
// them, and the whole body arrives as a single chunk.
FakeResponse jsonReply(std::string body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    FakeResponse r;
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", "application/json");
    r.chunks = {{std::move(body)}};
    return r;
}

// Wraps one JSON-RPC message as a single event-stream event: an "event: message" line, a "data:"
// line and the blank line that ends the event, all delivered in one chunk.
FakeResponse sseReply(std::string json) {
    FakeResponse r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks = {{"event: message\ndata: " + json + "\n\n"}};
    return r;
}

// The three answers a connection takes in order: the initialize reply (id 1) handing out session
// id s-1 under the given header name, a bare 202 for the initialized notification, and the
// tools/list reply (id 2) as an event stream naming one tool. Answers pushed after these go to
// requests from index 3 on, and the next request id is 3.
std::vector<FakeResponse> handshake(std::string sessionHeader) {
    return {
        jsonReply(
            R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"demo","version":"1.2"}}})",
            {{sessionHeader, "s-1"}}),
        FakeResponse{202, {}, {}, true},
        sseReply(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"get.item-x"}]}})"),
    };
}

// Keeps only the headers the tests compare, in the order the request carried them, so the expected
// vectors check order too; both spellings of Authorization are kept so that a second one would
// show up.
std::vector<std::pair<std::string, std::string>> extraHeaders(const test::RecordedRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : r.headers)
        if (name == "Accept" || name == "X-Team" || name == "Mcp-Session-Id" ||
            name == "Authorization" || name == "authorization")
            out.emplace_back(name, value);
    return out;
}

TEST(McpHttpTransport, CarriesTheSessionIdAndTheBearerToken) {
    test::TempDir dir;
    ASSERT_TRUE(saveMcpAuthToken(dir / "mcp-auth.json", "api1", "tok"));
    test::FakeProvider server;
    // The server spells the header in lower case, yet requests 1 to 3 are expected to carry
    // Mcp-Session-Id s-1, so the answer's header is matched whatever its case.
    auto script = handshake("mcp-session-id");
    // The tools/call answer (id 3) hands out s-2, which the request after it must carry.
    script.push_back(
        jsonReply(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"ok"}]}})",
                  {{"Mcp-Session-Id", "s-2"}}));
    // The following tools/list gets a 202 with no body: a request, unlike a notification, needs an
    // answer, so the call fails with HttpError.
    script.push_back(FakeResponse{202, {}, {}, true});
    server.setScript(script);
    auto config = test::httpConfig("api1", server.baseUrl() + "/mcp");
    config.headers = {{"X-Team", "blue"}};
    auto manager = test::connectedManager({config}, dir / "mcp-auth.json");
    auto api = manager->findServer("api1");
    auto status = api->status();
    ASSERT_TRUE(status.connected) << status.statusText;
    EXPECT_EQ(status.serverInfo, "demo (1.2)");
    ASSERT_EQ(status.tools.size(), 1u);
    // The expected name shows the tool's '.' and '-' turned into '_' behind the prefix
    // mcp__api1__.
    EXPECT_EQ(status.tools[0].fullName, "mcp__api1__get_item_x");

    EXPECT_EQ(
        api->callJsonRpc("tools/call", R"({"name":"get.item-x","arguments":{}})").value_or(""),
        R"({"content":[{"type":"text","text":"ok"}]})");
    auto gone = api->callJsonRpc("tools/list", "{}");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().error, Error::HttpError); // 202 to a request

    auto requests = server.requests();
    // These are initialize, notifications/initialized and tools/list, then the two calls above.
    ASSERT_EQ(requests.size(), 5u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string, std::string> accept{"Accept",
                                                     "application/json, text/event-stream"};
    // No session id is held yet for initialize; the token saved for api1 goes out as a Bearer
    // value after the configured X-Team header.
    EXPECT_EQ(extraHeaders(requests[0]),
              (Headers{accept, {"X-Team", "blue"}, {"Authorization", "Bearer tok"}}));
    // Request 3 still carries s-1, because s-2 only arrives on its answer.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(extraHeaders(requests[i]), (Headers{accept,
                                                      {"X-Team", "blue"},
                                                      {"Mcp-Session-Id", "s-1"},
                                                      {"Authorization", "Bearer tok"}}))
            << i;
    // A later session id on a request's answer replaces the one held.
    EXPECT_EQ(requests[4].header("Mcp-Session-Id"), "s-2");
    // A notification carries no id, and the empty params are sent as {}.
    EXPECT_EQ(requests[1].body,
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
}

// The answer of a server that no longer knows the session: a 404 whose body is a JSON-RPC error
// with a null id.
FakeResponse lostSession() {
    return test::errorResponse(
        404,
        R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})");
}

// A server that no longer knows the session (it restarted) answers 404: the session is started
// again without the old id, once, and the call repeated in it.
TEST(McpHttpTransport, ALostSessionIsStartedAgainOnceAndTheCallRepeated) {
    test::FakeProvider server;
    const std::string call = R"({"name":"get.item-x","arguments":{}})";
    const std::string ok = R"({"jsonrpc":"2.0","id":5,"result":{"content":[]}})";
    // An initialize reply with the given id whose header hands out a new session id.
    auto newSession = [](int id, const char* session) {
        return jsonReply(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})",
                         {{"Mcp-Session-Id", session}});
    };
    const FakeResponse accepted{202, {}, {}, true};
    // Trace: call id 3 meets a 404, initialize id 4 brings s-2, the 202 takes the notification,
    // and the call repeated as id 5 is answered. The second call, id 6, meets a 404, initialize id
    // 7 brings s-3, and its repetition, id 8, meets a 404 again and is not retried.
    auto script = handshake("Mcp-Session-Id");
    // The first call (id 3) is repeated in a new session (id 5); the second one's repetition is
    // lost too.
    for (const auto& r : {lostSession(), newSession(4, "s-2"), accepted, jsonReply(ok),
                          lostSession(), newSession(7, "s-3"), accepted, lostSession()})
        script.push_back(r);
    server.setScript(script);
    auto manager = test::connectedManager({test::httpConfig("api1", server.baseUrl() + "/mcp")});
    auto api = manager->findServer("api1");
    ASSERT_TRUE(api->connected()) << api->status().statusText;

    // The answer (id 5) matches the repeated call, so a repetition goes out under a fresh id
    // rather than the first call's 3.
    EXPECT_EQ(api->callJsonRpc("tools/call", call).value_or("<failed>"), R"({"content":[]})");
    auto lost = api->callJsonRpc("tools/call", call);
    ASSERT_FALSE(lost);
    // The error is the last 404 with its whole body, which is short enough to be given in full.
    EXPECT_EQ(mcpFailureReason(lost.error(), ""),
              "HttpError: HTTP 404: " + lostSession().chunks[0].bytes);

    auto requests = server.requests();
    // There are 3 requests for the handshake plus one for each of the 8 scripted answers after it.
    ASSERT_EQ(requests.size(), 11u);
    auto method = [&](size_t i) {
        return nlohmann::json::parse(requests[i].body).value("method", "");
    };
    // From request 3 on, each new initialize goes out with no session id, and everything after it
    // carries the id that initialize handed out.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"tools/call", "s-1"},
        {"initialize", std::nullopt},
        {"notifications/initialized", "s-2"},
        {"tools/call", "s-2"},
        {"tools/call", "s-2"},
        {"initialize", std::nullopt},
        {"notifications/initialized", "s-3"},
        {"tools/call", "s-3"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(method(3 + i), expected[i].first) << i;
        EXPECT_EQ(requests[3 + i].header("Mcp-Session-Id"), expected[i].second) << i;
    }
}

// A failed status is told with the start of its body, on one line; a request that carried no
// session id starts none.
TEST(McpHttpTransport, AFailedStatusIsToldWithTheStartOfItsBody) {
    test::FakeProvider server;
    // The session id comes under a header of another name, so no session id is held, and the 404
    // later is not taken for a lost session.
    auto script = handshake("X-Other");
    // Traced against the third case below: the run of CR, LF and byte 0x01 shows as one space, and
    // "first second " is 13 characters, so 287 'x's bring the quoted body to 300 characters.
    const std::string longBody = "first\r\n\x01second " + std::string(5000, 'x');
    script.push_back(test::errorResponse(500, "down"));
    script.push_back(test::errorResponse(404, "gone"));
    script.push_back(test::errorResponse(400, longBody));
    // Byte 0xE9 on its own is not UTF-8, and the expected text has U+FFFD in its place.
    script.push_back(test::errorResponse(503, "caf\xE9 closed"));
    // A 202 to a request has no body to quote, so only the status is told.
    script.push_back(FakeResponse{202, {}, {}, true});
    server.setScript(script);
    auto manager = test::connectedManager({test::httpConfig("api1", server.baseUrl() + "/mcp")});
    auto api = manager->findServer("api1");
    ASSERT_TRUE(api->connected()) << api->status().statusText;
    const std::string cases[] = {
        "HttpError: HTTP 500: down",
        "HttpError: HTTP 404: gone",
        "HttpError: HTTP 400: first second " + std::string(300 - 13, 'x'),
        "HttpError: HTTP 503: caf\xEF\xBF\xBD closed",
        "HttpError: HTTP 202",
    };
    for (const auto& expected : cases) {
        auto r = api->callJsonRpc("tools/list", "{}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error, Error::HttpError);
        EXPECT_EQ(mcpFailureReason(r.error(), ""), expected);
    }
    // That is 3 requests for the handshake and one for each call: the 404 was not followed by a
    // new initialize.
    EXPECT_EQ(server.requests().size(), 8u);
}

TEST(McpHttpTransport, AConfiguredAuthorizationHeaderReplacesTheToken) {
    test::TempDir dir;
    ASSERT_TRUE(saveMcpAuthToken(dir / "mcp-auth.json", "api1", "tok"));
    test::FakeProvider server;
    server.setScript(handshake("Mcp-Session-Id"));
    auto config = test::httpConfig("api1", server.baseUrl() + "/mcp");
    // Configured in lower case, it still takes the place of the Bearer token saved for api1.
    config.headers = {{"authorization", "Basic abc"}};
    auto manager = test::connectedManager({config}, dir / "mcp-auth.json");
    ASSERT_TRUE(manager->findServer("api1")->connected());
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.header("Authorization"), "Basic abc");
        size_t count = 0;
        // Both spellings are counted, so a total of one per request shows the token was dropped
        // rather than sent beside the configured header.
        for (const auto& [name, value] : r.headers)
            count += name == "Authorization" || name == "authorization";
        EXPECT_EQ(count, 1u);
    }
}

// A refusal says its status and the start of its body, and a refused token how to give another.
TEST(McpHttpTransport, FailuresNameTheirCause) {
    test::FakeProvider server;
    // Each of the first four cases below builds a new manager whose initialize takes the next of
    // these answers, in order.
    server.setScript({test::errorResponse(500, "down"),
                      test::errorResponse(401, R"({"error":"invalid_token"})"),
                      test::errorResponse(403, "forbidden"), test::errorResponse(404, "gone")});
    struct Case {
        std::string url;
        std::string status;
    } cases[] = {
        {server.baseUrl() + "/mcp", "HttpError: HTTP 500: down"},
        {server.baseUrl() + "/mcp",
         R"(HttpError: HTTP 401: {"error":"invalid_token"}; run "vesk mcp login h")"},
        {server.baseUrl() + "/mcp", R"(HttpError: HTTP 403: forbidden; run "vesk mcp login h")"},
        {server.baseUrl() + "/mcp", "HttpError: HTTP 404: gone"},
        {"", "InvalidUri"},
        {"not a url", "InvalidUri"},
    };
    // 401 and 403 add how to give a new token, naming the server h; other statuses and a URL that
    // cannot be parsed do not.
    for (const auto& c : cases) {
        auto manager = test::connectedManager({test::httpConfig("h", c.url)});
        EXPECT_EQ(manager->findServer("h")->status().statusText, c.status) << c.url;
    }
    // Port 1 on the loopback address is expected to refuse the connection, and only the start of
    // the text is checked.
    const std::string refused =
        test::connectedManager({test::httpConfig("h", "http://127.0.0.1:1/mcp")})
            ->findServer("h")
            ->status()
            .statusText;
    EXPECT_TRUE(refused.starts_with("HttpError: ConnectionRefused")) << refused;
    // An HTTP entry with no url set gives NoUrl, unlike the empty url above, which gives
    // InvalidUri.
    McpServerConfig noUrl;
    noUrl.name = "h";
    noUrl.isHttp = true;
    EXPECT_EQ(test::connectedManager({noUrl})->findServer("h")->status().statusText, "NoUrl");
}

// An initialize given up is not cancelled: the protocol forbids it.
TEST(McpHttpTransport, ASilentServerEndsInATimeout) {
    test::FakeProvider server;
    FakeResponse hold;
    // This answer never completes.
    hold.holdOpen = true;
    server.setScript({hold});
    // Every request limit is 300 ms here, so the handshake gives up on initialize.
    auto manager = test::connectedManager({test::httpConfig("h", server.baseUrl() + "/mcp")}, {},
                                          test::shortLimits(300));
    EXPECT_EQ(manager->findServer("h")->status().statusText, "Timeout");
    // Only initialize reached the server, and no cancellation followed it.
    EXPECT_EQ(server.requests().size(), 1u);
}

// A call given up is cancelled at the server under its id, in its session.
TEST(McpHttpTransport, ACallGivenUpIsCancelledAtTheServer) {
    test::FakeProvider server;
    auto script = handshake("Mcp-Session-Id");
    FakeResponse hold;
    hold.holdOpen = true;
    // The tools/call is held open, and the 202 then takes the cancellation notification.
    script.push_back(hold);
    script.push_back(FakeResponse{202, {}, {}, true});
    server.setScript(script);
    auto manager = test::connectedManager({test::httpConfig("api1", server.baseUrl() + "/mcp")});
    auto api = manager->findServer("api1");
    ASSERT_TRUE(api->connected()) << api->status().statusText;
    McpRequestOptions options;
    // This is a per-call limit; the manager keeps its normal limits.
    options.timeoutMs = 300;
    auto r = api->callJsonRpc("tools/call", R"({"name":"get.item-x","arguments":{}})", options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, Error::Timeout);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    // requestId 3 is the id the held call went out under.
    EXPECT_EQ(requests[4].body, R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                R"("params":{"requestId":3,"reason":"interrupted"}})");
    EXPECT_EQ(requests[4].header("Mcp-Session-Id"), "s-1");
}

} // namespace
} // namespace vesk
