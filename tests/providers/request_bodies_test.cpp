/*
 * Pins the JSON request bodies that the four dialect builders (chat completions, messages,
 * responses and generative) write from one borrowed conversation. Most tests compare the exact
 * JSON text or search for exact fragments of it. Conversation owns the content blocks and the
 * RequestMessage list that points into them. Small maker functions build blocks, and chat() fills
 * in the chat builder's many parameters. Later tests run every dialect through kAnyDialects and
 * also pass each body to test::checkServiceRules, expecting a false result. Because the
 * expectations are exact strings, changing a builder's member order or spacing fails these tests
 * even when the meaning is unchanged.
 */
#include "providers/request_bodies.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_provider_rules.h"

namespace vesk {
namespace {

// Owns the blocks the request messages borrow.
struct Conversation {
    // A deque, because push_back on a deque keeps references to earlier elements valid. Each
    // RequestMessage points at its element here, and a vector could move every element when it
    // grows.
    std::deque<std::vector<ContentBlock>> blocks;
    // Kept in step with blocks, so entry i refers to blocks[i]. Tests may still set a message's
    // other members after add returns, as the reasoning-details test does with reasoningDetails.
    std::vector<RequestMessage> messages;

    // `own`: an answer of the request's own model.
    Conversation& add(MessageRole role, std::vector<ContentBlock> content, bool own = false) {
        // The content is moved in first, so that blocks.back() on the next line is the stored
        // element the new message will refer to.
        blocks.push_back(std::move(content));
        messages.push_back({role, blocks.back(), own});
        // Returns itself so that a whole conversation reads as one chain of add calls.
        return *this;
    }
};

// A text block. The optional signature lets the generative and blank-text tests check whether a
// part's signature is sent back or dropped.
TextBlock text(std::string t, std::optional<std::string> signature = std::nullopt) {
    return {std::move(t), std::move(signature)};
}
// A tool call built from an id, a name and raw argument text. The arguments need not be valid
// JSON, and an empty id stands for a call recorded without one.
ToolCall call(std::string id, std::string name, std::string args,
              std::optional<std::string> signature = std::nullopt) {
    return {id, name, args, std::move(signature)};
}
// A tool result that answers the call with the same id. isError appears as is_error in the
// messages dialect and leaves no mark in the responses output item.
ToolResultBlock result(std::string id, std::string t, bool isError = false) {
    ToolResultBlock r;
    r.toolCallId = std::move(id);
    r.text = std::move(t);
    r.isError = isError;
    return r;
}
// A PNG image whose base64 data defaults to AAAA, the marker several tests search the body for.
ImageBlock image(std::string data = "AAAA") {
    return {std::move(data), "image/png"};
}

// Parses with exceptions turned off. On bad input nlohmann returns a discarded value instead of
// throwing, so a broken body fails an expectation rather than aborting the whole test.
bool validJson(const std::string& s) {
    return !nlohmann::json::parse(s, nullptr, false).is_discarded();
}

// One tool in the chat-completions form. Each dialect's expected body shows how its builder
// reshapes it: input_schema for messages, flat with strict false for responses, and
// functionDeclarations for generative.
const std::string kTools =
    R"([{"type":"function","function":{"name":"ls","description":"List","parameters":{"type":"object","properties":{}}}}])";

// The defaults are the example host, thinking off, the default compat, no output cap (0), pictures
// allowed and an empty tool list. A test therefore names only the settings it varies.
std::string chat(const Conversation& c, std::string_view baseUrl = "https://api.example.com/v1",
                 ThinkingLevel level = ThinkingLevel::Off, ThinkingCompat compat = {},
                 uint64_t maxTokens = 0, bool images = true, std::string_view tools = "[]") {
    std::string body;
    buildOpenAICompletionsBody(body, baseUrl, "m-1", c.messages, tools, images, level, compat,
                               maxTokens);
    return body;
}

// One message of every kind goes through the chat builder, and the whole body is compared as exact
// text.
TEST(ChatCompletionsBody, WholeConversation) {
    Conversation c;
    c.add(MessageRole::System, {text("sys")})
        .add(MessageRole::User, {text("A"), text("B"), text("C")})
        .add(MessageRole::Assistant, {ThinkingBlock{"hm"}, call("c1", "ls", R"({"path":"."})")})
        .add(MessageRole::ToolResult, {result("c1", "out"), image(), image("BBBB")})
        .add(MessageRole::Assistant, {})
        .add(MessageRole::ToolResult, {});
    // Traced: the three user texts are joined with single spaces into one string. The thinking
    // block is dropped and content becomes null beside the calls. The empty assistant message
    // disappears, while the empty tool result stays as a bare tool role. Both tool pictures follow
    // in one user message that opens with a lead-in text.
    EXPECT_EQ(
        chat(c, "https://api.example.com/v1", ThinkingLevel::Off, {}, 8192, true, kTools),
        R"({"model":"m-1","max_completion_tokens":8192,"stream":true,"stream_options":{"include_usage":true},"messages":[)"
        R"({"role":"system","content":"sys"},{"role":"user","content":"A B C"},)"
        R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"ls","arguments":"{\"path\":\".\"}"}}]},)"
        R"({"role":"tool","tool_call_id":"c1","content":"out"},{"role":"tool"},)"
        R"({"role":"user","content":[{"type":"text","text":"Attached image(s) from tool result:"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},{"type":"image_url","image_url":{"url":"data:image/png;base64,BBBB"}}]}],"tools":)" +
            kTools + "}");
}

// The service wants every tool message of an assistant message right after it: the pictures of a
// batch follow its last tool message, together in one user message.
TEST(ChatCompletionsBody, PicturesOfABatchFollowItsLastToolMessage) {
    // Three calls answered by three tool messages; the first and third of those messages carry
    // pictures.
    Conversation c;
    c.add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant,
             {call("c1", "read", "{}"), call("c2", "ls", "{}"), call("c3", "read", "{}")})
        .add(MessageRole::ToolResult, {result("c1", "one"), image("AAAA")})
        .add(MessageRole::ToolResult, {result("c2", "two")})
        .add(MessageRole::ToolResult, {result("c3", "three"), image("CCCC")})
        .add(MessageRole::User, {text("next")});
    // The three tool messages must stay next to each other, with no picture message between them.
    const std::string tools = R"({"role":"tool","tool_call_id":"c1","content":"one"},)"
                              R"({"role":"tool","tool_call_id":"c2","content":"two"},)"
                              R"({"role":"tool","tool_call_id":"c3","content":"three"},)";
    // Expected: a single user message holding AAAA and then CCCC, placed right after c3's result
    // and before the next prompt.
    EXPECT_NE(
        chat(c).find(
            tools +
            R"({"role":"user","content":[{"type":"text","text":"Attached image(s) from tool result:"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,CCCC"}}]},)"
            R"({"role":"user","content":"next"}])"),
        std::string::npos)
        << chat(c);
    // With pictures off, the tool messages lead straight to the next prompt and no attachment
    // message is made.
    EXPECT_NE(chat(c, "https://api.example.com/v1", ThinkingLevel::Off, {}, 0, false)
                  .find(tools + R"({"role":"user","content":"next"}])"),
              std::string::npos);
}

// Which member carries the output cap, and when the cap is left out.
TEST(ChatCompletionsBody, OutputLimitKey) {
    Conversation c;
    c.add(MessageRole::User, {text("hi")});
    // At the DeepSeek and Moonshot hosts the cap is sent as max_tokens instead of
    // max_completion_tokens.
    EXPECT_NE(chat(c, "https://api.deepseek.com", ThinkingLevel::Off, {}, 8192)
                  .find(R"("max_tokens":8192)"),
              std::string::npos);
    EXPECT_NE(
        chat(c, "https://api.moonshot.cn/v1", ThinkingLevel::Off, {}, 5).find(R"("max_tokens":5)"),
        std::string::npos);
    // A cap of 0 writes no cap member at all.
    EXPECT_EQ(chat(c, "https://x", ThinkingLevel::Off, {}, 0).find("max_"), std::string::npos);
    // 1000000000000000 is left out too, while 999999999999999 below is written, so the cutoff lies
    // between those two values.
    EXPECT_EQ(chat(c, "https://x", ThinkingLevel::Off, {}, 1000000000000000ull).find("max_"),
              std::string::npos);
    EXPECT_NE(chat(c, "https://x", ThinkingLevel::Off, {}, 999999999999999ull)
                  .find("max_completion_tokens"),
              std::string::npos);
}

