// The system prompt and template expansion of a real `vesk -p` run, as the fake provider
// receives them. The system messages are golden files (VESK_UPDATE_GOLDEN=1 rewrites them after
// an intended change), with the run's folder written as <root>. The run's project lies below a
// fresh folder in the system's temporary folder, so no instruction file of the source tree sits
// among its parents.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::FakeProvider;
using test::VeskRun;

// Which files of some folders are opened while it lives (inotify's open events), so a test can
// show that a file was never read.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& folders) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        for (const std::string& folder : folders) {
            int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
            EXPECT_GE(wd, 0) << folder;
            folders_[wd] = folder;
        }
    }
    ~OpenWatch() { ::close(fd_); }

    // "folder/name" of every open since the watch began ("folder/" for a listing of the folder).
    std::vector<std::string> opened() {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                out.push_back(folders_[e->wd] + "/" + (e->len ? e->name : ""));
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd_ = -1;
    std::map<int, std::string> folders_;
};

class SystemPromptE2E : public testing::Test {
protected:
    FakeProvider server;
    std::string root;
    std::string home;
    std::string agentDir;
    std::string cwd;

    void SetUp() override {
        std::string pattern = tempDirectory() + "/vesk-prompt-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        home = root + "/home";
        agentDir = root + "/agent";
        cwd = root + "/a/b";
        fs::create_directories(home);
        fs::create_directories(cwd);
        for (std::string folder = tempDirectory();; folder = fs::path(folder).parent_path()) {
            for (const char* name : {"AGENTS.override.md", "AGENTS.md", "CLAUDE.md"})
                ASSERT_FALSE(fs::exists(folder + "/" + name))
                    << "an instruction file above the test's folder: " << folder << "/" << name;
            if (folder == "/")
                break;
        }
        write(agentDir + "/models.json",
              R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                  R"(/v1","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]}}})");
        server.setScript({test::sseResponse(test::chatCompletionsTextStream({"ok"}))});
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const std::string& path, std::string_view text) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(writeFileAtomic(path, text));
    }

    VeskRun vesk(std::vector<std::string> args) {
        args.insert(args.begin(), {"-p", "--no-session"});
        return test::runVesk(args, test::veskEnv(home, agentDir), cwd);
    }

    // The system and user messages of the last request, with the run's folder as <root>.
    struct Sent {
        std::string system;
        std::string user;
    };
    Sent lastRequest() {
        auto requests = server.requests();
        if (requests.empty())
            return {"<no request>", ""};
        auto doc = nlohmann::json::parse(requests.back().body, nullptr, false);
        if (doc.is_discarded())
            return {"<body is not JSON>", ""};
        auto text = [&](size_t i) {
            std::string s = doc["messages"][i]["content"].get<std::string>();
            for (size_t at; (at = s.find(root)) != std::string::npos;)
                s.replace(at, root.size(), "<root>");
            return s;
        };
        return {text(0), text(1)};
    }

    // Runs vesk and compares the system message with the golden file.
    void expectSystemPrompt(const std::vector<std::string>& args, const std::string& golden) {
        VeskRun run = vesk(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string system = lastRequest().system;
        std::string path = std::string(VESK_SOURCE_DIR) + "/tests/e2e/system_prompt/" + golden;
        if (std::getenv("VESK_UPDATE_GOLDEN")) {
            ASSERT_TRUE(writeFileAtomic(path, system));
        }
        auto expected = readFile(path);
        EXPECT_EQ(system, expected ? *expected : "<missing golden file>") << "golden file " << path;
    }
};

TEST_F(SystemPromptE2E, ToolsAndReplacements) {
    expectSystemPrompt({"hi"}, "default.golden");
    expectSystemPrompt({"--system-prompt", "X", "hi"}, "replaced.golden");
    expectSystemPrompt({"--system-prompt", "", "hi"}, "replaced_empty.golden");
    expectSystemPrompt({"--no-tools", "hi"}, "no_tools.golden");
    expectSystemPrompt({"--tools", "bash,read", "hi"}, "bash_read.golden");
    expectSystemPrompt({"--tools", "bash,read,find", "hi"}, "bash_read_find.golden");
    expectSystemPrompt({"--no-tools", "--append-system-prompt", "Also <this>.", "hi"},
                       "addendum.golden");
}

