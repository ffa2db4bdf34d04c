// Skill discovery over real folders: what is found, what is skipped, every diagnostic text, and
// the scans that must end whatever the tree holds (links, FIFOs, deep folders).
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "resources/skills.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string skillText(std::string_view name, std::string_view description) {
    return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) +
           "\n---\nBody.\n";
}

struct SkillTree {
    TempDir dir;
    std::string agent = dir / "agent";
    std::string home = dir / "home";
    std::string cwd = dir / "proj";

    SkillTree() { fs::create_directories(cwd); }

    SkillLoadResult load(bool trusted = true, bool withHome = true) const {
        std::optional<std::string_view> homeDir;
        if (withHome)
            homeDir = home;
        auto r = loadSkills({agent, cwd, homeDir, trusted});
        EXPECT_TRUE(r);
        return r ? *r : SkillLoadResult{};
    }
    // "name -> file path below the temporary folder", sorted: listings come in the platform's
    // order.
    std::vector<std::string> found(const SkillLoadResult& r) const {
        std::vector<std::string> out;
        for (const Skill& s : r.skills)
            out.push_back(s.name + " -> " + rel(s.filePath) + " in " + rel(s.baseDir));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> diagnostics(const SkillLoadResult& r) const {
        std::vector<std::string> out;
        for (const SkillDiagnostic& d : r.diagnostics)
            out.push_back(rel(d.path) + ": " + d.message);
        return out;
    }
    std::string rel(const std::string& path) const {
        return path.starts_with(dir.path() + "/") ? path.substr(dir.path().size() + 1) : path;
    }
};

TEST(Skills, WhatTheScanFinds) {
    SkillTree t;
    t.dir.write("agent/skills/pdf/SKILL.md", skillText("pdf", "Fill PDF forms"));
    t.dir.write("agent/skills/notes.md", "---\ndescription: Notes without a name\n---\n");
    t.dir.write("agent/skills/group/deep/SKILL.md", skillText("deep", "Found below a folder"));
    t.dir.write("agent/skills/group/readme.md", skillText("readme", "Not directly in a root"));
    t.dir.write("agent/skills/own/SKILL.md", skillText("own", "Hides what lies below"));
    t.dir.write("agent/skills/own/inner/SKILL.md", skillText("inner", "Hidden"));
    t.dir.write("agent/skills/.git/x/SKILL.md", skillText("git", "Hidden folder"));
    t.dir.write("agent/skills/.hidden.md", skillText("dot", "Hidden file"));
    t.dir.write("agent/skills/node_modules/m/SKILL.md", skillText("mod", "Never entered"));
    t.dir.write("agent/skills/upper.MD", skillText("upper", "Ending must be lower-case"));
    t.dir.write("agent/skills/plain.txt", skillText("txt", "Not markdown"));
    // A SKILL.md directly in a root makes the root one skill: nothing else in it is scanned.
    t.dir.write("home/.agents/skills/SKILL.md", skillText("home-root", "The whole root"));
    t.dir.write("home/.agents/skills/other/SKILL.md", skillText("other", "Not scanned"));
    t.dir.write("proj/.mivo/skills/lint/SKILL.md", skillText("lint", "Project skill"));
    t.dir.write("proj/.agents/skills/fmt.md", skillText("fmt", "Shared project skill"));

    SkillLoadResult r = t.load();
    EXPECT_EQ(t.found(r), (std::vector<std::string>{
                              "deep -> agent/skills/group/deep/SKILL.md in agent/skills/group/deep",
                              "fmt -> proj/.agents/skills/fmt.md in proj/.agents/skills",
                              "home-root -> home/.agents/skills/SKILL.md in home/.agents/skills",
                              "lint -> proj/.mivo/skills/lint/SKILL.md in proj/.mivo/skills/lint",
                              "own -> agent/skills/own/SKILL.md in agent/skills/own",
                              "pdf -> agent/skills/pdf/SKILL.md in agent/skills/pdf",
                              "skills -> agent/skills/notes.md in agent/skills",
                          }));
    EXPECT_EQ(t.diagnostics(r), std::vector<std::string>{});
    // Roots in order: the agent directory's, the home's, then the project's two.
    ASSERT_EQ(r.skills.size(), 7u);
    EXPECT_EQ(r.skills[4].name, "home-root");
    EXPECT_EQ(r.skills[5].name, "lint");
    EXPECT_EQ(r.skills[6].name, "fmt");
}

// An untrusted project's roots are not scanned at all: a broken skill there would otherwise at
// least leave a diagnostic. The agent directory's and the home's always are.
TEST(Skills, ProjectRootsOnlyForATrustedProject) {
    SkillTree t;
    t.dir.write("agent/skills/a/SKILL.md", skillText("a", "Agent"));
    t.dir.write("home/.agents/skills/h/SKILL.md", skillText("h", "Home"));
    t.dir.write("proj/.mivo/skills/p/SKILL.md", skillText("Bad_Name", "Project"));
    t.dir.write("proj/.agents/skills/q/SKILL.md", std::string(kSkillFileLimit + 1, 'x'));

    SkillLoadResult untrusted = t.load(false);
    EXPECT_EQ(t.found(untrusted),
              (std::vector<std::string>{"a -> agent/skills/a/SKILL.md in agent/skills/a",
                                        "h -> home/.agents/skills/h/SKILL.md in home/.agents/skills/h"}));
    EXPECT_TRUE(untrusted.diagnostics.empty());

    SkillLoadResult noHome = t.load(false, false);
    EXPECT_EQ(t.found(noHome),
              (std::vector<std::string>{"a -> agent/skills/a/SKILL.md in agent/skills/a"}));

    SkillLoadResult trusted = t.load(true);
    EXPECT_EQ(trusted.skills.size(), 3u);
    EXPECT_EQ(t.diagnostics(trusted),
              (std::vector<std::string>{
                  "proj/.mivo/skills/p/SKILL.md: name contains invalid characters",
                  "proj/.agents/skills/q/SKILL.md: failed to read skill file"}));
}

TEST(Skills, DiagnosticsAndTheirSkills) {
    struct Case {
        std::string file;     // the SKILL.md text
        bool produced;        // whether a skill results
        std::vector<std::string> messages;
    };
    const std::string longDescription(1500, 'd');
    for (const Case& c : std::vector<Case>{
             {skillText("PDF_Tool", "x"), true, {"name contains invalid characters"}},
             {skillText("-a--b-", "x"),
              true,
              {"name must not start with a hyphen", "name must not end with a hyphen",
               "name must not contain consecutive hyphens"}},
             {skillText(std::string(65, 'a'), "x"), true, {"name exceeds 64 characters"}},
             {skillText(std::string(64, 'a'), "x"), true, {}},
             // Invalid characters end the checks: the hyphen rules are not applied.
             {skillText("-A-", "x"), true, {"name contains invalid characters"}},
             {skillText("ok", longDescription),
              true,
              {"description exceeds 1024 characters (1500)"}},
             {skillText("ok", std::string(1024, 'd')), true, {}},
             // No description, a blank one, or an empty name: no skill and nothing said.
             {"---\nname: ok\n---\n", false, {}},
             {"---\nname: ok\ndescription: \"  \"\n---\n", false, {}},
             {"---\nname:\ndescription: x\n---\n", false, {}},
             {std::string(2 * 1024 * 1024, 'x'), false, {"failed to read skill file"}},
         }) {
        TempDir dir;
        dir.write("s/SKILL.md", c.file);
        std::vector<SkillDiagnostic> diagnostics;
        auto skill = loadSkillFile(dir / "s/SKILL.md", dir / "s", diagnostics);
        EXPECT_EQ(skill.has_value(), c.produced) << c.file.substr(0, 40);
        std::vector<std::string> messages;
        for (const auto& d : diagnostics) {
            messages.push_back(d.message);
            EXPECT_EQ(d.path, dir / "s/SKILL.md");
        }
        EXPECT_EQ(messages, c.messages) << c.file.substr(0, 40);
    }
}

TEST(Skills, FieldsOfALoadedSkill) {
    TempDir dir;
    auto load = [&](const std::string& text) {
        dir.write("pdf/SKILL.md", text);
        std::vector<SkillDiagnostic> diagnostics;
        auto skill = loadSkillFile(dir / "pdf/SKILL.md", dir / "pdf", diagnostics);
        EXPECT_TRUE(skill);
        return skill ? *skill : Skill{};
    };
    // Without a name the folder names the skill; the description is trimmed but kept whole.
    Skill s = load("---\ndescription: \"  Fill\tforms \"\n---\n");
    EXPECT_EQ(s.name, "pdf");
    EXPECT_EQ(s.description, "Fill\tforms");
    EXPECT_EQ(s.filePath, dir / "pdf/SKILL.md");
    EXPECT_EQ(s.baseDir, dir / "pdf");
    EXPECT_FALSE(s.disableModelInvocation);
    for (auto [value, disabled] : std::vector<std::pair<std::string, bool>>{
             {"true", true}, {"\" true \"", true}, {"TRUE", false}, {"yes", false}}) {
        s = load("---\ndescription: d\ndisable-model-invocation: " + value + "\n---\n");
        EXPECT_EQ(s.disableModelInvocation, disabled) << value;
    }
}

TEST(Skills, FirstOfANameWins) {
    SkillTree t;
    t.dir.write("agent/skills/pdf/SKILL.md", skillText("pdf", "Agent's"));
    t.dir.write("proj/.mivo/skills/pdf/SKILL.md", skillText("pdf", "Project's"));
    SkillLoadResult r = t.load();
    ASSERT_EQ(r.skills.size(), 1u);
    EXPECT_EQ(r.skills[0].description, "Agent's");
    std::string kept = t.agent + "/skills/pdf/SKILL.md";
    std::string dropped = t.cwd + "/.mivo/skills/pdf/SKILL.md";
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].path, dropped);
    EXPECT_EQ(r.diagnostics[0].message,
              "\"pdf\" collision: " + dropped + " (skipped); loaded from " + kept);
}