// Effort and switch members for each thinking format, checked through what follows the messages
// array.
TEST(ChatCompletionsBody, ThinkingMembers) {
    Conversation c;
    c.add(MessageRole::User, {text("hi")});
    // Returns the text after the messages array. With no tools in the body, that text is only the
    // thinking members and the closing brace.
    auto tail = [&](ThinkingLevel level, ThinkingCompat compat) {
        std::string body = chat(c, "https://x", level, compat);
        std::string_view before = R"("messages":[{"role":"user","content":"hi"}])";
        return body.substr(body.find(before) + before.size());
    };
    // No level map and the plain format. With reasoning and the effort member both allowed, an
    // active level is sent under its own name.
    ThinkingCompat none{nullptr, ThinkingFormat::None, true, true};
    EXPECT_EQ(tail(ThinkingLevel::Off, none), "}");
    EXPECT_EQ(tail(ThinkingLevel::Medium, none), R"(,"reasoning_effort":"medium"})");
    none.supportsReasoningEffort = false;
    // Without support for the effort member, nothing is added even though the level is on.
    EXPECT_EQ(tail(ThinkingLevel::Medium, none), "}");
    ThinkingLevelMap map;
    map[static_cast<size_t>(ThinkingLevel::High)] = "hard";
    ThinkingCompat mapped{&map, ThinkingFormat::None, true, true};
    // A mapped level is sent as the map's word. Medium has no entry in the map, so it falls back
    // to its own name.
    EXPECT_EQ(tail(ThinkingLevel::High, mapped), R"(,"reasoning_effort":"hard"})");
    EXPECT_EQ(tail(ThinkingLevel::Medium, mapped), R"(,"reasoning_effort":"medium"})");
    map[static_cast<size_t>(ThinkingLevel::Low)] = "a\"b"; // escaped, never breaks the body
    EXPECT_EQ(tail(ThinkingLevel::Low, mapped), R"(,"reasoning_effort":"a\"b"})");
    // A 43-character word is not sent at all. The member is dropped rather than written with that
    // value.
    map[static_cast<size_t>(ThinkingLevel::Low)] = std::string(43, 'w');
    EXPECT_EQ(tail(ThinkingLevel::Low, mapped), "}");
    // Zai sends off as an explicit disabled switch. When thinking is on, it adds clear_thinking
    // false before the effort.
    ThinkingCompat zai{nullptr, ThinkingFormat::Zai, true, true};
    EXPECT_EQ(tail(ThinkingLevel::Off, zai), R"(,"thinking":{"type":"disabled"}})");
    EXPECT_EQ(tail(ThinkingLevel::Low, zai),
              R"(,"thinking":{"type":"enabled","clear_thinking":false},"reasoning_effort":"low"})");
    // Qwen's format sends only enable_thinking: true for any active level, Max included, and false
    // for off.
    ThinkingCompat qwen{nullptr, ThinkingFormat::Qwen, true, false};
    EXPECT_EQ(tail(ThinkingLevel::Max, qwen), R"(,"enable_thinking":true})");
    EXPECT_EQ(tail(ThinkingLevel::Off, qwen), R"(,"enable_thinking":false})");
    // The chat-template format nests the switch together with preserve_thinking. Once reasoning is
    // false it sends nothing.
    ThinkingCompat tmpl{nullptr, ThinkingFormat::QwenChatTemplate, true, true};
    EXPECT_EQ(tail(ThinkingLevel::High, tmpl),
              R"(,"chat_template_kwargs":{"enable_thinking":true,"preserve_thinking":true}})");
    tmpl.reasoning = false;
    EXPECT_EQ(tail(ThinkingLevel::High, tmpl), "}");
    // DeepSeek thinks unless told not to, so off is said out loud.
    ThinkingCompat deepSeek{nullptr, ThinkingFormat::DeepSeek, true, true};
    // Off becomes an explicit disabled switch instead of an absent member.
    EXPECT_EQ(tail(ThinkingLevel::Off, deepSeek), R"(,"thinking":{"type":"disabled"}})");
    EXPECT_EQ(tail(ThinkingLevel::High, deepSeek),
              R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high"})");
    deepSeek.supportsReasoningEffort = false;
    // Without effort support, only the thinking switch remains.
    EXPECT_EQ(tail(ThinkingLevel::Low, deepSeek), R"(,"thinking":{"type":"enabled"}})");
}

