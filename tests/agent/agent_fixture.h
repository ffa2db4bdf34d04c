// Drives the agent loop without a network: a streamer that plays one scripted list of stream
// events per request, an agent whose output lines and notices are captured, and helpers to build
// stream events.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "models/model.h"
#include "models/provider.h"
#include "platform/io.h"

namespace vesk::testing {

// One scripted request: the events it streams, then its result and error detail. `during` runs
// after the events (to set the abort flag, queue steering, switch models...).
struct ScriptedRequest {
    std::vector<StreamEvent> events;
    Result<void> result = {};
    std::string detail{};
    std::function<void()> during{};
    int httpStatus = 0;     // of the failure: the status the response came with
    std::string fullText{}; // of the failure: the whole body behind the detail
};

// What the loop sent in one request, reduced to what tests look at.
struct SeenRequest {
    std::vector<MessageRole> roles;
    std::vector<std::string> texts; // each message's text blocks joined
    std::vector<bool> fromRequestModel; // each message's mark
    std::vector<std::string> reasoningDetails; // each message's
    std::string toolsJson;
    std::string modelId;
    Provider* provider = nullptr;
    ThinkingLevel thinkingLevel = ThinkingLevel::Off;
};

inline StreamEvent text(std::string t) {
    return StreamEvent::textPiece(std::move(t));
}
inline StreamEvent thinking(std::string t) {
    return StreamEvent::thinkingPiece(std::move(t));
}
inline StreamEvent toolPiece(uint64_t index, std::optional<std::string> id,
                             std::optional<std::string> name, std::optional<std::string> args) {
    return StreamEvent::toolCallPiece({index, std::move(id), std::move(name), std::move(args)});
}
inline StreamEvent signature(StreamEventKind kind, std::string value) {
    return StreamEvent::of(kind, std::move(value));
}
inline StreamEvent stop(StreamStopCode code) {
    return StreamEvent::stopReport(code);
}
inline StreamEvent usage(uint64_t input, uint64_t output) {
    Usage u;
    u.input = input;
    u.output = output;
    u.totalTokens = input + output;
    return StreamEvent::usageReport(u);
}

// The test's thread plays the agent's owner, as the single thread of the print mode does.
class SCOPED_CAPABILITY AgentHarness {
public:
    FakeIo io;
    Model model;
    std::shared_ptr<Provider> provider;
    ToolRegistry registry;
    Agent agent{io};
    ThreadRoleScope agentOwner{agent.owner};
    std::deque<ScriptedRequest> script;
    std::vector<SeenRequest> seen;
    std::string output;               // everything written to the agent's output
    std::vector<std::string> notices; // UI notices, when captureNotices() was called
    std::vector<std::string> compactions;

    ~AgentHarness() RELEASE() {}
    AgentHarness() ACQUIRE(agent.owner) {
        model.provider = "prov";
        model.id = "m1";
        provider = std::make_shared<Provider>();
        setAgentModel(agent, &model, provider);
        agent.tools = &registry;
        agent.echoSuppressed = true;
        agent.output = [this](std::string_view bytes) {
            output.append(bytes);
            return WriteOutcome{};
        };
        agent.services.streamer = [this](Provider* p, const ModelRequest& request,
                                         StreamListener& listener) {
            return play(p, request, listener);
        };
        agent.services.runCompaction = [this](Agent&, std::string_view reason) -> DetailedResult<> {
            compactions.emplace_back(reason);
            return {};
        };
    }

    void captureNotices() {
        agent.uiCallback = [this](UiCallbackKind kind, std::string_view text, AgentUiEvent*) {
            if (kind == UiCallbackKind::Notice)
                notices.emplace_back(text);
        };
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            out.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    void addTool(std::string name, ToolExecuteFn execute, bool active = true) {
        ToolDefinition def;
        def.name = std::move(name);
        def.description = "d";
        def.parameters = "{}";
        def.execute = std::move(execute);
        def.active = active;
        registry.tools.push_back(std::move(def));
    }

private:
    DetailedResult<> play(Provider* p, const ModelRequest& request, StreamListener& listener) {
        SeenRequest s;
        for (const auto& m : request.messages) {
            s.roles.push_back(m.role);
            std::string joined;
            for (const auto& b : m.content)
                if (const auto* t = std::get_if<TextBlock>(&b))
                    joined += t->text;
            s.texts.push_back(joined);
            s.fromRequestModel.push_back(m.fromRequestModel);
            s.reasoningDetails.emplace_back(m.reasoningDetails);
        }
        s.toolsJson = std::string(request.toolsJson);
        s.modelId = request.model ? request.model->id : "";
        s.provider = p;
        s.thinkingLevel = request.thinkingLevel;
        seen.push_back(std::move(s));
        if (script.empty())
            return failWith(Error::Unexpected);
        ScriptedRequest step = std::move(script.front());
        script.pop_front();
        for (const auto& e : step.events)
            listener.onStreamEvent(e);
        if (step.during)
            step.during();
        if (!step.result) {
            auto failure = failWith(step.result.error(), step.detail);
            failure.error().httpStatus = step.httpStatus;
            failure.error().fullText = step.fullText;
            return failure;
        }
        return {};
    }
};

} // namespace vesk::testing