TEST_F(SystemPromptE2E, InstructionFiles) {
    write(agentDir + "/AGENTS.md", "Agent folder rules.");
    write(root + "/a/AGENTS.md", "Parent rules.");
    write(cwd + "/AGENTS.md", "Project rules.");
    expectSystemPrompt({"--no-tools", "hi"}, "instruction_files.golden");
    write(cwd + "/AGENTS.override.md", "Override rules.");
    expectSystemPrompt({"--no-tools", "hi"}, "instruction_override.golden");
}

TEST_F(SystemPromptE2E, OneSkill) {
    write(agentDir + "/skills/pdf/SKILL.md",
          "---\nname: pdf\ndescription: Fill <PDF> forms & \"sign\" them\n---\nSteps.\n");
    expectSystemPrompt({"--no-tools", "hi"}, "one_skill.golden");
}

// With --no-context-files no instruction file is even opened; without it, the same watch sees
// them read.
TEST_F(SystemPromptE2E, NoContextFilesOpensNone) {
    write(agentDir + "/AGENTS.md", "a");
    write(root + "/a/CLAUDE.md", "b");
    write(cwd + "/AGENTS.md", "c");
    auto instructionFilesOpened = [&](std::vector<std::string> args) {
        OpenWatch watch({agentDir, root + "/a", cwd});
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> names;
        for (const std::string& path : watch.opened())
            if (path.ends_with(".md"))
                names.push_back(path.substr(root.size()));
        return names;
    };
    EXPECT_EQ(instructionFilesOpened({"--no-context-files", "hi"}), std::vector<std::string>{});
    EXPECT_EQ(lastRequest().system.find("project_context"), std::string::npos);
    EXPECT_EQ(instructionFilesOpened({"hi"}),
              (std::vector<std::string>{"/agent/AGENTS.md", "/a/b/AGENTS.md", "/a/CLAUDE.md"}));
}

TEST_F(SystemPromptE2E, PromptTemplateExpansion) {
    write(agentDir + "/prompts/review.md", "---\ndescription: ignored\n---\nReview $1 then ${2:-stop}.\n");
    struct Case {
        std::string prompt;
        std::string sent;
    };
    for (const Case& c : std::vector<Case>{
             {"/review \"a b\"", "Review a b then stop.\n"},
             {"/nosuch x", "/nosuch x"},
         }) {
        VeskRun run = vesk({"--no-tools", c.prompt});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(lastRequest().user, c.sent) << c.prompt;
    }
}

// A project with resources of its own and no stored decision runs untrusted in print mode: its
// skill roots and templates are never opened, while the agent folder's and the home's are used.
// A stored decision trusting it lets them in.
TEST_F(SystemPromptE2E, ProjectResourcesNeedAStoredTrust) {
    write(cwd + "/.mivo/skills/proj/SKILL.md", "---\nname: proj\ndescription: Project's\n---\n");
    write(cwd + "/.agents/skills/shared/SKILL.md",
          "---\nname: shared\ndescription: Shared\n---\n");
    write(cwd + "/.mivo/prompts/review.md", "Project review $1");
    write(agentDir + "/skills/mine/SKILL.md", "---\nname: mine\ndescription: Mine\n---\n");
    write(home + "/.agents/skills/homes/SKILL.md", "---\nname: homes\ndescription: Home\n---\n");
    write(agentDir + "/prompts/review.md", "User review $1");

    {
        OpenWatch watch({cwd + "/.mivo/skills", cwd + "/.agents/skills", cwd + "/.mivo/prompts"});
        VeskRun run = vesk({"--no-tools", "/review x"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(watch.opened(), std::vector<std::string>{});
    }
    Sent sent = lastRequest();
    EXPECT_EQ(sent.user, "User review x");
    EXPECT_NE(sent.system.find("<name>mine</name>"), std::string::npos) << sent.system;
    EXPECT_NE(sent.system.find("<name>homes</name>"), std::string::npos) << sent.system;
    EXPECT_EQ(sent.system.find("<name>proj</name>"), std::string::npos) << sent.system;
    EXPECT_EQ(sent.system.find("<name>shared</name>"), std::string::npos) << sent.system;

    write(agentDir + "/trust.json", "{\n  " + nlohmann::json(cwd).dump() + ": true\n}\n");
    VeskRun run = vesk({"--no-tools", "/review x"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    sent = lastRequest();
    EXPECT_EQ(sent.user, "Project review x");
    EXPECT_NE(sent.system.find("<name>proj</name>"), std::string::npos) << sent.system;
    EXPECT_NE(sent.system.find("<name>shared</name>"), std::string::npos) << sent.system;
}

} // namespace
} // namespace vesk