// What each host takes of the tool list and the reasoning members: no empty tool list; Moonshot's
// hosts the thinking switch alone; the levels above high only at OpenAI's own host, unless the
// model's row names a word; off said in the row's word for it; nothing for a model that does not
// reason.
TEST(ChatCompletionsBody, ReasoningAndToolMembersTheHostsTake) {
    // Checks, per host, the tool list and the reasoning members. Each body must also pass the fake
    // provider's rules.
    Conversation c;
    c.add(MessageRole::User, {text("hi")});
    ThinkingLevelMap offNone;
    offNone[static_cast<size_t>(ThinkingLevel::Off)] = "none";
    ThinkingLevelMap extra;
    extra[static_cast<size_t>(ThinkingLevel::XHigh)] = "extra";
    const ThinkingCompat effort{nullptr, ThinkingFormat::None, true, true};
    const ThinkingCompat deepSeek{nullptr, ThinkingFormat::DeepSeek, true, true};
    struct Case {
        const char* name;
        std::string_view baseUrl;
        ThinkingCompat compat;
        ThinkingLevel level;
        std::string_view tools;
        std::string tail; // what follows the messages
    };
    // Each case pairs a host, compat, level and tool list with the exact text after the messages
    // array. The unusable "[oops" list and the empty list both give no tools member.
    const std::vector<Case> cases{
        {"no active tool", "https://api.openai.com/v1", effort, ThinkingLevel::Off, "[]", "}"},
        {"a tool list that is no array", "https://x/v1", effort, ThinkingLevel::Off, "[oops", "}"},
        {"tools", "https://x/v1", effort, ThinkingLevel::Off, kTools,
         R"(,"tools":)" + kTools + "}"},
        {"Moonshot: the switch alone", "https://api.moonshot.ai/v1", deepSeek, ThinkingLevel::High,
         "[]", R"(,"thinking":{"type":"enabled"}})"},
        {"Kimi's coding host: the switch alone", "https://api.kimi.com/coding/v1", deepSeek,
         ThinkingLevel::Low, "[]", R"(,"thinking":{"type":"enabled"}})"},
        {"DeepSeek: switch and effort", "https://api.deepseek.com", deepSeek, ThinkingLevel::High,
         "[]", R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high"})"},
        {"xhigh elsewhere", "https://api.cerebras.ai/v1", effort, ThinkingLevel::XHigh, "[]",
         R"(,"reasoning_effort":"high"})"},
        {"max elsewhere", "https://api.kimi.com/coding/v1", effort, ThinkingLevel::Max, "[]",
         R"(,"reasoning_effort":"high"})"},
        {"xhigh at OpenAI", "https://api.openai.com/v1", effort, ThinkingLevel::XHigh, "[]",
         R"(,"reasoning_effort":"xhigh"})"},
        {"the row's word for xhigh", "https://api.cerebras.ai/v1",
         {&extra, ThinkingFormat::None, true, true}, ThinkingLevel::XHigh, "[]",
         R"(,"reasoning_effort":"extra"})"},
        {"off in the row's word", "https://api.groq.com/openai/v1",
         {&offNone, ThinkingFormat::None, true, true}, ThinkingLevel::Off, "[]",
         R"(,"reasoning_effort":"none"})"},
        {"off, no word for it", "https://api.groq.com/openai/v1", effort, ThinkingLevel::Off, "[]",
         "}"},
        {"a model that does not reason", "https://api.groq.com/openai/v1",
         {&offNone, ThinkingFormat::None, false, true}, ThinkingLevel::High, "[]", "}"},
        {"a model that does not reason, off", "https://api.groq.com/openai/v1",
         {&offNone, ThinkingFormat::None, false, true}, ThinkingLevel::Off, "[]", "}"},
        {"DeepSeek's format, a model that does not reason", "https://api.deepseek.com",
         {nullptr, ThinkingFormat::DeepSeek, false, true}, ThinkingLevel::High, "[]", "}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string body = chat(c, k.baseUrl, k.level, k.compat, 0, true, k.tools);
        const std::string_view messages = R"("messages":[{"role":"user","content":"hi"}])";
        // An ASSERT, so that a body without the messages prefix stops this case before substr is
        // given npos plus an offset.
        ASSERT_NE(body.find(messages), std::string::npos) << body;
        EXPECT_EQ(body.substr(body.find(messages) + messages.size()), k.tail);
        // For Moonshot hosts the model id is swapped to kimi-k3 before the rules check. replace
        // hits the first "m-1", which is the model member because the builder writes it first.
        const std::string model =
            k.baseUrl.find("moonshot") != std::string_view::npos ? "kimi-k3" : "m-1";
        std::string named = body;
        named.replace(named.find("m-1"), 3, model);
        // The fake provider must find nothing to refuse in the body sent under that model name.
        EXPECT_FALSE(test::checkServiceRules("/v1/chat/completions", named)) << named;
    }
}

// Requests to Mistral's models, on its own hosts or through a host that serves them: every id
// outside the nine letters and digits Mistral takes is replaced, the same for a call and its
// result; a user message never follows a tool message directly; and its own hosts get no member
// they do not document. Other hosts get the body as ever.
TEST(ChatCompletionsBody, MistralRules) {
    // Calls whose ids have other shapes (toolu_01ABC, call_9, fc_1), plus one id that is already
    // nine letters and digits. One tool result carries a picture, and the last tool result is
    // followed directly by a user prompt.
    Conversation c;
    c.add(MessageRole::System, {text("sys")})
        .add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant,
             {ThinkingBlock{"plan"}, call("toolu_01ABC", "read", "{}"), call("call_9", "ls", "{}"),
              call("Abc123xyz", "grep", "{}")})
        .add(MessageRole::ToolResult, {result("toolu_01ABC", "Read image file [image/png]"), image()})
        .add(MessageRole::ToolResult, {result("call_9", "x")})
        .add(MessageRole::ToolResult, {result("Abc123xyz", "y")})
        .add(MessageRole::Assistant, {call("fc_1", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("fc_1", "z")})
        .add(MessageRole::User, {text("next")});
    struct Case {
        std::string_view baseUrl;
        std::string_view modelId;
        bool host;    // Mistral's own host
        bool mistral; // its rules hold
    };
    // The last two cases are not Mistral: one is a look-alike host name, and the other has a
    // Mistral host name only in its path.
    const Case cases[] = {
        {"https://api.mistral.ai/v1", "mistral-large-latest", true, true},
        {"https://codestral.mistral.ai/v1", "codestral-latest", true, true},
        {"https://openrouter.ai/api/v1", "mistralai/mistral-large", false, true},
        {"https://integrate.api.nvidia.com/v1", "mistralai/mistral-7b-instruct-v0.3", false, true},
        {"https://notmistral.ai/v1", "mistral-large", false, false},
        {"https://gateway.example/api.mistral.ai/v1", "m", false, false},
    };
    using Json = nlohmann::json;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.baseUrl);
        std::string body;
        // Thinking High with the DeepSeek format, so that thinking and reasoning_content appear
        // wherever they are allowed.
        buildOpenAICompletionsBody(body, k.baseUrl, k.modelId, c.messages, kTools, true,
                                   ThinkingLevel::High,
                                   {nullptr, ThinkingFormat::DeepSeek, true, true}, 4096);
        const Json doc = Json::parse(body, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << body;
        // Through a proxy the fake provider sees the host in the request target.
        const std::string target =
            (k.host ? std::string(k.baseUrl) : std::string()) + "/chat/completions";
        EXPECT_FALSE(test::checkServiceRules(target, body)) << body;

        // On Mistral's own hosts the body has max_tokens, no stream_options, no thinking switch
        // and no reasoning_content. Every other host gets the opposite on each count.
        EXPECT_EQ(doc.contains("max_tokens"), k.host);
        EXPECT_EQ(doc.contains("max_completion_tokens"), !k.host);
        EXPECT_EQ(doc.contains("stream_options"), !k.host);
        EXPECT_EQ(doc.contains("thinking"), !k.host);
        EXPECT_EQ(body.find("reasoning_content") == std::string::npos, k.host);
        // Collects roles in order, and call and result ids in body order, to compare them below.
        std::vector<std::string> roles, calls, results;
        for (const Json& m : doc["messages"]) {
            roles.push_back(m["role"]);
            if (m.contains("tool_calls"))
                for (const Json& call : m["tool_calls"])
                    calls.push_back(call["id"]);
            if (m["role"] == "tool")
                results.push_back(m["tool_call_id"]);
        }
        // Call ids and result ids must match one for one. Any rewrite of an id must therefore be
        // applied the same way to a call and to its result.
        EXPECT_EQ(results, calls);
        ASSERT_EQ(calls.size(), 4u);
        // Abc123xyz already has the accepted form, so it keeps its id on every host.
        EXPECT_EQ(calls[2], "Abc123xyz");
        const std::vector<std::string> mistralIds{calls[0], calls[1], calls[3]};
        const std::vector<std::string> ownIds{"toolu_01ABC", "call_9", "fc_1"};
        // Under Mistral rules, the three other ids become nine alphanumeric characters, and all
        // four ids stay distinct.
        if (k.mistral) {
            for (const std::string& id : mistralIds)
                EXPECT_TRUE(id.size() == 9 && std::all_of(id.begin(), id.end(), [](char ch) {
                                return std::isalnum(static_cast<unsigned char>(ch));
                            }))
                    << id;
            EXPECT_EQ(std::set<std::string>(calls.begin(), calls.end()).size(), 4u);
            // Twelve roles instead of ten. An assistant filler goes between the last tool message
            // and the picture user message, and another goes between fc_1's result and the prompt
            // "next".
            EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "tool",
                                                       "tool", "tool", "assistant", "user",
                                                       "assistant", "tool", "assistant", "user"}));
            // The first filler, at index 6, has exactly this content.
            EXPECT_EQ(doc["messages"][6], Json::parse(R"({"role":"assistant",)"
                                                      R"("content":"Tool results received."})"));
        } else {
            // On other hosts the ids are untouched, and the picture message follows the tool
            // messages directly.
            EXPECT_EQ(mistralIds, ownIds);
            EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "tool",
                                                       "tool", "tool", "user", "assistant", "tool",
                                                       "user"}));
        }
    }

    // A tool loop that goes on, or an answer after the results, needs nothing between.
    Conversation loop;
    // A tool result followed by an assistant answer, or by nothing at all, gets no filler.
    loop.add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant, {call("c1", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("c1", "x")})
        .add(MessageRole::Assistant, {text("Seen."), call("c2", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("c2", "y")});
    const std::string body = chat(loop, "https://api.mistral.ai/v1");
    EXPECT_EQ(body.find("Tool results received."), std::string::npos) << body;
    EXPECT_FALSE(test::checkServiceRules("https://api.mistral.ai/v1/chat/completions", body))
        << body;
}

