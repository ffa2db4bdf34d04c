// Runs the RPC mode in process: the agent of the loop harness (scripted model requests, output
// captured), a pipe standing in for standard input, and the lines the mode wrote.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "modes/rpc_mode.h"
#include "session/session_store.h"

namespace vesk::testing {

class RpcHarness : public AgentHarness {
public:
    std::unique_ptr<SessionStore> session;
    std::vector<Model> models;
    RpcState state{agent, session};

    RpcHarness() { agent.jsonEvents = true; }

    // Runs the mode over the input as standard input (written from another thread, so any size
    // fits through the pipe) and returns the lines written meanwhile.
    std::vector<std::string> run(const std::string& input) {
        int fds[2];
        if (::pipe(fds) != 0)
            return {"<no pipe>"};
        std::thread writer([&] {
            size_t done = 0;
            while (done < input.size()) {
                ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::close(fds[1]);
        });
        state.inputFd = fds[0];
        state.models = models;
        output.clear();
        runRpcMode(state);
        writer.join();
        ::close(fds[0]);
        return lines();
    }
};

} // namespace vesk::testing
