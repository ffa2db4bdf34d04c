/*
 * Tests how tools are chosen and assembled. parseCommaList splits option text, and
 * applyToolsOption applies +name and -name entries to a list of names. selectActiveTools turns
 * --tools, the exclusions, --no-tools, --no-builtin-tools and the defaultTools setting into a
 * ToolSelection, or into BadTools with a message. applyActiveTools then sets the active flags in a
 * registry. assembleTools fills a StartupContext's registry and tool runtime with the built-ins,
 * tool_search, command tools and hooks, and it registers nothing when the selection fails.
 */
#include "tools/tool_registry.h"

#include "app/startup_context.h"
#include "app/tool_assembly.h"
#include "platform/files.h"
#include "platform/io.h"
#include "support/test_folder.h"
#include "tools/builtin_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace vesk {
namespace {

// The spaces and tabs around each piece are trimmed, and pieces left empty (",," and ", ,") are
// dropped, so blank text gives no names at all.
TEST(ParseCommaList, TrimsSpacesAndTabsAndDropsEmptyPieces) {
    EXPECT_EQ(parseCommaList(" read ,\tbash\t,, ,edit"),
              (std::vector<std::string_view>{"read", "bash", "edit"}));
    EXPECT_TRUE(parseCommaList("").empty());
    EXPECT_TRUE(parseCommaList(" , ").empty());
}

// Trace: "-read" moves "write" into slot 0, giving write,bash,edit. "+grep" is appended. "+bash"
// is already present and changes nothing. The unsigned "plain" and the "-absent" of a missing name
// have no effect.
TEST(ApplyToolsOption, RemovesByMovingTheLastNameAndAppendsMissingOnes) {
    std::vector<std::string> base{"read", "bash", "edit", "write"};
    std::vector<std::string_view> entries{"-read", "+grep", "+bash", "plain", "-absent"};
    EXPECT_EQ(applyToolsOption(base, entries),
              (std::vector<std::string>{"write", "bash", "edit", "grep"}));
}

// The seven built-in names plus tool_search, active as a selection leaves them.
struct Case {
    const char* label;
    std::optional<std::string_view> tools;
    std::optional<std::string_view> exclude;
    bool noTools = false;
    bool noBuiltin = false;
    // Unset means the setting is absent; an empty vector is a setting that selects nothing.
    std::optional<std::vector<std::string>> defaultTools;
    std::vector<std::string> active; // sorted
    bool toolSearchAdded = true;
};

// All seven tools start out active, so applyActiveTools must also switch off the unselected ones;
// sorting makes the comparison independent of order.
std::vector<std::string> activeNames(const ToolSelection& sel) {
    ToolRegistry registry;
    for (auto name : {"bash", "read", "write", "edit", "grep", "find", "ls"})
        registry.tools.push_back({name, "", "", nullptr, "direct", true});
    applyActiveTools(registry, sel.selected);
    std::vector<std::string> names;
    for (auto& t : registry.tools)
        if (t.active)
            names.push_back(t.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SelectActiveTools, OptionsAndDefaultToolsDecideTheActiveBuiltins) {
    using V = std::vector<std::string>;
    // By default, bash, edit, read and write are active. Signed entries edit that default, while a
    // plain list replaces it, and unknown names select nothing. An mcp__ entry stops tool_search
    // from being added unless tool_search is named as well. With defaultTools
    // {"grep","-grep","ls"}, only ls survives. "+find" given on top of defaultTools grep yields
    // find and grep.
    const Case cases[] = {
        {"no options", {}, {}, false, false, {}, {"bash", "edit", "read", "write"}},
        {"signed --tools", "+grep,-bash", {}, false, false, {}, {"edit", "grep", "read", "write"}},
        {"plain --tools", "grep,find,nosuch", {}, false, false, {}, {"find", "grep"}},
        {"exclude everything", {}, "*", false, false, {}, {}, false},
        {"exclude b*", {}, "b*", false, false, {}, {"edit", "read", "write"}},
        {"--no-tools", {}, {}, true, false, {}, {}, false},
        {"--no-tools with --tools read", "read", {}, true, false, {}, {"read"}, false},
        {"--no-builtin-tools with +grep", "+grep", {}, false, true, {}, {"grep"}},
        {"--tools read with an mcp entry",
         "read,mcp__srv__*",
         {},
         false,
         false,
         {},
         {"read"},
         false},
        {"mcp entry and tool_search", "read,mcp__x,tool_search", {}, false, false, {}, {"read"}},
        {"empty --tools", "", {}, false, false, {}, {}},
        {"defaultTools grep", {}, {}, false, false, V{"grep"}, {"grep"}},
        {"defaultTools +grep",
         {},
         {},
         false,
         false,
         V{"+grep"},
         {"bash", "edit", "grep", "read", "write"}},
        {"defaultTools empty", {}, {}, false, false, V{}, {}},
        {"defaultTools mixed", {}, {}, false, false, V{"grep", "-grep", "ls"}, {"ls"}},
        {"--tools over defaultTools", "+find", {}, false, false, V{"grep"}, {"find", "grep"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ToolOptionInputs in;
        in.tools = c.tools;
        in.excludeTools = c.exclude;
        in.noTools = c.noTools;
        in.noBuiltinTools = c.noBuiltin;
        // The pointer refers to the case's own member, which outlives the call.
        in.defaultTools = &c.defaultTools;
        std::string message;
        auto sel = selectActiveTools(in, message);
        ASSERT_TRUE(sel);
        EXPECT_EQ(activeNames(*sel), c.active);
        EXPECT_EQ(sel->addToolSearch, c.toolSearchAdded);
    }
}

// With no options there is no MCP filter, while --no-tools gives an empty one, so no MCP tool is
// included. A --tools list that contains an mcp__ entry becomes the filter whole, and a list of
// built-in names alone sets none. The exclusions pass through unchanged.
TEST(SelectActiveTools, McpFilters) {
    std::optional<std::vector<std::string>> none;
    ToolOptionInputs in;
    in.defaultTools = &none;
    std::string message;

    auto plain = selectActiveTools(in, message);
    EXPECT_FALSE(plain->mcpInclude);

    in.noTools = true;
    auto noTools = selectActiveTools(in, message);
    ASSERT_TRUE(noTools->mcpInclude);
    EXPECT_TRUE(noTools->mcpInclude->empty());

    in.noTools = false;
    in.tools = "read,mcp__a__*";
    in.excludeTools = "mcp__a__x";
    auto filtered = selectActiveTools(in, message);
    EXPECT_EQ(filtered->mcpInclude, (std::vector<std::string>{"read", "mcp__a__*"}));
    EXPECT_EQ(filtered->exclude, (std::vector<std::string>{"mcp__a__x"}));

    in.tools = "read,grep";
    EXPECT_FALSE(selectActiveTools(in, message)->mcpInclude);
}

// Only the first offending pattern entry is named (+a* and not -c*), and each message ends with a
// line feed.
TEST(SelectActiveTools, BadToolsMessages) {
    std::optional<std::vector<std::string>> none;
    struct Bad {
        std::string_view tools;
        std::string message;
    } cases[] = {
        {"grep,+find", "error: --tools: tool names cannot be mixed with +name or -name entries\n"},
        {"+gr*", "error: --tools: +name and -name entries take exact tool names, not patterns: "
                 "+gr*\n"},
        {"-bash,+a*,-c*", "error: --tools: +name and -name entries take exact tool names, not "
                          "patterns: +a*\n"},
    };
    for (const auto& c : cases) {
        ToolOptionInputs in;
        in.tools = c.tools;
        in.defaultTools = &none;
        std::string message;
        auto sel = selectActiveTools(in, message);
        ASSERT_FALSE(sel) << c.tools;
        EXPECT_EQ(sel.error(), Error::BadTools);
        EXPECT_EQ(message, c.message);
    }
    // Patterns are checked on --tools only; in a plain list they are names (of no tool).
    ToolOptionInputs in;
    // A plain list takes "gr*" as a name, and an exclusion entry such as "+x*" is not checked for
    // signs either.
    in.tools = "gr*";
    in.excludeTools = "+x*";
    in.defaultTools = &none;
    std::string message;
    EXPECT_TRUE(selectActiveTools(in, message));
}

// Each name must be one of the seven, and the indexes never decrease; the test does not require
// all seven to be present.
TEST(BuiltinTools, DirectActiveAndInTheFixedOrder) {
    auto tools = builtinToolDefinitions();
    const std::vector<std::string> order{"bash", "read", "write", "edit", "grep", "find", "ls"};
    size_t last = 0;
    for (const auto& t : tools) {
        auto at = std::find(order.begin(), order.end(), t.name);
        ASSERT_NE(at, order.end()) << t.name;
        size_t index = static_cast<size_t>(at - order.begin());
        EXPECT_GE(index, last) << t.name;
        last = index;
        EXPECT_EQ(t.exposure, "direct");
        EXPECT_TRUE(t.active);
        EXPECT_TRUE(t.execute);
    }
}

class ToolAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder named after it, cleared first so that nothing from an
        // earlier run remains; settings and cwd point inside it.
        dir = std::filesystem::path(test::runFolder()) /
              ("tool-assembly-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "agent");
        ctx.settings.agentDir = (dir / "agent").string();
        ctx.cwd = dir.string();
    }
    const ToolDefinition* tool(std::string_view name) { return ctx.tools.find(name); }

    // What the loaded hook runner answers before a call of bash.
    static std::optional<std::string> preBash(const HookListenerList& hooks) {
        // A hook that writes to stderr and exits 2 makes run answer with that text; without one,
        // the answer is empty.
        return hooks.run({"bash", "{}", "", 0, false, HookEvent::PreToolCall});
    }

    std::filesystem::path dir;
    StartupContext ctx{systemIo(), {}, false};
};

TEST_F(ToolAssemblyTest, RegistryOrderToolSearchHooksAndCommandTools) {
    // "find" collides with a built-in name, while "deploy" is new.
    ctx.settings.commandTools = {{"find", "echo shadow", "shadow", "{}"},
                                 {"deploy", "echo ok", "Deploys", "{}"}};
    ASSERT_TRUE(writeFileAtomic((dir / "agent/hooks.json").string(),
                                R"({"pre_tool_call":[{"command":"printf agent >&2; exit 2"}]})"));
    ASSERT_TRUE(assembleTools(ctx));

    std::vector<std::string> names;
    for (const auto& t : ctx.tools.tools)
        names.push_back(t.name);
    auto search = std::find(names.begin(), names.end(), "tool_search");
    ASSERT_NE(search, names.end());
    // The order is the built-ins, then tool_search, then the command tools in settings order,
    // including the colliding "find".
    EXPECT_EQ(names.end() - search, 3); // tool_search, then the two command tools
    EXPECT_EQ(names.back(), "deploy");

    // A call by a shadowed name reaches the built-in tool, registered first.
    if (auto* find = tool("find")) {
        EXPECT_NE(find->description, "shadow");
    }
    // Unless it is selected by name, tool_search is registered but inactive and model-only.
    EXPECT_FALSE(tool("tool_search")->active);
    EXPECT_EQ(tool("tool_search")->exposure, "model-only");
    EXPECT_TRUE(tool("deploy")->active);
    EXPECT_EQ(preBash(ctx.toolRuntime->hookListeners), "agent");

    // The tools carry their configuration: a command tool runs its own command; the image switch
    // the read tool shares starts from the settings.
    ToolResult r;
    ToolContext context;
    context.cwd = ctx.cwd;
    tool("deploy")->execute(r, *tool("deploy"), "{}", context);
    EXPECT_EQ(r.text, "ok\n");
    // The read tool's auto-resize switch is shared through the runtime and starts out on.
    ASSERT_NE(ctx.toolRuntime->imageAutoResize, nullptr);
    EXPECT_TRUE(ctx.toolRuntime->imageAutoResize->load());
}

TEST_F(ToolAssemblyTest, ToolSearchSelectedByNameIsActiveAndExcludedIsAbsent) {
    ctx.options.tools = "read,tool_search";
    ASSERT_TRUE(assembleTools(ctx));
    ASSERT_NE(tool("tool_search"), nullptr);
    EXPECT_TRUE(tool("tool_search")->active);

    StartupContext other{systemIo(), {}, false};
    // The pattern matches tool_search, so it is not registered at all, not just left inactive.
    other.options.excludeTools = "tool_*";
    ASSERT_TRUE(assembleTools(other));
    EXPECT_EQ(other.tools.find("tool_search"), nullptr);
}

TEST_F(ToolAssemblyTest, NoToolsKeepsCommandToolsActive) {
    // --no-tools switches off every built-in, but command tools stay active and tool_search is
    // left out.
    ctx.options.noTools = true;
    ctx.settings.commandTools = {{"deploy", "echo ok", "Deploys", "{}"}};
    ASSERT_TRUE(assembleTools(ctx));
    for (const auto& t : ctx.tools.tools)
        EXPECT_EQ(t.active, t.name == "deploy") << t.name;
    EXPECT_EQ(tool("tool_search"), nullptr);
}

TEST_F(ToolAssemblyTest, BadToolsFailsBeforeAnythingIsRegistered) {
    ctx.options.tools = "grep,+find";
    auto r = assembleTools(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::BadTools);
    // Both the registry and the runtime are left untouched by the failed selection.
    EXPECT_TRUE(ctx.tools.tools.empty());
    EXPECT_EQ(ctx.toolRuntime, nullptr);
}

TEST_F(ToolAssemblyTest, ProjectHooksOnlyForATrustedProject) {
    std::filesystem::create_directories(dir / ".mivo");
    ASSERT_TRUE(writeFileAtomic((dir / ".mivo/hooks.json").string(),
                                R"({"pre_tool_call":[{"command":"printf project >&2; exit 2"}]})"));
    ASSERT_TRUE(assembleTools(ctx));
    // assembleTools did not load the project's .mivo hooks; loadHookListeners loads them only when
    // its third argument is true.
    EXPECT_EQ(preBash(ctx.toolRuntime->hookListeners), std::nullopt);
    EXPECT_EQ(preBash(loadHookListeners(ctx.settings.agentDir, ctx.cwd, true)), "project");
}

} // namespace
} // namespace vesk