// The services that want reasoning back in a tool loop get "reasoning_content" on every assistant
// message: the answer's own reasoning when the request's model wrote it, else an empty text.
// Others refuse a member they do not know, so they never see it.
TEST(ChatCompletionsBody, ReasoningContentGoesOnlyWhereItIsWanted) {
    // The first answer is this model's own (the own flag is set) and has two thinking blocks, the
    // second one signed. The second answer comes from another model. The last answer is this
    // model's own but has no reasoning.
    Conversation c;
    c.add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant,
             {ThinkingBlock{"plan "}, ThinkingBlock{"\"more\"", "sig"}, text("I will"),
              call("c1", "ls", "{}")},
             true)
        .add(MessageRole::ToolResult, {result("c1", "ok")})
        .add(MessageRole::Assistant, {ThinkingBlock{"another model's"}, call("c2", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("c2", "ok")})
        .add(MessageRole::Assistant, {text("done")}, true);
    // Own reasoning is joined with no separator, so "plan " plus the quoted "more" becomes one
    // escaped string. The other model's answer and the answer without reasoning both get an empty
    // string.
    const std::vector<std::string> replayed{
        R"({"role":"assistant","content":"I will","reasoning_content":"plan \"more\"","tool_calls":[{"id":"c1",)",
        R"({"role":"assistant","content":null,"reasoning_content":"","tool_calls":[{"id":"c2",)",
        R"({"role":"assistant","content":"done","reasoning_content":""})"};
    struct Case {
        std::string_view baseUrl;
        ThinkingFormat format;
        bool sent;
    };
    // The member is sent for the DeepSeek, Zai and chat-template formats, and for the Moonshot and
    // Kimi hosts whatever their format. It is held back at Groq, Mistral, Cerebras and for the
    // plain Qwen format.
    const std::vector<Case> cases{
        {"https://api.deepseek.com", ThinkingFormat::DeepSeek, true},
        {"https://api.xiaomimimo.com/v1", ThinkingFormat::DeepSeek, true},
        {"https://api.z.ai/api/paas/v4", ThinkingFormat::Zai, true},
        {"https://x/v1", ThinkingFormat::QwenChatTemplate, true},
        {"https://api.moonshot.ai/v1", ThinkingFormat::None, true},
        {"https://api.moonshot.cn/v1", ThinkingFormat::None, true},
        {"https://api.kimi.com/coding/v1", ThinkingFormat::None, true},
        {"https://api.groq.com/openai/v1", ThinkingFormat::None, false},
        {"https://api.mistral.ai/v1", ThinkingFormat::None, false},
        {"https://api.cerebras.ai/v1", ThinkingFormat::None, false},
        {"https://x/v1", ThinkingFormat::Qwen, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.baseUrl);
        ThinkingCompat compat{nullptr, k.format, true, true};
        const std::string body = chat(c, k.baseUrl, ThinkingLevel::High, compat);
        // Every case must still parse, whether or not the member is added.
        EXPECT_TRUE(validJson(body)) << body;
        if (!k.sent) {
            EXPECT_EQ(body.find("reasoning_content"), std::string::npos) << body;
            continue;
        }
        for (const std::string& message : replayed)
            EXPECT_NE(body.find(message), std::string::npos) << message << "\n" << body;
    }
}

// OpenRouter's reasoning objects go back verbatim with the answer of the model that made them, and
// to no other model; without them, or with a stored text that is no array, the answer goes as
// before.
TEST(ChatCompletionsBody, ReasoningDetailsGoBackToTheirOwnModel) {
    // An opaque details array stored on the answer. The builder is expected to insert it byte for
    // byte.
    const std::string details =
        R"([{"type":"reasoning.encrypted","data":"e+/=","id":"c1","index":1}])";
    // Builds one assistant answer, own or not, that carries the given stored text, sent to
    // OpenRouter with thinking on.
    auto body = [](bool own, std::string_view stored) {
        Conversation c;
        c.add(MessageRole::User, {text("go")})
            .add(MessageRole::Assistant, {ThinkingBlock{"plan"}, call("c1", "ls", "{}")}, own);
        c.messages.back().reasoningDetails = stored;
        return chat(c, "https://openrouter.ai/api/v1", ThinkingLevel::High);
    };
    // For an own answer the details sit between content and tool_calls.
    EXPECT_NE(body(true, details)
                  .find(R"({"role":"assistant","content":null,"reasoning_details":)" + details +
                        R"(,"tool_calls":[{"id":"c1",)"),
              std::string::npos)
        << body(true, details);
    // Another model's answer never carries the details.
    EXPECT_EQ(body(false, details).find("reasoning_details"), std::string::npos);
    // An empty string, an unterminated array, an object and an array followed by trailing text are
    // all left out. The usual member order of the answer stays intact.
    for (std::string_view stored : {"", "[broken", R"({"a":1})", "[1]x"}) {
        SCOPED_TRACE(stored);
        const std::string sent = body(true, stored);
        EXPECT_TRUE(validJson(sent)) << sent;
        EXPECT_NE(sent.find(R"({"role":"assistant","content":null,"tool_calls":)"),
                  std::string::npos)
            << sent;
    }
}

// Quotes, backslashes, control bytes and a byte that is not valid UTF-8 appear in ids, names,
// arguments, image fields and the model id. The body must still parse.
TEST(ChatCompletionsBody, OutsideTextNeverBreaksTheBody) {
    Conversation c;
    c.add(MessageRole::User, {text("look"), ImageBlock{"AA\"AA", "image/\"png"}})
        .add(MessageRole::Assistant, {call("c\"1", "n\\x", "{broken")})
        .add(MessageRole::ToolResult, {result("c\"1", "\x01\xff")});
    std::string body;
    // The tool text is not a JSON array, so the tools member is omitted entirely.
    buildOpenAICompletionsBody(body, "https://x", "model\"id", c.messages, "[not json", true,
                               ThinkingLevel::Off, {}, 0);
    EXPECT_TRUE(validJson(body)) << body;
    EXPECT_EQ(body.find(R"("tools")"), std::string::npos);
    // The user's picture travels with the text.
    EXPECT_NE(
        body.find(R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url")"),
        std::string::npos);
    std::string noImages;
    buildOpenAICompletionsBody(noImages, "https://x", "m", c.messages, "[]", false,
                               ThinkingLevel::Off, {}, 0);
    // With pictures off, a user message that is left with one text collapses to a plain string
    // content.
    EXPECT_NE(noImages.find(R"({"role":"user","content":"look"})"), std::string::npos);
}

TEST(AnthropicMessagesBody, WholeConversation) {
    Conversation c;
    // Three system messages. The middle one starts with an empty text, and neither that text nor
    // "ignored" appears in the expected system array.
    c.add(MessageRole::System, {text("S1")})
        .add(MessageRole::System, {text(""), text("ignored")})
        .add(MessageRole::System, {text("S2")})
        .add(MessageRole::User, {text("look"), image()})
        .add(MessageRole::Assistant, {ThinkingBlock{"X"}, text("Y"), call("t1", "ls", "")})
        .add(MessageRole::ToolResult, {result("t1", "R", true), image()})
        .add(MessageRole::User, {})
        .add(MessageRole::ToolResult, {})
        .add(MessageRole::Assistant, {text("Z")});
    std::string body;
    buildAnthropicMessagesBody(body, "claude", c.messages, kTools, true, ThinkingLevel::Medium,
                               4000);
    // Traced: another model's thinking X is turned into text, and the call's empty arguments
    // become input {}. The tool result carries is_error and its picture inside it. The empty user
    // message stays with an empty content list, and the empty tool result adds nothing. The budget
    // 2976 is 4000 minus 1024, which is Medium's budget lowered below the cap.
    EXPECT_EQ(
        body,
        R"({"model":"claude","stream":true,"max_tokens":4000,"system":[{"type":"text","text":"S1"},{"type":"text","text":"S2"}],"messages":[)"
        R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"X"},{"type":"text","text":"Y"},{"type":"tool_use","id":"t1","name":"ls","input":{}}]},)"
        R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"content":[{"type":"text","text":"R"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]}]},)"
        R"({"role":"user","content":[]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"Z"}]}],)"
        R"("tools":[{"name":"ls","description":"List","input_schema":{"type":"object","properties":{}}}],"thinking":{"type":"enabled","budget_tokens":2976}})");
}

