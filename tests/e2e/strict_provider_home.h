// The fixture of the end-to-end tests that run vesk in a home of their own against the fake
// provider in strict mode, which refuses a request as the services would.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk::test {

class StrictProviderHome : public testing::Test {
protected:
    std::string home; // set by the test; kept for a look when the test failed
    std::string agentDir;
    FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        server.setStrict(true);
    }
    // The test's own home, emptied, with its agent folder; `suffix` names one of several a test
    // makes.
    void makeHome(std::string_view suffix = {}) {
        home = freshTestHome();
        if (!suffix.empty()) {
            home += "-" + std::string(suffix);
            std::filesystem::remove_all(home);
            std::filesystem::create_directories(home + "/agent");
        }
        agentDir = home + "/agent";
    }
    // The server's script is indexed by request number from its start: the responses given here
    // answer the next requests.
    void scriptNext(std::vector<FakeResponse> responses) {
        std::vector<FakeResponse> script(server.requestCount(), errorResponse(500, "stale"));
        script.insert(script.end(), responses.begin(), responses.end());
        server.setScript(std::move(script));
    }

    void TearDown() override {
        if (!home.empty() && !HasFailure())
            std::filesystem::remove_all(home);
    }
};

} // namespace vesk::test
