// The fixture of the end-to-end tests that run vesk in a home of their own against the fake
// provider in strict mode, which refuses a request as the services would.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_provider.h"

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
    void TearDown() override {
        if (!home.empty() && !HasFailure())
            std::filesystem::remove_all(home);
    }
};

} // namespace vesk::test