// The blocks of an answer as the messages body sends them back, and whether "thinking" stays on.
// An answer of this model replays its reasoning verbatim, signatures and redacted data included,
// in front of its text and calls, when thinking is on. Otherwise reasoning is plain text. A tool
// loop whose last answer cannot start with signed reasoning of this model goes without thinking,
// which the service would otherwise refuse.
TEST(AnthropicMessagesBody, SignedThinkingGoesBackToItsOwnModel) {
    // Own reasoning made of a signed thinking block containing quotes, a block of redacted data,
    // and an empty thinking block that carries only a signature.
    const std::vector<ContentBlock> signedAnswer{
        ThinkingBlock{"plan \"q\"", "EqQB+/x=="}, RedactedThinkingBlock{"RED+/="},
        ThinkingBlock{"", "empty-signed"}, text("I will"), call("t1", "ls", R"({"p":1})")};
    // The replay form: every block is sent as recorded, including its signature and the empty
    // signed block.
    const std::string replayed =
        R"([{"type":"thinking","thinking":"plan \"q\"","signature":"EqQB+/x=="},)"
        R"({"type":"redacted_thinking","data":"RED+/="},)"
        R"({"type":"thinking","thinking":"","signature":"empty-signed"},)"
        R"({"type":"text","text":"I will"},{"type":"tool_use","id":"t1","name":"ls","input":{"p":1}}])";
    // The text form: signatures, redacted data and the empty thinking block all disappear, and
    // only the nonempty reasoning becomes text.
    const std::string asText =
        R"([{"type":"text","text":"plan \"q\""},{"type":"text","text":"I will"},)"
        R"({"type":"tool_use","id":"t1","name":"ls","input":{"p":1}}])";
    struct Case {
        const char* name;
        std::vector<ContentBlock> answer;
        bool own;
        ThinkingLevel level;
        std::string expectedContent;
        bool thinkingSent;
    };
    // Only an own answer with thinking on is replayed signed. An own answer without a signature
    // makes the loop go without thinking.
    const std::vector<Case> cases{
        {"own answer, thinking on", signedAnswer, true, ThinkingLevel::High, replayed, true},
        {"own answer, thinking off", signedAnswer, true, ThinkingLevel::Off, asText, false},
        {"another model's answer", signedAnswer, false, ThinkingLevel::High, asText, false},
        {"own answer without signature",
         {ThinkingBlock{"plan"}, call("t1", "ls", "{}")},
         true,
         ThinkingLevel::High,
         R"([{"type":"text","text":"plan"},{"type":"tool_use","id":"t1","name":"ls","input":{}}])",
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c;
        c.add(MessageRole::User, {text("go")})
            .add(MessageRole::Assistant, k.answer, k.own)
            .add(MessageRole::ToolResult, {result("t1", "R")});
        std::string body;
        // An empty tool text and pictures off keep the body down to the messages under test.
        buildAnthropicMessagesBody(body, "m", c.messages, "", false, k.level, 16384);
        EXPECT_NE(body.find(R"({"role":"assistant","content":)" + k.expectedContent + "}"),
                  std::string::npos)
            << body;
        // parse throws on bad JSON here, so a broken body fails the case outright.
        EXPECT_EQ(nlohmann::json::parse(body).contains("thinking"), k.thinkingSent);
    }

    // A loop another model ran is over once this model answered without tool calls: thinking is
    // on again, and this model's earlier reasoning goes back signed.
    Conversation c;
    c.add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant, signedAnswer, true)
        .add(MessageRole::ToolResult, {result("t1", "R")})
        .add(MessageRole::Assistant, {ThinkingBlock{"other"}, call("t2", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("t2", "R")})
        .add(MessageRole::Assistant, {text("done")}, true)
        .add(MessageRole::User, {text("more")});
    std::string body;
    buildAnthropicMessagesBody(body, "m", c.messages, "", false, ThinkingLevel::Low, 16384);
    EXPECT_NE(
        body.find(
            R"("messages":[{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":)" +
            replayed),
        std::string::npos)
        << body;
    // The other model's reasoning still goes back as plain text.
    EXPECT_NE(body.find(R"({"role":"assistant","content":[{"type":"text","text":"other"},)"),
              std::string::npos);
    // 2048 is Low's budget under a 16384 cap, sent unchanged because it stays below the cap.
    EXPECT_TRUE(body.ends_with(R"("thinking":{"type":"enabled","budget_tokens":2048}})"));
}

// "max_tokens" is the model's output cap and is sent as it is; a level's budget that would reach
// it is lowered below it, leaving room for the answer, never under the least budget of 1024.
TEST(AnthropicMessagesBody, ThinkingBudgetStaysBelowTheOutputCap) {
    // Worked: XHigh under a 16384 cap gives 15360 (16384 minus 1024), and Max under 32768 gives
    // 31744. Max under 32769 keeps 32768, which is already below that cap. Low under 1500 would
    // come to 476 after taking off 1024, so it is raised to 1024. Under 1025, the 1024 budget is
    // still below the cap. A cap of 1024 or less leaves no room, and thinking is omitted.
    const struct {
        ThinkingLevel level;
        uint64_t maxTokens;
        uint64_t budget;
    } cases[] = {
        {ThinkingLevel::High, 16384, 8192},  {ThinkingLevel::XHigh, 16384, 15360},
        {ThinkingLevel::Max, 16384, 15360},  {ThinkingLevel::Max, 32769, 32768},
        {ThinkingLevel::Max, 32768, 31744},  {ThinkingLevel::Low, 1500, 1024},
        {ThinkingLevel::Low, 1025, 1024},
        // A cap that cannot hold the least budget below it asks for no thinking.
        {ThinkingLevel::Medium, 1024, 0},    {ThinkingLevel::High, 1000, 0},
        {ThinkingLevel::Max, 0, 0},
    };
    Conversation c;
    // This model's signed reasoning in a tool loop. Whether thinking is sent then decides whether
    // the reasoning replays as thinking or as text.
    c.add(MessageRole::User, {text("hi")})
        .add(MessageRole::Assistant,
             {ThinkingBlock{"plan", test::fakeThinkingSignature("plan")}, call("t1", "ls", "{}")},
             true)
        .add(MessageRole::ToolResult, {result("t1", "R")});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.maxTokens);
        std::string body;
        buildAnthropicMessagesBody(body, "m", c.messages, "", false, k.level, k.maxTokens);
        auto doc = nlohmann::json::parse(body);
        // The cap itself is always sent exactly as given.
        EXPECT_EQ(doc["max_tokens"], k.maxTokens);
        if (k.budget == 0) {
            EXPECT_FALSE(doc.contains("thinking")) << body;
            // Without thinking the signed reasoning goes back as text, as the service wants it.
            EXPECT_EQ(doc["messages"][1]["content"][0]["type"], "text") << body;
        } else {
            EXPECT_EQ(doc["thinking"]["budget_tokens"], k.budget);
            EXPECT_EQ(doc["messages"][1]["content"][0]["type"], "thinking") << body;
        }
        // The zero-cap case is not passed to the rules check.
        if (k.maxTokens != 0)
            EXPECT_FALSE(test::checkServiceRules("/v1/messages", body)) << body;
    }
}

