// Loading prompt templates from their two folders: names, frontmatter split, descriptions, what
// is skipped and what project trust allows.
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "resources/prompt_templates.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(PromptTemplates, ContentAfterTheFrontmatter) {
    struct Case {
        std::string text;
        std::string content;
    };
    for (const Case& c : std::vector<Case>{
             // The block's description key is not read: the content's first line describes.
             {"---\ndescription: From the header\n---\nReview $1\n", "Review $1\n"},
             {"\n \n---\na: b\n---\r\n\r\nText", "Text"},
             {"---\n---\n", ""},
             // Whatever follows the closing three hyphens on their line starts the content.
             {"---\nx\n---- tail\nmore", "- tail\nmore"},
             // No closing line: no frontmatter, leading blanks kept.
             {"  ---\nno close", "  ---\nno close"},
             {"---", "---"},
             {"---\n--", "---\n--"},
             {"Plain text\n---\nnot a header\n---\n", "Plain text\n---\nnot a header\n---\n"},
             // The skill parser would take this for a header; templates need a line break
             // after the opening line first.
             {"---x\n---\nafter", "after"},
         }) {
        EXPECT_EQ(templateContent(c.text), c.content) << c.text;
    }
}

TEST(PromptTemplates, Description) {
    std::string seventy(70, 'a');
    std::string sixty(60, 'b');
    for (auto [content, description] : std::vector<std::pair<std::string, std::string>>{
             {"Review $1\n", "Review $1"},
             {"\n \t\r\n  First real line \t\nsecond", "First real line"},
             {seventy + "\n", std::string(60, 'a') + "..."},
             {sixty, sixty},
             {"", ""},
             {" \n\t\n", ""},
             {"---", "---"},
             // Bytes are counted, so a character may be cut.
             {std::string(58, 'c') + "\xc3\xa9", std::string(58, 'c') + "\xc3\xa9"},
             {std::string(59, 'c') + "\xc3\xa9", std::string(59, 'c') + "\xc3..."},
         }) {
        EXPECT_EQ(templateDescription(content), description) << content;
    }
}

struct TemplateFolders {
    TempDir dir;
    std::string agent = dir / "agent";
    std::string cwd = dir / "proj";
    TemplateFolders() { fs::create_directories(cwd); }

    std::vector<std::string> load(bool trusted) const {
        std::vector<std::string> out;
        for (const PromptTemplate& t : loadPromptTemplates(agent, cwd, trusted))
            out.push_back(std::string(t.source) + " " + t.name + " [" + t.description + "] " +
                          t.content);
        return out;
    }
};

TEST(PromptTemplates, WhichFilesAreTemplates) {
    TemplateFolders t;
    t.dir.write("agent/prompts/review.md", "---\ndescription: x\n---\nReview $1\n");
    t.dir.write("agent/prompts/Notes.md", "Take notes");
    t.dir.write("agent/prompts/empty.md", "");
    t.dir.write("agent/prompts/big.md", std::string(kPromptTemplateFileLimit, 'x'));
    t.dir.write("agent/prompts/huge.md", std::string(kPromptTemplateFileLimit + 1, 'x'));
    t.dir.write("agent/prompts/upper.MD", "no");
    t.dir.write("agent/prompts/.md", "no");
    t.dir.write("agent/prompts/folder.md/inner.md", "no");
    t.dir.write("agent/prompts/readme.txt", "no");
    t.dir.write("elsewhere/target.md", "Through a link");
    fs::create_symlink(t.dir / "elsewhere/target.md", t.agent + "/prompts/linked.md");
    fs::create_symlink(t.dir / "elsewhere", t.agent + "/prompts/dirlink.md");
    ASSERT_EQ(::mkfifo((t.agent + "/prompts/fifo.md").c_str(), 0600), 0);
    fs::create_symlink(t.agent + "/prompts/fifo.md", t.agent + "/prompts/fifolink.md");
    fs::create_symlink("/dev/zero", t.agent + "/prompts/zero.md");
    fs::create_symlink("/proc/self/mem", t.agent + "/prompts/mem.md");

    auto loaded = loadPromptTemplates(t.agent, t.cwd, true);
    std::vector<std::string> names;
    for (const PromptTemplate& p : loaded) {
        names.push_back(p.name);
        EXPECT_EQ(p.source, "u");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Notes", "big", "empty", "linked", "review"}));
    for (const PromptTemplate& p : loaded) {
        if (p.name == "review") {
            EXPECT_EQ(p.content, "Review $1\n");
            EXPECT_EQ(p.description, "Review $1");
        } else if (p.name == "empty") {
            EXPECT_EQ(p.content, "");
            EXPECT_EQ(p.description, "");
        } else if (p.name == "linked") {
            EXPECT_EQ(p.content, "Through a link");
        }
    }
}

// The project's folder is read only for a trusted project, and comes first; a name in both
// folders gives two templates.
TEST(PromptTemplates, ProjectFolderNeedsTrust) {
    TemplateFolders t;
    t.dir.write("agent/prompts/review.md", "User review");
    t.dir.write("proj/.mivo/prompts/review.md", "Project review");
    EXPECT_EQ(t.load(false), (std::vector<std::string>{"u review [User review] User review"}));
    EXPECT_EQ(t.load(true), (std::vector<std::string>{"p review [Project review] Project review",
                                                      "u review [User review] User review"}));
    // Without a configuration only the project's folder can give templates.
    EXPECT_EQ(loadPromptTemplates(kNoAgentDir, t.cwd, true).size(), 1u);
}

} // namespace
} // namespace vesk
