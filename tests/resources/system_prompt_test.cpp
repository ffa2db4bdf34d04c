// The system prompt: the skills section, the sections and their conditions, and which
// instruction files are read from which folders, in which order.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "resources/resource_paths.h"
#include "resources/skills_prompt.h"
#include "resources/system_prompt.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every prompt without a replacement text begins with this intro, so each such expected text in
// the section cases starts from it.
const std::string kIntro = "You are a coding assistant running inside mivo, a coding agent "
                           "harness. Help users inspect files, run commands, and modify code.";

// Leaves the fourth field empty; the last argument is the flag that keeps a skill out of the
// block, as the disabled skills below show.
Skill skill(std::string name, std::string description, std::string path, bool disabled = false) {
    return {std::move(name), std::move(description), std::move(path), "", disabled};
}

TEST(SkillsPrompt, Block) {
    // An empty list and a list whose skills are all disabled both give no block at all, not an
    // empty one.
    EXPECT_EQ(formatSkillsPrompt({}), std::nullopt);
    std::vector<Skill> hidden{skill("a", "b", "/c", true)};
    EXPECT_EQ(formatSkillsPrompt(hidden), std::nullopt);

    // A plain skill, a disabled one that must not appear, and one whose name, description and path
    // hold all five XML special characters, a newline and a control byte.
    std::vector<Skill> skills{
        skill("pdf", "Fill PDF forms", "/a/skills/pdf/SKILL.md"),
        skill("off", "Not offered", "/a/skills/off/SKILL.md", true),
        skill("x&y", "<a> & \"b\" 'c'\nsecond line\x01", "/p/it's/SKILL.md"),
    };
    // The five characters are escaped in name, description and location alike, while the newline
    // and the control byte pass through as they are; the block ends at the closing tag with no
    // newline after it.
    EXPECT_EQ(formatSkillsPrompt(skills),
              "The following skills provide specialized instructions for specific tasks.\n"
              "Use the read tool to load a skill's file when the task matches its description.\n"
              "Resolve relative paths against the skill's directory (parent of SKILL.md). Use "
              "absolute paths in tool calls.\n"
              "\n"
              "<available_skills>\n"
              "  <skill>\n"
              "    <name>pdf</name>\n"
              "    <description>Fill PDF forms</description>\n"
              "    <location>/a/skills/pdf/SKILL.md</location>\n"
              "  </skill>\n"
              "  <skill>\n"
              "    <name>x&amp;y</name>\n"
              "    <description>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;\nsecond "
              "line\x01</description>\n"
              "    <location>/p/it&apos;s/SKILL.md</location>\n"
              "  </skill>\n"
              "</available_skills>");
}

TEST(SystemPrompt, Sections) {
    std::vector<ToolSummary> bashRead{{"bash", "Run commands"}, {"read", "Read files"}};
    std::vector<ToolSummary> withFind{{"bash", "B"}, {"read", "R"}, {"find", "F"}};
    // The bash line appears only in the "bash and read" case: with no tools, or once find is also
    // offered, the two plain rules remain.
    const std::string rules =
        "\n\n<rules>\n- Be concise in your responses\n- Show file paths clearly when working "
        "with files\n</rules>";
    const std::string bashRules =
        "\n\n<rules>\n- Use bash for file operations like ls, rg, find\n- Be concise in your "
        "responses\n- Show file paths clearly when working with files\n</rules>";
    // The working directory section closes every expected prompt, including the empty replacement
    // ones.
    const std::string cwd = "\n\n<cwd>\n/w\n</cwd>";
    std::vector<ContextFile> files{{"/AGENTS.md", "root rules"}, {"/w/CLAUDE.md", "w rules"}};
    const std::string project = "\n\n<project_context>\nProject-specific instructions and "
                                "guidelines:\n\n<project_instructions path=\"/AGENTS.md\">\nroot "
                                "rules\n</project_instructions>\n\n<project_instructions "
                                "path=\"/w/CLAUDE.md\">\nw rules\n</project_instructions>\n"
                                "</project_context>";

    struct Case {
        const char* what;
        SystemPromptInputs inputs;
        std::string expected;
    };
    // Inputs by position: working directory, tools, addendum, replacement, context files, skills
    // text. An empty replacement string still replaces the intro, tools and rules, whereas no
    // replacement keeps them; an empty addendum adds no section, and the addendum is inserted
    // unescaped. Sections follow in the order skills, addendum, project context, working
    // directory.
    for (const Case& c : std::vector<Case>{
             {"no tools", {"/w", {}, "", {}, {}, {}},
              kIntro + "\n\n<tools>\n(none)\n</tools>" + rules + cwd},
             {"bash and read",
              {"/w", bashRead, "", {}, {}, {}},
              kIntro +
                  "\n\n<tools>\n- bash: Run commands\n- read: Read files\n\nAdditional tools may "
                  "be available.\n</tools>" +
                  bashRules + cwd},
             {"bash, read and find",
              {"/w", withFind, "", {}, {}, {}},
              kIntro + "\n\n<tools>\n- bash: B\n- read: R\n- find: F\n\nAdditional tools may be "
                       "available.\n</tools>" +
                  rules + cwd},
             {"every section",
              {"/w", {}, "Extra <raw>", {}, files, "SKILLS"},
              kIntro + "\n\n<tools>\n(none)\n</tools>" + rules +
                  "\n\n<skills>\nSKILLS\n</skills>\n\n<addendum>\nExtra <raw>\n</addendum>" +
                  project + cwd},
             {"replacement",
              {"/w", bashRead, "Add", "Be terse.", files, {}},
              "Be terse.\n\n<addendum>\nAdd\n</addendum>" + project + cwd},
             {"empty replacement", {"/w", bashRead, "", "", {}, {}}, cwd},
             {"empty replacement with skills",
              {"/w", {}, "", "", {}, "S"},
              "\n\n<skills>\nS\n</skills>" + cwd},
         }) {
        auto prompt = assembleSystemPrompt(c.inputs);
        ASSERT_TRUE(prompt) << c.what;
        EXPECT_EQ(*prompt, c.expected) << c.what;
    }
}

