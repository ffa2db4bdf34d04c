// Running the real `vesk` binary as a child, as the end-to-end tests do: a private environment
// and working folder, the exit code and both output streams collected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace vesk::test {

struct VeskRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline VeskRun runVesk(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& cwd, int64_t timeoutNs = 90'000'000'000) {
    ProcessSpec spec;
    spec.argv = {VESK_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.cwd = cwd;
    spec.timeoutNs = timeoutNs;
    auto result = runProcess(spec);
    EXPECT_TRUE(result.has_value());
    VeskRun run;
    if (!result)
        return run;
    run.exitCode = result->exitCode ? *result->exitCode : -1;
    run.out = result->out;
    run.err = result->err;
    return run;
}

} // namespace vesk::test
