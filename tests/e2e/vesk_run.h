// Running the real `vesk` binary as a child, as the end-to-end tests do: a private environment
// and working folder, the exit code and both output streams collected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/sanitizer.h"
#include "support/test_folder.h"

namespace vesk::test {

struct VeskRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The current test's own home folder in the run's folder (`folder` names the folder its suite's
// homes share; by default "e2e-" and the suite's name), emptied, with the agent folder "agent"
// made inside it.
inline std::string freshTestHome(std::string folder = {}) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    if (folder.empty())
        folder = std::string("e2e-") + info->test_suite_name();
    std::string home = runFolder() + "/" + folder + "/" + info->name();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/agent");
    return home;
}

// The unit of retry waits in every run's environment: repeats come after tens of milliseconds
// instead of seconds (the arithmetic of the waits is tested in process, on a fake clock).
inline constexpr int64_t kRetryWaitUnitMs = 20;

// The environment of a run: only what the test sets (and the sanitizer options), so no key or
// setting of the developer's environment leaks in.
inline std::vector<std::string> veskEnv(const std::string& home, const std::string& agentDir) {
    std::vector<std::string> env = {"HOME=" + home, "MIVO_CODING_AGENT_DIR=" + agentDir,
                                    "PATH=/usr/bin:/bin", "TERM=dumb",
                                    "VESK_RETRY_BASE_MS=" + std::to_string(kRetryWaitUnitMs)};
    for (std::string& option : sanitizerEnv())
        env.push_back(std::move(option));
    return env;
}

// `input`, when given, is written to its standard input (else it reads the null device).
inline VeskRun runVesk(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& cwd, int64_t timeoutNs = 90'000'000'000,
                       std::optional<std::string> input = {}) {
    ProcessSpec spec;
    spec.argv = {VESK_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.cwd = cwd;
    spec.timeoutNs = timeoutNs;
    spec.stdinData = std::move(input);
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