TEST(AnthropicMessagesBody, NoSystemNoThinkingBadArguments) {
    Conversation c;
    // A call whose argument text breaks off partway; the expected body sends its input as {}.
    c.add(MessageRole::User, {text("hi")})
        .add(MessageRole::Assistant,
             {call("t1", "ls", R"({"path":"x)")}) // cut off by a length stop
        .add(MessageRole::ToolResult, {result("t1", "R")});
    std::string body;
    buildAnthropicMessagesBody(body, "m", c.messages, "", false, ThinkingLevel::Off, 0);
    // No system member, no tools and no thinking. max_tokens 0 is still written, unlike the chat
    // dialect, which leaves a zero cap out.
    EXPECT_EQ(
        body,
        R"({"model":"m","stream":true,"max_tokens":0,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]},)"
        R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"ls","input":{}}]},)"
        R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"R"}]}]}]})");
}

TEST(ResponsesBody, WholeConversation) {
    Conversation c;
    // The first system message starts empty. The expected instructions hold only "I" from the
    // second message, and "later" is not sent.
    c.add(MessageRole::System, {text(""), text("later")})
        .add(MessageRole::System, {text("I")})
        .add(MessageRole::User, {text("look"), image()})
        .add(MessageRole::Assistant,
             {text(""), ThinkingBlock{"t"}, call("f1", "ls", R"({"a":1})"), call("f2", "ls", "")})
        .add(MessageRole::ToolResult, {result("f1", "out", true), image()});
    std::string body;
    // XHigh is sent as effort high here, and max_output_tokens follows the reasoning member.
    buildOpenAIResponsesBody(body, "gpt", c.messages, kTools, true, ThinkingLevel::XHigh, 16384);
    // Traced: the user text and picture become two message items. Another model's empty text and
    // thinking are dropped. Each call is its own item, with empty arguments becoming "{}".
    // is_error leaves no mark in the output item, and the tool picture follows in a user message.
    EXPECT_EQ(
        body,
        R"({"model":"gpt","stream":true,"instructions":"I","input":[)"
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"look"}]},)"
        R"({"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]},)"
        R"({"type":"function_call","call_id":"f1","name":"ls","arguments":"{\"a\":1}"},)"
        R"({"type":"function_call","call_id":"f2","name":"ls","arguments":"{}"},)"
        R"({"type":"function_call_output","call_id":"f1","output":"out"},)"
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"Attached image(s) from tool result:"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]}],)"
        R"("tools":[{"type":"function","name":"ls","description":"List","strict":false,"parameters":{"type":"object","properties":{}}}],)"
        R"("reasoning":{"effort":"high"},"max_output_tokens":16384})");
    std::string plain;
    Conversation d;
    d.add(MessageRole::User, {text("hi")});
    // With thinking off, a zero cap and an empty tool text, the body has no instructions, tools,
    // reasoning or max member.
    buildOpenAIResponsesBody(plain, "gpt", d.messages, "", true, ThinkingLevel::Off, 0);
    EXPECT_EQ(
        plain,
        R"({"model":"gpt","stream":true,"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}]})");
}

// Ids a dialect refuses: the empty ids of calls recorded without one (sessions written before
// such calls got an id) and another service's ids outside the messages dialect's pattern go out
// as nine letters and digits, the same for a call and its result (calls sharing an id answered in
// turn), the same in every request; the ids a dialect takes go out as they are.
TEST(ReplayedCallIds, IdsTheDialectRefusesAreReplacedForCallAndResultAlike) {
    Conversation c;
    // Two calls with empty ids and then two calls with other services' ids, each answered by its
    // own tool message.
    c.add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant, {call("", "read", "{}"), call("", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("", "A")})
        .add(MessageRole::ToolResult, {result("", "B")})
        .add(MessageRole::Assistant,
             {call("functions.grep:0", "grep", "{}"), call("toolu_01", "find", "{}")})
        .add(MessageRole::ToolResult, {result("functions.grep:0", "C")})
        .add(MessageRole::ToolResult, {result("toolu_01", "D")})
        .add(MessageRole::User, {text("next")});
    using Json = nlohmann::json;
    struct Ids {
        std::vector<std::string> calls, results;
    };
    // Each dialect pairs a builder with a reader that pulls call ids and result ids out in body
    // order. It also states whether an id like functions.grep:0 survives in that dialect.
    struct Dialect {
        const char* name;
        std::string (*build)(const Conversation&);
        Ids (*read)(const Json&);
        bool keepsOtherServicesIds;
    };
    const Dialect dialects[] = {
        {"chat", [](const Conversation& c) { return chat(c); },
         [](const Json& doc) {
             Ids ids;
             for (const Json& m : doc["messages"]) {
                 if (m.contains("tool_calls"))
                     for (const Json& call : m["tool_calls"])
                         ids.calls.push_back(call["id"]);
                 if (m.contains("tool_call_id"))
                     ids.results.push_back(m["tool_call_id"]);
             }
             return ids;
         },
         true},
        {"messages",
         [](const Conversation& c) {
             std::string body;
             buildAnthropicMessagesBody(body, "claude", c.messages, "[]", true, ThinkingLevel::Off,
                                        100);
             return body;
         },
         [](const Json& doc) {
             Ids ids;
             for (const Json& m : doc["messages"])
                 for (const Json& block : m["content"]) {
                     if (block["type"] == "tool_use")
                         ids.calls.push_back(block["id"]);
                     if (block["type"] == "tool_result")
                         ids.results.push_back(block["tool_use_id"]);
                 }
             return ids;
         },
         false},
        {"responses",
         [](const Conversation& c) {
             std::string body;
             buildOpenAIResponsesBody(body, "gpt", c.messages, "[]", true, ThinkingLevel::Off,
                                      0);
             return body;
         },
         [](const Json& doc) {
             Ids ids;
             for (const Json& item : doc["input"]) {
                 if (item["type"] == "function_call")
                     ids.calls.push_back(item["call_id"]);
                 if (item["type"] == "function_call_output")
                     ids.results.push_back(item["call_id"]);
             }
             return ids;
         },
         true},
    };
    // The shape a replacement id takes: exactly nine alphanumeric characters.
    auto freshForm = [](const std::string& id) {
        return id.size() == 9 &&
               std::all_of(id.begin(), id.end(), [](char ch) { return std::isalnum(ch); });
    };
    for (const Dialect& d : dialects) {
        SCOPED_TRACE(d.name);
        const std::string body = d.build(c);
        const Json doc = Json::parse(body, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << body;
        const Ids ids = d.read(doc);
        ASSERT_EQ(ids.calls.size(), 4u) << body;
        // Result ids must equal call ids in order, so each replacement is shared by a call and its
        // result.
        EXPECT_EQ(ids.results, ids.calls) << body;
        EXPECT_TRUE(freshForm(ids.calls[0])) << ids.calls[0];
        EXPECT_TRUE(freshForm(ids.calls[1])) << ids.calls[1];
        // The two empty ids get different replacements.
        EXPECT_NE(ids.calls[0], ids.calls[1]);
        if (d.keepsOtherServicesIds)
            EXPECT_EQ(ids.calls[2], "functions.grep:0");
        else
            EXPECT_TRUE(freshForm(ids.calls[2])) << ids.calls[2];
        // toolu_01 is accepted by all three dialects and is left unchanged.
        EXPECT_EQ(ids.calls[3], "toolu_01");
        // A second build gives the same body, so replacement ids are stable from one request to
        // the next.
        EXPECT_EQ(d.build(c), body);
    }
}

TEST(GoogleGenerativeBody, WholeConversation) {
    Conversation c;
    // The empty middle text is skipped, so the system instruction has parts A and B only.
    c.add(MessageRole::System, {text("A"), text(""), text("B")})
        .add(MessageRole::User, {image()})
        .add(MessageRole::Assistant, {ThinkingBlock{"t"}})
        .add(MessageRole::Assistant,
             {text("x"), call("", "read", R"({"p":1})"), call("", "ls", "")})
        .add(MessageRole::ToolResult, {result("", R"({"ok":true})")})
        .add(MessageRole::ToolResult, {result("", "[1,2]")})
        .add(MessageRole::ToolResult, {result("zz", " {no")})
        .add(MessageRole::ToolResult, {result("zz", "{broken")})
        .add(MessageRole::ToolResult, {});
    std::string body;
    // collectToolCallNames maps call ids to names. Results, which hold only an id, can then be
    // sent under a function name.
    buildGoogleGenerativeBody(body, c.messages, kTools, true, ThinkingLevel::Low, 0,
                              collectToolCallNames(c.messages));
    EXPECT_TRUE(validJson(body)) << body;
    // Traced: another model's reasoning-only answer is dropped, and the first call gets the
    // placeholder signature. Results that parse as JSON go as values, and others such as " {no" go
    // as strings. The two empty-id results answer read and then ls, in turn. The unknown id zz is
    // used as the name. The empty result adds nothing. Low gives includeThoughts with no budget,
    // and maxOutputTokens 0 is written.
    EXPECT_EQ(
        body,
        R"({"systemInstruction":{"parts":[{"text":"A"},{"text":"B"}]},"contents":[)"
        R"({"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"AAAA"}}]},)"
        R"({"role":"model","parts":[{"text":"x"},{"functionCall":{"name":"read","args":{"p":1}},"thoughtSignature":"skip_thought_signature_validator"},{"functionCall":{"name":"ls","args":{}}}]},)"
        R"({"role":"user","parts":[{"functionResponse":{"name":"read","response":{"result":{"ok":true}}}},)"
        R"({"functionResponse":{"name":"ls","response":{"result":[1,2]}}},)"
        R"({"functionResponse":{"name":"zz","response":{"result":" {no"}}},)"
        R"({"functionResponse":{"name":"zz","response":{"result":"{broken"}}}]}],)"
        R"("tools":[{"functionDeclarations":[{"name":"ls","description":"List","parameters":{"type":"object","properties":{}}}]}],)"
        R"("generationConfig":{"maxOutputTokens":0,"thinkingConfig":{"includeThoughts":true}}})");
}