// The working directory sits two levels down, so the walk passes the temporary folder, "a" and
// "a/b", and the agent folder lies beside them.
struct Folders {
    TempDir dir;
    std::string agent = dir / "agent";
    std::string cwd = dir / "a/b";
    Folders() {
        fs::create_directories(agent);
        fs::create_directories(cwd);
    }
    // Paths and contents of the files the walk collects, below the temporary folder, skipping
    // whatever lies above it (the build machine's own folders).
    std::vector<std::string> collected() const {
        std::vector<std::string> out;
        // Whatever the walk finds above the temporary folder is filtered out here, so only files
        // the test wrote are compared.
        for (const ContextFile& f : collectContextFiles(agent, cwd))
            if (f.path.starts_with(dir.path() + "/"))
                out.push_back(f.path.substr(dir.path().size() + 1) + ": " + f.content);
        return out;
    }
};

TEST(ContextFiles, OrderAndChoiceOfNames) {
    Folders f;
    f.dir.write("agent/AGENTS.md", "agent");
    f.dir.write("AGENTS.md", "top");
    f.dir.write("a/CLAUDE.md", "a claude");
    f.dir.write("a/b/AGENTS.md", "b agents");
    f.dir.write("a/b/AGENTS.override.md", "b override");
    f.dir.write("a/b/CLAUDE.md", "b claude");
    // The agent folder comes first, then the walked folders from the outermost down to the working
    // directory, with at most one file each: in "a/b" the override hides both AGENTS.md and
    // CLAUDE.md.
    EXPECT_EQ(f.collected(), (std::vector<std::string>{"agent/AGENTS.md: agent", "AGENTS.md: top",
                                                       "a/CLAUDE.md: a claude",
                                                       "a/b/AGENTS.override.md: b override"}));

    // An empty override still hides AGENTS.md.
    f.dir.write("a/b/AGENTS.override.md", "");
    // Its content is empty but it is still collected, as the last entry since "a/b" is the
    // innermost folder.
    EXPECT_EQ(f.collected().back(), "a/b/AGENTS.override.md: ");
}

// The agent directory inside the walked folders is read once, first.
TEST(ContextFiles, AgentDirectoryAmongTheParents) {
    Folders f;
    // With the agent folder set to "a", "a" is read once at the front and not again when the walk
    // reaches it.
    f.agent = f.dir / "a";
    f.dir.write("a/AGENTS.md", "a");
    f.dir.write("a/b/AGENTS.md", "b");
    EXPECT_EQ(f.collected(), (std::vector<std::string>{"a/AGENTS.md: a", "a/b/AGENTS.md: b"}));
    // With the agent folder set to the working directory, "a/b" moves to the front and "a"
    // follows, showing the agent folder always leads and is skipped in the walk.
    f.agent = f.cwd;
    EXPECT_EQ(f.collected(), (std::vector<std::string>{"a/b/AGENTS.md: b", "a/AGENTS.md: a"}));
}