// Links are judged by the listing's entry: a link to a folder is never entered (so no cycle can
// hold the scan), a link to a ".md" file in a root is read through. FIFOs, whatever their name,
// are never opened.
TEST(Skills, LinksAndSpecialFiles) {
    SkillTree t;
    t.dir.write("elsewhere/linked/SKILL.md", skillText("linked-folder", "Behind a folder link"));
    t.dir.write("elsewhere/file.md", skillText("linked-file", "Behind a file link"));
    t.dir.write("agent/skills/real/SKILL.md", skillText("real", "A real folder"));
    fs::create_symlink(t.dir / "elsewhere/linked", t.agent + "/skills/folder-link");
    fs::create_symlink(t.dir / "elsewhere/file.md", t.agent + "/skills/file-link.md");
    fs::create_symlink(t.agent + "/skills", t.agent + "/skills/real/loop");
    fs::create_symlink(t.agent + "/skills", t.agent + "/skills/loop");
    fs::create_symlink(t.dir / "missing.md", t.agent + "/skills/dangling.md");
    ASSERT_EQ(::mkfifo((t.agent + "/skills/fifo.md").c_str(), 0600), 0);
    fs::create_directories(t.agent + "/skills/piped");
    ASSERT_EQ(::mkfifo((t.agent + "/skills/piped/SKILL.md").c_str(), 0600), 0);
    fs::create_symlink(t.agent + "/skills/fifo.md", t.agent + "/skills/fifo-link.md");

    SkillLoadResult r = t.load();
    EXPECT_EQ(t.found(r),
              (std::vector<std::string>{
                  "linked-file -> agent/skills/file-link.md in agent/skills",
                  "real -> agent/skills/real/SKILL.md in agent/skills/real"}));
    EXPECT_TRUE(r.diagnostics.empty());
}

