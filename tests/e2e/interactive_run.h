// The real vesk in a tmux pane of a fresh home, against the fake provider: the harness of the
// interactive end-to-end cases. The pane runs vesk with the given arguments and environment,
// records its exit status and the terminal modes before and after, and stays open afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/vesk_run.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"

namespace vesk {

// The pane's size and the screen mode vesk is set to.
struct Layout {
    uint16_t columns;
    uint16_t rows;
    bool regular;
};

// An answer that starts ("Thinking about it") and then stays open, so the run is in progress
// until interrupted.
inline test::FakeResponse heldAnswer(std::string_view api) {
    std::vector<test::FakeChunk> chunks =
        api == "anthropic-messages" ? test::anthropicTextStream({"Thinking about it"}, false)
                                    : test::chatCompletionsTextStream({"Thinking about it"}, false);
    test::FakeResponse r = test::sseResponse(std::move(chunks));
    r.holdOpen = true;
    r.keepAliveEveryMs = 50;
    return r;
}

// An external editor for $EDITOR: "editor.sh" in `home`, running `body` under /bin/sh.
inline std::string writeEditorScript(const std::string& home, std::string_view body) {
    const std::string script = home + "/editor.sh";
    EXPECT_TRUE(writeFileAtomic(script, "#!/bin/sh\n" + std::string(body)));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// A whole chat-completions answer of one text.
inline test::FakeResponse textAnswer(const std::string& text) {
    return test::sseResponse(test::chatCompletionsTextStream({text}));
}

// How the pane's shell starts vesk, beyond the arguments: words in front of the binary (a program
// that runs it, such as setpriv) and a command its standard output is piped to.
struct PaneLaunch {
    std::string prefix;
    std::string pipeTo;
};

class InteractiveRun {
public:
    InteractiveRun(test::FakeProvider& server, std::string api, Layout layout,
                   const std::vector<std::string>& args = {},
                   const std::vector<std::string>& extraEnv = {},
                   std::string home = test::freshTestHome("e2e-interactive"),
                   std::string_view extraSettings = {},
                   const std::vector<std::string>& extraModels = {}, const PaneLaunch& launch = {})
        : home_(std::move(home)) {
        const std::string agentDir = home_ + "/agent";
        std::filesystem::create_directories(agentDir);
        std::filesystem::remove(home_ + "/done");
        // Further models of the provider, each a JSON object of models.json.
        std::string modelList = R"({"id":"fake-model","name":"Fake Model"})";
        for (const std::string& model : extraModels)
            modelList += "," + model;
        const std::string models = R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                                   (api == "openai-completions" ? "/v1" : "") +
                                   R"(","apiKey":"sk-test","api":")" + api + R"(","models":[)" +
                                   modelList + "]}}}";
        EXPECT_TRUE(writeFileAtomic(agentDir + "/models.json", models));
        // Extra members of settings.json, as JSON text ("name":value,...).
        std::string settings =
            std::string(R"({"tuiMode":")") + (layout.regular ? "regular" : "fullscreen") + "\"";
        if (!extraSettings.empty())
            settings.append(",").append(extraSettings);
        settings += "}";
        EXPECT_TRUE(writeFileAtomic(agentDir + "/settings.json", settings));
        std::string command = "cd '" + home_ + "' && stty -g > before.stty; { " + launch.prefix +
                              " '" + VESK_BINARY + "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        command += " 2> stderr.txt; echo $? > status; }";
        if (!launch.pipeTo.empty())
            command += " | " + launch.pipeTo;
        // A Ctrl+C that comes after vesk has ended (quitAndCheck sends them in pairs) must not
        // end the pane, whose modes are checked afterwards.
        command += "; stty -g > after.stty; : > done; trap '' INT; read -r _";
        test::TmuxOptions options;
        options.columns = layout.columns;
        options.rows = layout.rows;
        options.command = command;
        options.env = {"HOME=" + home_, "MIVO_CODING_AGENT_DIR=" + agentDir,
                       "VESK_RETRY_BASE_MS=" + std::to_string(test::kRetryWaitUnitMs)};
        options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
        terminal_ = std::make_unique<test::TmuxTerminal>(options);
    }

    test::TmuxTerminal& terminal() { return *terminal_; }
    const std::string& home() const { return home_; }
    std::string file(const std::string& name) const {
        return readFile(home_ + "/" + name).value_or("<missing>");
    }
    bool finished(int timeoutMs = 15000) const {
        return test::waitUntil([&] { return pathExists(home_ + "/done"); }, timeoutMs);
    }
    // Waits until no run is in progress. The answer a test waits for can be on screen before its
    // run has settled, and what is typed then goes to the run (Enter steers, Ctrl+C stops it)
    // instead of the editor at rest: wait until the rule no longer says "Working", nor that a
    // prompt waits for MCP servers.
    bool settled() const {
        return test::waitUntil(
            [&] {
                const std::string screen = terminal_->screen();
                return screen.find(" Working ") == std::string::npos &&
                       screen.find(" waiting for MCP servers") == std::string::npos;
            },
            15000);
    }
    // Ends the program as a user does, with Ctrl+C twice on an empty editor, and checks what it
    // left behind. A press right after one that stopped a run is part of that stop and does
    // nothing: the pair goes again once that second has passed.
    void quitAndCheck() {
        EXPECT_TRUE(settled()) << terminal_->screen();
        for (int pair = 0; pair < 5 && !finished(0); ++pair) {
            terminal_->sendKeys({"C-c", "C-c"});
            (void)finished(1200);
        }
        ASSERT_TRUE(finished()) << terminal_->screen();
        EXPECT_EQ(file("status"), "0\n") << file("stderr.txt");
        EXPECT_EQ(file("after.stty"), file("before.stty"));
        EXPECT_EQ(terminal_->paneFormat("#{alternate_on}"), "0");
    }

private:
    std::string home_;
    std::unique_ptr<test::TmuxTerminal> terminal_;
};

} // namespace vesk
