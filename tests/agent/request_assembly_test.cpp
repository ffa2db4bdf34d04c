/*
 * Checks how assembleRequest turns a stored conversation into the messages of one request, along
 * with renderBashExecution for shell runs and buildToolsJson for the tool list. Each test builds
 * Message values with the helpers here and makeUserTextMessage, assembles them into an
 * AssembledRequest and compares roles and texts. textOf flattens a request message into one
 * string, so a whole message is compared at once. Several tests also check that the conversation
 * passed in is left as it was.
 */
#include "agent/request_assembly.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A missing output adds no content block, while an empty string adds one empty text block; the
// render test below shows that both come out as "(no output)".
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

// Each text block is followed by "|" and other blocks add nothing, so "|" means one empty text
// block and "" means no text block at all.
std::string textOf(const RequestMessage& m) {
    std::string out;
    for (const auto& b : m.content)
        if (const auto* t = std::get_if<TextBlock>(&b))
            out += t->text + "|";
    return out;
}

TEST(RequestAssembly, ShellExecutionsAreRenderedAsUserText) {
    // A zero exit code adds no exit line and the output is fenced. A failing command gets "(no
    // output)", a blank line and its code, printed signed as the -2 case shows.
    EXPECT_EQ(renderBashExecution(bash("ls", "a.txt", 0)), "Ran `ls`\n```\na.txt\n```");
    EXPECT_EQ(renderBashExecution(bash("false", std::nullopt, 1)),
              "Ran `false`\n(no output)\n\nCommand exited with code 1");
    EXPECT_EQ(renderBashExecution(bash("x", "", -2)),
              "Ran `x`\n(no output)\n\nCommand exited with code -2");
}

TEST(RequestAssembly, SystemFirstExcludedLeftOutConversationBorrowed) {
    std::vector<Message> conversation{makeUserTextMessage("hi"), bash("ls", "a", 0),
                                      bash("secret", "s", 0, true)};
    AssembledRequest r;
    // An empty system prompt and no tool registry; the last two flags accept images and do not
    // block them, as the image test shows.
    assembleRequest(r, "", conversation, nullptr, true, false);
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].role, MessageRole::System);
    EXPECT_EQ(textOf(r.messages[0]), "|"); // one block even for an empty prompt
    // Equal data pointers mean the request's user message uses the conversation's own content
    // storage, not a copy of it.
    EXPECT_EQ(r.messages[1].content.data(), conversation[0].content.data());
    EXPECT_EQ(r.messages[2].role, MessageRole::User);
    // Three messages in all, so the excluded "secret" run is not sent.
    EXPECT_EQ(textOf(r.messages[2]), "Ran `ls`\n```\na\n```|");
    EXPECT_EQ(r.toolsJson, "[]");
}

Message answer(std::vector<ContentBlock> content) {
    Message m;
    m.role = MessageRole::Assistant;
    m.content = std::move(content);
    return m;
}

Message toolResult(std::string id) {
    Message m;
    m.role = MessageRole::ToolResult;
    ToolResultBlock result;
    result.toolCallId = std::move(id);
    result.text = "ok";
    m.content.emplace_back(std::move(result));
    return m;
}

// A prompt or an answer with nothing to send (no text that is not blank, no image, no call: an
// answer of reasoning only, of blank text, a refusal that said nothing) is left out, its
// reasoning with it; the user messages it stood between become one. The conversation keeps it.
TEST(RequestAssembly, MessagesWithNothingToSendAreLeftOut) {
    const Message thinkingOnly = answer({ThinkingBlock{"hm", "sig"}, TextBlock{" \n\t"}});
    const Message declined = answer({});
    // The call keeps this answer in the request, and its blank text goes with it unchanged: the
    // case below expects "a   |", which is the role letter and two spaces, then the separator.
    const Message blankCall =
        answer({TextBlock{"  "}, ToolCall{"c1", "ls", "{}"}, RedactedThinkingBlock{"x"}});
    struct Case {
        const char* name;
        std::vector<Message> conversation;
        std::vector<std::string> sent; // role letter and texts of each message after the system's
    };
    // In the first two cases the dropped answer sat between two user messages, which arrive as one
    // message holding both texts. The last case shows that two user messages in a row stay apart
    // when nothing was dropped between them.
    const std::vector<Case> cases{
        {"reasoning only between two prompts",
         {makeUserTextMessage("hi"), thinkingOnly, makeUserTextMessage("again")},
         {"u hi|again|"}},
        {"a refusal that said nothing before a shell command",
         {makeUserTextMessage("hi"), declined, bash("ls", "a", 0)},
         {"u hi|Ran `ls`\n```\na\n```|"}},
        {"a blank prompt", {makeUserTextMessage(" "), answer({TextBlock{"yes"}})}, {"a yes|"}},
        {"blank text beside a call, reasoning only after its result",
         {makeUserTextMessage("go"), blankCall, toolResult("c1"), thinkingOnly,
          makeUserTextMessage("on")},
         {"u go|", "a   |", "t ", "u on|"}},
        {"user messages in a row with nothing left out between",
         {bash("ls", "a", 0), makeUserTextMessage("hi")},
         {"u Ran `ls`\n```\na\n```|", "u hi|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so the test can show afterwards that assembly did not change the conversation.
        const std::vector<Message> before = c.conversation;
        AssembledRequest r;
        assembleRequest(r, "sys", c.conversation, nullptr, true, false);
        std::vector<std::string> sent;
        // Starts at 1, past the system message.
        for (size_t i = 1; i < r.messages.size(); ++i) {
            const MessageRole role = r.messages[i].role;
            // Any other role, here the tool result, reads "t ". Its text is in a ToolResultBlock,
            // which textOf skips.
            sent.push_back(std::string(role == MessageRole::User        ? "u "
                                       : role == MessageRole::Assistant ? "a "
                                                                        : "t ") +
                           textOf(r.messages[i]));
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(c.conversation, before);
    }
}

TEST(RequestAssembly, ImagesAreGatedByModelAndSetting) {
    Message user = makeUserTextMessage("see");
    user.content.emplace_back(ImageBlock{"AAAA", "image/png"});
    std::vector<Message> conversation{user};
    struct Case {
        bool accepts, block;
        std::string expected;
    };
    // An image the model cannot take, or that the setting blocks, is replaced by a note; when both
    // apply, the blocked note is used. The content size stays 2 in every case, so the note takes
    // the image's place.
    for (const auto& c : {Case{false, false, "see|" + std::string(kImagesUnsupportedNote) + "|"},
                          Case{true, true, "see|" + std::string(kImagesBlockedNote) + "|"},
                          Case{false, true, "see|" + std::string(kImagesBlockedNote) + "|"},
                          Case{true, false, "see|"}}) {
        AssembledRequest r;
        assembleRequest(r, "sys", conversation, nullptr, c.accepts, c.block);
        EXPECT_EQ(textOf(r.messages[1]), c.expected);
        EXPECT_EQ(r.messages[1].content.size(), 2u);
    }
    // The replacement is made in the request only; the conversation keeps its image.
    EXPECT_TRUE(std::holds_alternative<ImageBlock>(conversation[0].content[1]));
}

TEST(RequestAssembly, ToolsJsonHoldsActiveToolsInOrder) {
    ToolRegistry registry;
    registry.tools.push_back(
        {"read", "Read \"files\"\x01", R"({"type":"object"})", {}, "direct", true});
    // Inactive, so it is missing from the output, and the active tools on either side keep their
    // order.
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