TEST(GoogleGenerativeBody, ResultNamedByIdAndNoSystem) {
    Conversation c;
    // The empty user message is dropped. Result b is named ls, and the quoted q parses as the JSON
    // string q. An unusable tool text gives an empty declaration list, and thinking off adds no
    // thinkingConfig.
    c.add(MessageRole::User, {})
        .add(MessageRole::Assistant, {call("a", "read", "{}"), call("b", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("b", "\"q\"")});
    std::string body;
    buildGoogleGenerativeBody(body, c.messages, "not json", true, ThinkingLevel::Off, 77,
                              collectToolCallNames(c.messages));
    EXPECT_EQ(
        body,
        R"({"contents":[)"
        R"({"role":"model","parts":[{"functionCall":{"name":"read","args":{}},"thoughtSignature":"skip_thought_signature_validator"},{"functionCall":{"name":"ls","args":{}}}]},)"
        R"({"role":"user","parts":[{"functionResponse":{"name":"ls","response":{"result":"q"}}}]}],)"
        R"("tools":[{"functionDeclarations":[]}],"generationConfig":{"maxOutputTokens":77}})");
}

// The results that answer one model turn go in one content, one response per call in call order,
// whatever order they were recorded in and whichever model made the calls; results of calls
// recorded without an id answer those calls in turn. A message without a result adds nothing.
TEST(GoogleGenerativeBody, AnswersOfOneTurnGoTogetherInCallOrder) {
    Conversation c;
    // Results recorded as B, then empty, then A go out as read A and then ls B. The three empty-id
    // results answer read, ls and find, in that order.
    c.add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant, {call("toolu_a", "read", "{}"), call("toolu_b", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("toolu_b", "B")})
        .add(MessageRole::ToolResult, {})
        .add(MessageRole::ToolResult, {result("toolu_a", "A")})
        .add(MessageRole::Assistant,
             {call("", "read", "{}"), call("", "ls", "{}"), call("", "find", "{}")})
        .add(MessageRole::ToolResult, {result("", "1")})
        .add(MessageRole::ToolResult, {result("", "2")})
        .add(MessageRole::ToolResult, {result("", "3")})
        .add(MessageRole::User, {text("next")});
    std::string body;
    buildGoogleGenerativeBody(body, c.messages, "", true, ThinkingLevel::Off, 1,
                              collectToolCallNames(c.messages));
    // Builds the exact text of one function response whose result is sent as a string.
    auto response = [](const char* name, const char* result) {
        return std::string(R"({"functionResponse":{"name":")") + name +
               R"(","response":{"result":")" + result + R"("}}})";
    };
    EXPECT_NE(body.find(R"({"role":"user","parts":[)" + response("read", "A") + "," +
                        response("ls", "B") + R"(]},{"role":"model")"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"({"role":"user","parts":[)" + response("read", "1") + "," +
                        response("ls", "2") + "," + response("find", "3") +
                        R"(]},{"role":"user","parts":[{"text":"next"}]}])"),
              std::string::npos)
        << body;
}

// An answer of this model goes back part by part with the signatures it came with, whatever the
// thinking level; none is invented for a part that had none. Within the current turn the first
// call of an answer that cannot give its own signature (another model's, or one recorded before
// signatures were kept) carries the placeholder the service documents; earlier turns are sent as
// they are.
TEST(GoogleGenerativeBody, ThoughtSignaturesGoBackWithTheirParts) {
    // This model's answer: a signed thinking block, an unsigned thinking block, a signed text, and
    // one signed and one unsigned call.
    const std::vector<ContentBlock> ownSigned{
        ThinkingBlock{"musing", "th-sig"}, ThinkingBlock{"unsigned musing"}, text("x", "tx-sig"),
        call("", "read", "{}", "c1-sig"), call("", "ls", "{}")};
    Conversation c;
    // The call in the first turn gets no placeholder, since it comes before the last prompt "now".
    // The own answer keeps its signatures, and its unsigned thinking is left out. Another model's
    // a,b answer gets the placeholder on a only. The own unsigned call gets none.
    c.add(MessageRole::User, {text("first")})
        .add(MessageRole::Assistant, {call("", "old", "{}")})
        .add(MessageRole::ToolResult, {result("", "r")})
        .add(MessageRole::User, {text("now")})
        .add(MessageRole::Assistant, ownSigned, true)
        .add(MessageRole::ToolResult, {result("", "r")})
        .add(MessageRole::Assistant, {text("", "end-sig")}, true)
        .add(MessageRole::Assistant, {call("", "a", "{}"), call("", "b", "{}")})
        .add(MessageRole::Assistant, {call("", "unsigned", "{}")}, true);
    std::string body;
    buildGoogleGenerativeBody(body, c.messages, "", true, ThinkingLevel::Off, 1,
                              collectToolCallNames(c.messages));
    EXPECT_TRUE(validJson(body)) << body;
    EXPECT_NE(
        body.find(
            R"({"role":"user","parts":[{"text":"first"}]},{"role":"model","parts":[{"functionCall":{"name":"old","args":{}}}]},)"),
        std::string::npos)
        << body;
    EXPECT_NE(
        body.find(
            R"({"role":"model","parts":[{"text":"musing","thought":true,"thoughtSignature":"th-sig"},)"
            R"({"text":"x","thoughtSignature":"tx-sig"},)"
            R"({"functionCall":{"name":"read","args":{}},"thoughtSignature":"c1-sig"},)"
            R"({"functionCall":{"name":"ls","args":{}}}]},)"),
        std::string::npos)
        << body;
    // An empty text part is never sent, whatever signature it carries.
    EXPECT_EQ(body.find("end-sig"), std::string::npos) << body;
    EXPECT_NE(
        body.find(
            R"({"role":"model","parts":[{"functionCall":{"name":"a","args":{}},"thoughtSignature":"skip_thought_signature_validator"},{"functionCall":{"name":"b","args":{}}}]},)"),
        std::string::npos);
    EXPECT_NE(
        body.find(R"({"role":"model","parts":[{"functionCall":{"name":"unsigned","args":{}}}]}])"),
        std::string::npos);
}

