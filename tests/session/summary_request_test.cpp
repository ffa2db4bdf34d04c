/*
 * Tests that turn a message list into the text of a summary request and send it.
 * serializeConversation renders each message as a labelled piece, cuts long ones and drops what a
 * summary does not need. compactionRequestText and branchSummaryRequestText wrap that text with a
 * prompt. generateSummary and requestSummary send the request through SummaryRig's fake provider.
 * The tests check exact text, cuts at UTF-8 boundaries, that the two ways of building a compaction
 * request give the same body, and the results for an empty answer, an HTTP error, an abort and a
 * missing model.
 */
#include "session/summary_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/utf8.h"
#include "summary_rig.h"

namespace vesk {
namespace {

using test::SummaryRig;
using test::textMessage;

// textMessage makes only a single text block, so assistant messages that mix thinking, text and
// tool calls are built here.
Message assistantWith(std::vector<ContentBlock> blocks) {
    Message m;
    m.role = MessageRole::Assistant;
    m.content = std::move(blocks);
    return m;
}

TEST(SummaryRequest, ConversationTextByRole) {
    Message result;
    result.role = MessageRole::ToolResult;
    // Two result blocks with the same call id: only the text of the last one, "last", appears in
    // the expected output.
    result.content.push_back(ToolResultBlock{"c1", "first", "read", std::nullopt});
    result.content.push_back(ToolResultBlock{"c1", "last", "read", std::nullopt});
    Message bash = textMessage(MessageRole::BashExecution, "out");
    bash.command = "ls";
    // The expected text still holds "[Bash]: out" without the command, so neither
    // excludeFromContext nor the command changes the piece.
    bash.excludeFromContext = true;
    Message image;
    image.role = MessageRole::User;
    image.content.push_back(ImageBlock{"AAAA", "image/png"});

    struct Case {
        const char* name;
        std::vector<Message> messages;
        std::string text;
    };
    // Pieces are joined by a blank line; within one assistant message the text line and the calls
    // line are joined by one line feed, and calls by "; ". A call is measured as name(args): "w("
    // plus 510 bytes plus ")" is 513 and is dropped while the next call stays, and 509 bytes gives
    // exactly 512 and is kept.
    const std::vector<Case> cases = {
        {"user then assistant",
         {textMessage(MessageRole::User, "U"), textMessage(MessageRole::Assistant, "A")},
         "[User]: U\n\n[Assistant]: A"},
        {"text and calls",
         {assistantWith({ThinkingBlock{"hidden"}, TextBlock{"A"}, ToolCall{"1", "read", "R"},
                         ToolCall{"2", "bash", "B"}})},
         "[Assistant]: A\n[Assistant tool calls]: read(R); bash(B)"},
        {"calls only",
         {assistantWith({ToolCall{"1", "read", "{}"}})},
         "[Assistant tool calls]: read({})"},
        {"a call of 513 bytes is left out",
         {assistantWith({ToolCall{"1", "w", std::string(510, 'x')}, ToolCall{"2", "ok", "1"}})},
         "[Assistant tool calls]: ok(1)"},
        {"a call of 512 bytes stays",
         {assistantWith({ToolCall{"1", "w", std::string(509, 'x')}})},
         "[Assistant tool calls]: w(" + std::string(509, 'x') + ")"},
        {"the last result block, bash output, no system, no image",
         {textMessage(MessageRole::System, "S"), result, bash, image},
         "[Tool result]: last\n\n[Bash]: out"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serializeConversation(c.messages), c.text) << c.name;
}

// Long texts are cut at a character boundary and marked, never dropped: the whole piece stays
// within 4096 bytes, and a tool result gives at most 2000 bytes.
TEST(SummaryRequest, LongTextsAreCutVisiblyAtCharacterBoundaries) {
    // The user piece's cut falls inside the "é".
    const std::string longUser = std::string(4061, 'u') + "é" + std::string(1000, 'v');
    // The ellipsis is one three-byte character, so the marker is longer in bytes than it looks.
    const std::string marker = "\n[…truncated ";
    for (MessageRole role :
         {MessageRole::User, MessageRole::BashExecution, MessageRole::Assistant}) {
        const std::string text = serializeConversation(std::vector{textMessage(role, longUser)});
        // Label, kept text and marker together stay within the limit, whatever the label's length.
        EXPECT_LE(text.size(), kSummaryTextLimit);
        EXPECT_TRUE(isValidUtf8(text));
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << text.substr(0, 20);
        const std::string_view kept = std::string_view(text).substr(0, at);
        // The kept part starts after the role label, "[User]: " or "[Assistant]: ", so longer
        // labels leave less room for the text.
        const size_t label = kept.find(": ") + 2;
        // The kept text is an exact prefix of the original; for the User piece it is the 4061 "u"
        // bytes, with the "é" left out whole rather than split.
        EXPECT_EQ(std::string_view(longUser).substr(0, kept.size() - label), kept.substr(label));
        // The number counts bytes dropped from the original text: 4061 + 2 + 1000 = 5063, less
        // 4061 kept, gives "[…truncated 1002 bytes]".
        EXPECT_TRUE(text.ends_with(
            "[…truncated " + std::to_string(longUser.size() - (kept.size() - label)) + " bytes]"));
    }
    // The neighbours of a long message stay where they were.
    const std::string both = serializeConversation(std::vector{
        textMessage(MessageRole::User, "before"), textMessage(MessageRole::User, longUser),
        textMessage(MessageRole::Assistant, "after")});
    EXPECT_TRUE(both.starts_with("[User]: before\n\n[User]: uuu"));
    EXPECT_TRUE(both.ends_with(" bytes]\n\n[Assistant]: after"));

    Message result;
    result.role = MessageRole::ToolResult;
    // 1999 bytes plus the two-byte "é" cross the 2000-byte cap, so the cut backs off to 1999; the
    // expected text has no marker and no "tail".
    result.content.push_back(
        ToolResultBlock{"c", std::string(1999, 'r') + "é" + "tail", "read", std::nullopt});
    EXPECT_EQ(serializeConversation(std::vector{result}),
              "[Tool result]: " + std::string(1999, 'r'));
}

TEST(SummaryRequest, InstructionsFollowTheConversation) {
    // With no previous summary the checkpoint prompt is used, and with one the update prompt
    // follows a previous-summary block.
    const std::string first = compactionRequestText("C", std::nullopt, std::nullopt);
    EXPECT_EQ(first, "<conversation>\nC\n</conversation>\n\n" + std::string(checkpointPrompt));
    const std::string update = compactionRequestText("C", "P", "I");
    EXPECT_EQ(update, "<conversation>\nC\n</conversation>\n\n<previous-summary>\nP\n"
                      "</previous-summary>\n\n" +
                          std::string(updatePrompt) + "\n\nAdditional focus: I");
    // An empty focus still adds the focus line; only an absent focus leaves it out.
    EXPECT_TRUE(compactionRequestText("C", std::nullopt, "").ends_with("\n\nAdditional focus: "));
    EXPECT_EQ(branchSummaryRequestText("C"),
              "<conversation>\nC\n</conversation>\n\n" + std::string(branchSummaryPrompt));
}

// isAborted keeps its default, so only the abort test can stop a request part way.
SummaryModel modelOf(SummaryRig& rig) {
    SummaryModel model;
    model.provider = rig.provider.get();
    model.modelId = rig.model.id;
    return model;
}

TEST(SummaryRequest, OneShotRequestAgainstTheProvider) {
    SummaryRig rig;
    rig.answer({"## Goal\n", "done"});
    const std::vector<Message> messages = {textMessage(MessageRole::User, "fix it"),
                                           textMessage(MessageRole::Assistant, "fixed")};
    // The answer pieces are streamed and joined, giving "## Goal\ndone".
    auto answer = generateSummary(modelOf(rig), messages, std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->text, "## Goal\ndone");
    ASSERT_TRUE(answer->usage);
    EXPECT_EQ(answer->usage->input, 12u);
    EXPECT_EQ(answer->usage->output, 5u);

    ASSERT_EQ(rig.server.requestCount(), 1u);
    // Matching every string in the body keeps the check independent of where the dialect places
    // the system prompt and the user text.
    const auto sent = rig.sentStrings(0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::string(summarySystemPrompt)), sent.end());
    const std::string user = "<conversation>\n[User]: fix it\n\n[Assistant]: fixed\n"
                             "</conversation>\n\n" +
                             std::string(checkpointPrompt);
    EXPECT_NE(std::find(sent.begin(), sent.end(), user), sent.end());
}

// The compaction request writes its text straight into the body; the body must be the one built
// from the whole text, for every kind of piece, a cut long text, and ill-formed text, which the
// body repairs.
TEST(SummaryRequest, CompactionBodyIsTheBodyOfTheWholeText) {
    Message result;
    result.role = MessageRole::ToolResult;
    // Quotes, tab and line feed need escaping in the body, and the 1990 bytes plus the prefix put
    // the 2000-byte cut near the "é".
    result.content.push_back(ToolResultBlock{
        "c1", "\"quoted\"\tline\n" + std::string(1990, 'r') + "\xC3\xA9tail", "read", {}});
    // A CR, an LF and a control byte that must come out escaped.
    Message bash = textMessage(MessageRole::BashExecution, "out\r\n\x01");
    bash.command = "ls";
    const std::vector<Message> wellFormed = {
        textMessage(MessageRole::System, "S"),
        textMessage(MessageRole::User, "fix \\ it \xE2\x80\xA8"),
        assistantWith({ThinkingBlock{"hidden"}, TextBlock{"A"},
                       ToolCall{"1", "read", "{\"path\":\"a\"}"},
                       ToolCall{"2", "w", std::string(600, 'x')}}),
        assistantWith({ToolCall{"3", "bash", "{}"}}),
        result,
        bash,
        textMessage(MessageRole::User, std::string(5000, 'u')),
        assistantWith({}),
    };
    std::vector<Message> illFormed = wellFormed;
    // Ends in an incomplete UTF-8 sequence, which the body has to repair.
    illFormed.push_back(textMessage(MessageRole::User, "cut off \xE2\x82"));
    // Both message lists, each as a first compaction and as an update with a previous summary and
    // focus that need escaping.
    for (const auto& messages : {wellFormed, illFormed}) {
        for (const bool update : {false, true}) {
            SummaryRig rig;
            const std::optional<std::string_view> previous =
                update ? std::optional<std::string_view>("P \"1\"") : std::nullopt;
            const std::optional<std::string_view> focus =
                update ? std::optional<std::string_view>("F\n") : std::nullopt;
            // Each of the two requests gets its own scripted answer.
            rig.answer({"a"});
            ASSERT_TRUE(generateSummary(modelOf(rig), messages, previous, focus));
            rig.answer({"a"});
            ASSERT_TRUE(
                requestSummary(modelOf(rig), compactionRequestText(serializeConversation(messages),
                                                                   previous, focus)));
            const auto requests = rig.server.requests();
            ASSERT_EQ(requests.size(), 2u);
            // The body generateSummary writes directly must equal, byte for byte, the one built
            // from the whole request text.
            EXPECT_EQ(requests[0].body, requests[1].body);
        }
    }
}

TEST(SummaryRequest, EmptyAnswerFailureAndAbort) {
    {
        SummaryRig rig;
        // No pieces at all still counts as success, with empty text rather than an error.
        rig.answer({});
        auto answer = requestSummary(modelOf(rig), "x");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, "");
    }
    {
        SummaryRig rig;
        // The provider's error message reaches the error detail.
        rig.server.setScript({test::errorResponse(400, R"({"error":{"message":"bad model"}})")});
        auto answer = requestSummary(modelOf(rig), "x");
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().detail.find("bad model"), std::string::npos);
    }
    {
        SummaryRig rig;
        test::FakeResponse stuck =
            test::sseResponse(test::chatCompletionsTextStream({"part"}, false));
        // The stream sends "part" and then stays open, so the request can end only through the
        // abort check.
        stuck.holdOpen = true;
        rig.server.setScript({stuck});
        std::atomic<bool> aborted{false};
        SummaryModel model = modelOf(rig);
        model.isAborted = [&] {
            return aborted.load();
        };
        // Raises the abort flag only once the server has seen the request, so the abort lands
        // while the answer is being read.
        std::thread interrupter([&] {
            while (rig.server.requestCount() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            aborted = true;
        });
        auto answer = requestSummary(model, "x");
        interrupter.join();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().error, Error::Aborted);
    }
    {
        // A default SummaryModel has no provider; the call fails with NoModelSelected.
        SummaryModel none;
        auto answer = requestSummary(none, "x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().error, Error::NoModelSelected);
    }
}

} // namespace
} // namespace vesk