// A device behind a skill name is never read (/dev/zero would fill the read to its limit, a
// terminal would wait for input): a SKILL.md that is one leaves its folder to be searched like
// any other, and a ".md" link to one in a root is passed over. A regular file whose read fails
// (/proc/self/mem fails at its first byte, whatever the user's rights) is reported.
TEST(Skills, DevicesAndUnreadableFiles) {
    SkillTree t;
    fs::create_directories(t.agent + "/skills/zero");
    fs::create_symlink("/dev/zero", t.agent + "/skills/zero/SKILL.md");
    t.dir.write("agent/skills/zero/inner/SKILL.md", skillText("inner", "Below a device"));
    fs::create_symlink("/dev/zero", t.agent + "/skills/zero.md");
    fs::create_symlink("/dev/tty", t.agent + "/skills/tty.md");
    fs::create_directories(t.agent + "/skills/mem");
    fs::create_symlink("/proc/self/mem", t.agent + "/skills/mem/SKILL.md");

    SkillLoadResult r = t.load();
    EXPECT_EQ(t.found(r), (std::vector<std::string>{
                              "inner -> agent/skills/zero/inner/SKILL.md in agent/skills/zero/inner"}));
    EXPECT_EQ(t.diagnostics(r),
              (std::vector<std::string>{"agent/skills/mem/SKILL.md: failed to read skill file"}));
}

