// An agent with a session, wired to the fake provider the way start-up wires it, for the tests
// of the requests that summarise a conversation (compaction, branch summaries).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "models/model.h"
#include "models/provider.h"
#include "platform/io.h"
#include "session/session_context.h"
#include "session/session_messages.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace vesk::test {

inline Message textMessage(MessageRole role, std::string_view text) {
    Message m;
    m.role = role;
    m.content.push_back(TextBlock{std::string(text)});
    return m;
}

// Every string value of a JSON document, depth first: where a dialect puts the system prompt and
// the user text differs, that they were sent does not.
inline void collectStrings(const nlohmann::json& value, std::vector<std::string>& out) {
    if (value.is_string())
        out.push_back(value.get<std::string>());
    else if (value.is_structured())
        for (const auto& item : value)
            collectStrings(item, out);
}

// The test's thread plays the agent's owner, as the single thread of the print mode does.
struct SCOPED_CAPABILITY SummaryRig {
    FakeProvider server;
    FakeIo io;
    TempDir dir;
    Model model;
    std::shared_ptr<Provider> provider;
    std::unique_ptr<SessionStore> store;
    Agent agent{io};
    // Played at run time from the start; a rig that serves the interactive loop drops it, as the
    // loop plays the owner only around what it touches.
    std::optional<ThreadRoleScope> agentOwner{std::in_place, agent.owner};
    std::string output;

    ~SummaryRig() RELEASE() {}
    SummaryRig() ACQUIRE(agent.owner) {
        model.provider = "fake";
        model.id = "fake-model";
        model.api = "openai-completions";
        model.baseUrl = server.baseUrl();
        model.apiKey = "k";
        provider = *createProvider(systemIo(), model);
        setAgentModel(agent, &model, provider);
        installSessionServices(agent);
        agent.echoSuppressed = true;
        agent.output = [this](std::string_view bytes) {
            output.append(bytes);
            return WriteOutcome{};
        };
        auto created = createSession(io, dir.path(), "/w");
        EXPECT_TRUE(created);
        store = std::move(*created);
        EXPECT_TRUE(rebuildAgentMessages(agent, store.get()));
    }

    void say(MessageRole role, std::string_view text) REQUIRES(agent.owner) {
        Message m = textMessage(role, text);
        ASSERT_TRUE(appendSessionMessageEntry(agent, m));
    }
    void answer(std::vector<std::string> pieces) {
        server.setScript({sseResponse(chatCompletionsTextStream(pieces))});
    }
    // The texts the n-th request sent.
    std::vector<std::string> sentStrings(size_t n) const {
        std::vector<std::string> out;
        auto requests = server.requests();
        if (n < requests.size())
            collectStrings(nlohmann::json::parse(requests[n].body, nullptr, false), out);
        return out;
    }
};

} // namespace vesk::test
