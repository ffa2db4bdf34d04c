// Runs the RPC mode in process: the agent of the loop harness (scripted model requests, output
// captured), a pipe standing in for standard input, and the lines the mode wrote.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "modes/rpc_mode.h"
#include "session/session_store.h"
#include "support/tmux.h"

namespace vesk::testing {

class SCOPED_CAPABILITY RpcHarness : public AgentHarness {
public:
    std::unique_ptr<SessionStore> session;
    std::vector<Model> models;
    RpcState state{agent, session};
    int lastRunEnd = 0; // what the last run() of the mode returned

    RpcHarness() ACQUIRE(agent.owner) { agent.jsonEvents = true; }
    ~RpcHarness() RELEASE() {}

    // Runs the mode over the input as standard input (written from another thread, so any size
    // fits through the pipe) and returns the lines written meanwhile. With `ready`, the input goes
    // on with `more` once `ready` holds (asked from the writing thread).
    std::vector<std::string> run(const std::string& input,
                                 const std::function<bool()>& ready = nullptr,
                                 const std::string& more = "") {
        int fds[2];
        if (::pipe(fds) != 0)
            return {"<no pipe>"};
        std::thread writer([&] {
            auto writeAll = [&](const std::string& bytes) {
                size_t done = 0;
                while (done < bytes.size()) {
                    ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
            };
            writeAll(input);
            if (ready && test::waitUntil(ready))
                writeAll(more);
            ::close(fds[1]);
        });
        state.inputFd = fds[0];
        state.models = models;
        output.clear();
        lastRunEnd = runRpcMode(state);
        writer.join();
        (void)state.reader.join();
        ::close(fds[0]);
        return lines();
    }
};

} // namespace vesk::testing