// A skill file that another writer keeps growing and cutting back while the scan reads it: the
// read ends at the size limit at the latest, so the scan returns, with the skill or with the
// read failure.
TEST(Skills, AFileChangingWhileItIsRead) {
    SkillTree t;
    const std::string head = skillText("grow", "Growing");
    t.dir.write("agent/skills/grow/SKILL.md", head);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int fd = ::open((t.agent + "/skills/grow/SKILL.md").c_str(), O_WRONLY | O_APPEND);
        if (fd < 0)
            return;
        const std::string chunk(4096, 'x');
        size_t size = head.size();
        while (!stop) {
            if (size > kSkillFileLimit + kSkillFileLimit / 2) {
                if (::ftruncate(fd, 0) != 0 || ::write(fd, head.data(), head.size()) < 0)
                    break;
                size = head.size();
            }
            if (::write(fd, chunk.data(), chunk.size()) < 0)
                break;
            size += chunk.size();
        }
        ::close(fd);
    });
    for (int i = 0; i < 50; ++i) {
        SkillLoadResult r = t.load();
        // Read just after a cut, the file may hold no description yet: no skill, nothing said.
        EXPECT_LE(r.skills.size() + r.diagnostics.size(), 1u);
        if (!r.diagnostics.empty()) {
            EXPECT_EQ(r.diagnostics[0].message, "failed to read skill file");
        }
    }
    stop = true;
    writer.join();
}

// A folder at the depth limit is searched; one past it is not.
TEST(Skills, DeepTreesAreBounded) {
    SkillTree t;
    std::string atLimit = "agent/skills";
    std::string pastLimit = "agent/skills/x";
    for (int i = 0; i < kMaxSkillDepth; ++i) {
        atLimit += "/d";
        pastLimit += "/x";
    }
    t.dir.write(atLimit + "/SKILL.md", skillText("at-limit", "x"));
    t.dir.write(pastLimit + "/SKILL.md", skillText("past-limit", "x"));

    SkillLoadResult r = t.load();
    ASSERT_EQ(r.skills.size(), 1u);
    EXPECT_EQ(r.skills[0].name, "at-limit");
}

} // namespace
} // namespace vesk
