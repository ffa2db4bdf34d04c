// Building MCP servers and managers for the tests from command lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mcp/mcp_manager.h"
#include "platform/io.h"

namespace vesk::test {

inline McpServerConfig stdioConfig(std::string name, const std::vector<std::string>& argv) {
    McpServerConfig c;
    c.name = std::move(name);
    c.command = argv.front();
    c.args.assign(argv.begin() + 1, argv.end());
    return c;
}

inline McpServerConfig httpConfig(std::string name, std::string url) {
    McpServerConfig c;
    c.name = std::move(name);
    c.url = std::move(url);
    c.isHttp = true;
    return c;
}

// The real limits: nothing in a test that does not test them comes near them, even on a loaded
// machine.
inline McpLimits normalLimits() {
    return McpLimits{};
}

// The watchdog acts after 31 waits of 20 ms; a request waits at most `requestMs`.
inline McpLimits shortLimits(int64_t requestMs) {
    McpLimits limits;
    limits.handshakeMs = limits.listMs = limits.callMs = requestMs;
    limits.watchdogTickMs = 20;
    return limits;
}

// A manager that has connected the given servers.
inline std::shared_ptr<McpManager> connectedManager(const std::vector<McpServerConfig>& configs,
                                                    std::string authPath = {},
                                                    McpLimits limits = normalLimits()) {
    auto manager = std::make_shared<McpManager>(systemIo(), std::move(authPath), limits);
    manager->cloneMcpConfigList(configs);
    manager->addMcpServer(configs);
    return manager;
}

} // namespace vesk::test