// The four dialects, each with the request target the fake provider reads it by.
struct AnyDialect {
    const char* name;
    std::string_view target;
    std::string_view callMember; // what a tool call is written as
    // Builds a body from the conversation with pictures on or off. The dialect's other settings
    // are fixed.
    std::string (*build)(const Conversation&, bool images);
};
// Fixed settings: chat and responses use thinking off and a 4096 cap, messages uses High with
// 16384, and generative uses off with 4096. All four are given kTools.
const AnyDialect kAnyDialects[] = {
    {"chat", "/v1/chat/completions", R"("tool_calls":)",
     [](const Conversation& c, bool images) {
         return chat(c, "https://api.example.com/v1", ThinkingLevel::Off, {}, 4096, images, kTools);
     }},
    {"messages", "/v1/messages", R"("type":"tool_use")",
     [](const Conversation& c, bool images) {
         std::string body;
         buildAnthropicMessagesBody(body, "claude", c.messages, kTools, images,
                                    ThinkingLevel::High, 16384);
         return body;
     }},
    {"responses", "/v1/responses", R"("type":"function_call")",
     [](const Conversation& c, bool images) {
         std::string body;
         buildOpenAIResponsesBody(body, "gpt", c.messages, kTools, images, ThinkingLevel::Off,
                                  4096);
         return body;
     }},
    {"generative", "/v1beta/models/g:streamGenerateContent?alt=sse", R"("functionCall":)",
     [](const Conversation& c, bool images) {
         std::string body;
         buildGoogleGenerativeBody(body, c.messages, kTools, images, ThinkingLevel::Off, 4096,
                                   collectToolCallNames(c.messages));
         return body;
     }},
};

// Every text of the body a reader would see ("text" members, and message contents given as
// strings), with where it stands.
void collectTexts(const nlohmann::json& value, const std::string& where,
                  std::vector<std::pair<std::string, std::string>>& out) {
    // Strings under "text" are collected everywhere. A "content" string is collected only when its
    // object's role is neither tool nor system, so tool outputs and chat system text are not
    // counted.
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if ((key == "text" || (key == "content" && value.value("role", "") != "tool" &&
                                   value.value("role", "") != "system")) &&
                member.is_string())
                out.emplace_back(where + "." + key, member.get<std::string>());
            // Recurses into every member, including one just collected; a string member yields
            // nothing further.
            collectTexts(member, where + "." + key, out);
        }
    } else if (value.is_array()) {
        // Array positions are written as [i], so the path of a failing text points at its message.
        for (size_t i = 0; i < value.size(); ++i)
            collectTexts(value[i], where + "[" + std::to_string(i) + "]", out);
    }
}

// No dialect sends a text of whitespace (an empty one included) or a message left with nothing:
// an answer of reasoning only, of blank text, a blank prompt are left out, a blank text beside a
// call or a picture is left out of its message, and a blank tool result keeps its place. The
// strict fake provider takes each body.
TEST(RequestBodies, NoBlankTextAndNoMessageWithNothingToSend) {
    Conversation c;
    // The blank forms used: a space and newline, a tab, spaces, an empty text, a lone newline,
    // blank reasoning and a blank tool result. Each stands beside something that is kept, or
    // stands alone.
    c.add(MessageRole::System, {text("sys")})
        .add(MessageRole::User, {text("go")})
        .add(MessageRole::Assistant, {ThinkingBlock{"hm", "sig"}, text(" \n", "tx-sig")}, true)
        .add(MessageRole::User, {text("again"), text("\t")})
        .add(MessageRole::Assistant, {ThinkingBlock{"  "}, text("  "), call("t1", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("t1", "   ")})
        .add(MessageRole::Assistant, {text("")})
        .add(MessageRole::User, {text(" "), image()})
        .add(MessageRole::Assistant, {text("Seen.")})
        .add(MessageRole::User, {text("\n")})
        .add(MessageRole::User, {text("last")});
    for (const AnyDialect& d : kAnyDialects) {
        SCOPED_TRACE(d.name);
        const std::string body = d.build(c, true);
        const auto doc = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << body;
        // The strict fake provider must find nothing to refuse in any dialect's body.
        EXPECT_FALSE(test::checkServiceRules(d.target, body)) << body;
        std::vector<std::pair<std::string, std::string>> texts;
        collectTexts(doc, "", texts);
        std::vector<std::string> sent;
        for (const auto& [where, words] : texts) {
            // Every collected text must be reported as not blank by isBlankText.
            EXPECT_FALSE(isBlankText(words)) << where << " in " << body;
            // "sys" is left out of the comparison because the dialects place system text
            // differently, and in some forms the collector skips it.
            if (words != "sys")
                sent.push_back(words);
        }
        // Only the four nonblank prompts and answers remain, in order. The reasoning-only answer,
        // the blank answer and the lone-newline prompt are gone.
        EXPECT_EQ(sent, (std::vector<std::string>{"go", "again", "Seen.", "last"})) << body;
        // "sig" also matches every signature member and the generative placeholder, so none of
        // them may appear either.
        EXPECT_EQ(body.find("sig"), std::string::npos) << body;
        // The user's picture survives even though the text beside it is blank.
        EXPECT_NE(body.find("AAAA"), std::string::npos) << body;
        // The call survives even though the reasoning and text beside it are blank.
        EXPECT_NE(body.find(d.callMember), std::string::npos) << body;
    }
}

// A picture a tool read reaches the model that takes pictures in every dialect, after the
// answers of the calls: inside the tool result (messages), in the user content of the function
// responses (generative), in one user message after the tool outputs (chat, responses).
TEST(RequestBodies, PicturesOfToolResultsReachTheModel) {
    Conversation c;
    // c1's result carries the picture, while c2's result comes after it and has none.
    c.add(MessageRole::User, {text("what does it show?")})
        .add(MessageRole::Assistant, {call("c1", "read", R"({"path":"a.png"})"), call("c2", "ls", "{}")})
        .add(MessageRole::ToolResult, {result("c1", "Read image file [image/png]"), image("AAAA")})
        .add(MessageRole::ToolResult, {result("c2", "a.png")});
    const std::string dataUrl = "data:image/png;base64,AAAA";
    // The fragment where the picture must appear in each dialect: after the last tool answer, or
    // inside c1's tool result for messages.
    const std::map<std::string_view, std::string> expected{
        {"chat",
         R"({"role":"tool","tool_call_id":"c2","content":"a.png"},{"role":"user","content":[{"type":"text","text":"Attached image(s) from tool result:"},{"type":"image_url","image_url":{"url":")" +
             dataUrl + R"("}}]}])"},
        {"messages",
         R"({"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"Read image file [image/png]"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]})"},
        {"responses",
         R"({"type":"function_call_output","call_id":"c2","output":"a.png"},{"type":"message","role":"user","content":[{"type":"input_text","text":"Attached image(s) from tool result:"},{"type":"input_image","image_url":")" +
             dataUrl + R"("}]}])"},
        {"generative",
         R"({"functionResponse":{"name":"ls","response":{"result":"a.png"}}},{"inlineData":{"mimeType":"image/png","data":"AAAA"}}]}])"},
    };
    for (const AnyDialect& d : kAnyDialects) {
        SCOPED_TRACE(d.name);
        const std::string body = d.build(c, true);
        EXPECT_NE(body.find(expected.at(d.name)), std::string::npos) << body;
        EXPECT_FALSE(test::checkServiceRules(d.target, body)) << body;
        // A model that takes no pictures is sent none.
        const std::string textOnly = d.build(c, false);
        // With pictures off there is no AAAA anywhere, and the body must still pass the rules.
        EXPECT_EQ(textOnly.find("AAAA"), std::string::npos) << textOnly;
        EXPECT_FALSE(test::checkServiceRules(d.target, textOnly)) << textOnly;
    }
}

} // namespace
} // namespace vesk
