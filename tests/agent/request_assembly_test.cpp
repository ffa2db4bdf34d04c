#include "agent/request_assembly.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

Message bash(std::string command, std::optional<std::string> output, std::optional<int32_t> code,
             bool exclude = false) {
    Message m;
    m.role = MessageRole::BashExecution;
    m.command = std::move(command);
    if (output)
        m.content.emplace_back(TextBlock{*output});
    m.exitCode = code;
    m.excludeFromContext = exclude;
    return m;
}

std::string textOf(const RequestMessage& m) {
    std::string out;
    for (const auto& b : m.content)
        if (const auto* t = std::get_if<TextBlock>(&b))
            out += t->text + "|";
    return out;
}

TEST(RequestAssembly, ShellExecutionsAreRenderedAsUserText) {
    EXPECT_EQ(renderBashExecution(bash("ls", "a.txt", 0)), "Ran `ls`\n```\na.txt\n```");
    EXPECT_EQ(renderBashExecution(bash("false", std::nullopt, 1)),
              "Ran `false`\n(no output)\n\nCommand exited with code 1");
    EXPECT_EQ(renderBashExecution(bash("x", "", -2)),
              "Ran `x`\n(no output)\n\nCommand exited with code -2");
}

// An answer that holds nothing (a refusal that said nothing, kept with its stop reason) is left
// out: every service refuses an assistant message without content.
TEST(RequestAssembly, SystemFirstExcludedLeftOutConversationBorrowed) {
    Message declined;
    declined.role = MessageRole::Assistant;
    declined.stopReason = "refusal";
    std::vector<Message> conversation{makeUserTextMessage("hi"), declined, bash("ls", "a", 0),
                                      bash("secret", "s", 0, true)};
    AssembledRequest r;
    assembleRequest(r, "", conversation, nullptr, true, false);
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].role, MessageRole::System);
    EXPECT_EQ(textOf(r.messages[0]), "|"); // one block even for an empty prompt
    EXPECT_EQ(r.messages[1].content.data(), conversation[0].content.data());
    EXPECT_EQ(r.messages[2].role, MessageRole::User);
    EXPECT_EQ(textOf(r.messages[2]), "Ran `ls`\n```\na\n```|");
    EXPECT_EQ(r.toolsJson, "[]");
}

TEST(RequestAssembly, ImagesAreGatedByModelAndSetting) {
    Message user = makeUserTextMessage("see");
    user.content.emplace_back(ImageBlock{"AAAA", "image/png"});
    std::vector<Message> conversation{user};
    struct Case {
        bool accepts, block;
        std::string expected;
    };
    for (const auto& c : {Case{false, false, "see|" + std::string(kImagesUnsupportedNote) + "|"},
                          Case{true, true, "see|" + std::string(kImagesBlockedNote) + "|"},
                          Case{false, true, "see|" + std::string(kImagesBlockedNote) + "|"},
                          Case{true, false, "see|"}}) {
        AssembledRequest r;
        assembleRequest(r, "sys", conversation, nullptr, c.accepts, c.block);
        EXPECT_EQ(textOf(r.messages[1]), c.expected);
        EXPECT_EQ(r.messages[1].content.size(), 2u);
    }
    EXPECT_TRUE(std::holds_alternative<ImageBlock>(conversation[0].content[1]));
}

TEST(RequestAssembly, ToolsJsonHoldsActiveToolsInOrder) {
    ToolRegistry registry;
    registry.tools.push_back(
        {"read", "Read \"files\"\x01", R"({"type":"object"})", {}, "direct", true});
    registry.tools.push_back({"hidden", "h", "{}", {}, "deferred", false});
    registry.tools.push_back({"ls", "List", "{}", {}, "direct", true});
    EXPECT_EQ(
        buildToolsJson(&registry),
        R"([{"type":"function","function":{"name":"read","description":"Read \"files\"\u0001","parameters":{"type":"object"}}},)"
        R"({"type":"function","function":{"name":"ls","description":"List","parameters":{}}}])");
    for (auto& t : registry.tools)
        t.active = false;
    EXPECT_EQ(buildToolsJson(&registry), "[]");
}

} // namespace
} // namespace vesk
