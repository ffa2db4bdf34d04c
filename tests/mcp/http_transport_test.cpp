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

FakeResponse jsonReply(std::string body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    FakeResponse r;
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", "application/json");
    r.chunks = {{std::move(body)}};
    return r;
}

FakeResponse sseReply(std::string json) {
    FakeResponse r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks = {{"event: message\ndata: " + json + "\n\n"}};
    return r;
}

std::vector<FakeResponse> handshake(std::string sessionHeader) {
    return {
        jsonReply(
            R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"demo","version":"1.2"}}})",
            {{sessionHeader, "s-1"}}),
        FakeResponse{202, {}, {}, true},
        sseReply(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"get.item-x"}]}})"),
    };
}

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
    auto script = handshake("mcp-session-id");
    script.push_back(
        jsonReply(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"ok"}]}})",
                  {{"Mcp-Session-Id", "s-2"}}));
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
    EXPECT_EQ(status.tools[0].fullName, "mcp__api1__get_item_x");

    EXPECT_EQ(
        api->callJsonRpc("tools/call", R"({"name":"get.item-x","arguments":{}})").value_or(""),
        R"({"content":[{"type":"text","text":"ok"}]})");
    auto gone = api->callJsonRpc("tools/list", "{}");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().error, Error::HttpError); // 202 to a request

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string, std::string> accept{"Accept",
                                                     "application/json, text/event-stream"};
    EXPECT_EQ(extraHeaders(requests[0]),
              (Headers{accept, {"X-Team", "blue"}, {"Authorization", "Bearer tok"}}));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(extraHeaders(requests[i]), (Headers{accept,
                                                      {"X-Team", "blue"},
                                                      {"Mcp-Session-Id", "s-1"},
                                                      {"Authorization", "Bearer tok"}}))
            << i;
    // A later session id on a request's answer replaces the one held.
    EXPECT_EQ(requests[4].header("Mcp-Session-Id"), "s-2");
    EXPECT_EQ(requests[1].body,
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
}

TEST(McpHttpTransport, AConfiguredAuthorizationHeaderReplacesTheToken) {
    test::TempDir dir;
    ASSERT_TRUE(saveMcpAuthToken(dir / "mcp-auth.json", "api1", "tok"));
    test::FakeProvider server;
    server.setScript(handshake("Mcp-Session-Id"));
    auto config = test::httpConfig("api1", server.baseUrl() + "/mcp");
    config.headers = {{"authorization", "Basic abc"}};
    auto manager = test::connectedManager({config}, dir / "mcp-auth.json");
    ASSERT_TRUE(manager->findServer("api1")->connected());
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.header("Authorization"), "Basic abc");
        size_t count = 0;
        for (const auto& [name, value] : r.headers)
            count += name == "Authorization" || name == "authorization";
        EXPECT_EQ(count, 1u);
    }
}

TEST(McpHttpTransport, FailuresNameTheirCause) {
    test::FakeProvider server;
    server.setScript({test::errorResponse(500, "down")});
    struct Case {
        std::string url;
        const char* status;
    } cases[] = {
        {server.baseUrl() + "/mcp", "HttpError"},
        {"", "InvalidUri"},
        {"not a url", "InvalidUri"},
        {"http://127.0.0.1:1/mcp", "HttpError"},
    };
    for (const auto& c : cases) {
        auto manager = test::connectedManager({test::httpConfig("h", c.url)});
        EXPECT_EQ(manager->findServer("h")->status().statusText, c.status) << c.url;
    }
    McpServerConfig noUrl;
    noUrl.name = "h";
    noUrl.isHttp = true;
    EXPECT_EQ(test::connectedManager({noUrl})->findServer("h")->status().statusText, "NoUrl");
}

TEST(McpHttpTransport, ASilentServerEndsInATimeout) {
    test::FakeProvider server;
    FakeResponse hold;
    hold.holdOpen = true;
    server.setScript({hold});
    auto manager = test::connectedManager({test::httpConfig("h", server.baseUrl() + "/mcp")}, {},
                                          test::shortLimits(300));
    EXPECT_EQ(manager->findServer("h")->status().statusText, "Timeout");
}

} // namespace
} // namespace vesk