TEST(ContextFiles, ContentLimitsAndByteOrderMark) {
    TempDir dir;
    std::string buffer;
    auto read = [&](const std::string& content) {
        dir.write("AGENTS.md", content);
        // The same buffer is passed to every read, so each read must replace what the previous one
        // left in it.
        auto file = readContextFile(dir.path(), buffer);
        EXPECT_TRUE(file);
        return file ? file->content : "<none>";
    };
    std::string big(300000, 'x');
    // Putting 'L' at the last index kept shows the cut falls exactly at the limit, not before it.
    big[kContextFileLimit - 1] = 'L';
    std::string cut = read(big);
    EXPECT_EQ(cut.size(), kContextFileLimit);
    EXPECT_EQ(cut.back(), 'L');
    // A mark with nothing after it is kept; it is removed only when text follows.
    EXPECT_EQ(read("\xEF\xBB\xBF"), "\xEF\xBB\xBF");
    EXPECT_EQ(read("\xEF\xBB\xBFtext"), "text");
    // Three bytes sharing the mark's first byte but not the rest are left alone.
    EXPECT_EQ(read("\xEF\xBC\x81"), "\xEF\xBC\x81");
    // Only one leading mark is removed; the second one stays part of the content.
    EXPECT_EQ(read("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
    auto file = readContextFile(dir.path(), buffer);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, dir / "AGENTS.md");
}

// Names that are no readable regular file are passed over: a folder, a FIFO (which must not hold
// the start-up waiting for a writer), a dangling link, a device (/dev/zero would give a quarter
// megabyte of zeros), a regular file whose read fails. A link to a file is read through.
TEST(ContextFiles, WhatIsPassedOver) {
    TempDir dir;
    std::string buffer;
    fs::create_directories(dir / "AGENTS.override.md");
    ASSERT_EQ(::mkfifo((dir / "AGENTS.md").c_str(), 0600), 0);
    fs::create_symlink(dir / "missing", dir / "CLAUDE.md");
    // The override is a folder, AGENTS.md is a FIFO and CLAUDE.md dangles, so each name is passed
    // over in turn and nothing is returned.
    EXPECT_EQ(readContextFile(dir.path(), buffer), std::nullopt);

    fs::create_directories(dir / "dev");
    fs::create_symlink("/dev/zero", dir / "dev/AGENTS.override.md");
    fs::create_symlink("/proc/self/mem", dir / "dev/AGENTS.md");
    fs::create_symlink("/dev/tty", dir / "dev/CLAUDE.md");
    // Two devices and a regular file whose read fails give nothing either.
    EXPECT_EQ(readContextFile(dir / "dev", buffer), std::nullopt);

    dir.write("real.md", "through the link");
    fs::remove(dir / "CLAUDE.md");
    fs::create_symlink(dir / "real.md", dir / "CLAUDE.md");
    // The folder and the FIFO are still there, so passing over them must reach CLAUDE.md, which
    // now links to a real file.
    auto file = readContextFile(dir.path(), buffer);
    ASSERT_TRUE(file);
    // The reported path is the link's own name, not its target's.
    EXPECT_EQ(file->path, dir / "CLAUDE.md");
    EXPECT_EQ(file->content, "through the link");
}

// The root is a folder like the others: its file is shown as "/AGENTS.md".
TEST(ContextFiles, PathsAreJoinedWithOneSlash) {
    EXPECT_EQ(joinResourcePath("/", "AGENTS.md"), "/AGENTS.md");
    EXPECT_EQ(joinResourcePath("/a", "AGENTS.md"), "/a/AGENTS.md");
    // An empty folder gives the bare name with no leading slash.
    EXPECT_EQ(joinResourcePath("", "AGENTS.md"), "AGENTS.md");
    Folders f;
    f.dir.write("a/b/AGENTS.md", "b");
    // A trailing slash on the working directory still yields a single slash between folder and
    // file name.
    auto files = collectContextFiles(f.agent, f.cwd + "/");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().path, f.cwd + "/AGENTS.md");
}

TEST(SystemPrompt, BuildReadsTheFilesAndNothingElseChanges) {
    Folders f;
    f.dir.write("a/b/AGENTS.md", "be careful");
    // No context files are passed in, so any project context in the result must come from the
    // files that the build reads itself, and "X" as the replacement drops the intro, tools and
    // rules.
    SystemPromptInputs inputs{f.cwd, {}, "", "X", {}, {}};
    auto built = buildSystemPrompt(inputs, f.agent);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->starts_with("X\n\n<project_context>\n")) << *built;
    EXPECT_NE(built->find("<project_instructions path=\"" + f.cwd +
                          "/AGENTS.md\">\nbe careful\n</project_instructions>\n</project_context>"
                          "\n\n<cwd>\n" + f.cwd + "\n</cwd>"),
              std::string::npos)
        << *built;
}

} // namespace
} // namespace vesk
