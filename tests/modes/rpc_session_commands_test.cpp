// The session commands: replacing the agent's session and reading what it holds.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/message_json.h"
#include "platform/files.h"
#include "rpc_fixture.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "support/temp_dir.h"

namespace vesk::testing {
namespace {

// Tests the session commands of the RPC mode by sending command lines through the harness and
// comparing the reply lines byte for byte against text built by small helpers. Each test gets a
// temporary directory as its sessions root, with session services installed on the agent before
// any run. startConversation saves a session holding one scripted prompt and its answer, so later
// runs start from two messages. When a session is active the first line of every run is its
// header, which is why replies are read from index 1. Agent messages are only read inside a
// ThreadRoleScope on the agent's owner.
std::string line(std::string_view json) {
    return std::string(json) + "\n";
}

// The reply a command without "id" gets when it succeeds with no data.
std::string ok(std::string_view command) {
    return R"({"type":"response","command":")" + std::string(command) + R"(","success":true})";
}

// The json text is inserted as is, so the caller must pass exactly the bytes the mode serializes.
std::string data(std::string_view command, std::string_view json) {
    return R"({"type":"response","command":")" + std::string(command) +
           R"(","success":true,"data":)" + std::string(json) + "}";
}

// The message goes through nlohmann's dump, so the quotes in a text like missing "name" come out
// as \" just as in the mode's reply.
std::string error(std::string_view command, std::string_view message) {
    return R"({"type":"response","command":")" + std::string(command) +
           R"(","success":false,"error":)" + nlohmann::json(message).dump() + "}";
}

// dir is declared before h, so the harness and its session store are destroyed before the
// temporary directory object.
class RpcSessionCommands : public ::testing::Test {
protected:
    test::TempDir dir;
    RpcHarness h;

    void SetUp() override {
        installSessionServices(h.agent);
        // Sessions created by the tests, and the clone below, land under this root.
        h.state.sessionsRoot = dir / "sessions";
        h.state.cwd = "/project";
    }

    // A session with one prompt and its answer, saved to disk.
    void startConversation() {
        auto created = createSession(h.io, h.state.sessionsRoot, "/project");
        ASSERT_TRUE(created);
        h.session = std::move(*created);
        // Pointing the agent's log at the store makes the prompt below append its user and
        // assistant messages to the file.
        h.agent.conversationLog = h.session.get();
        // Consumed by the one prompt, which yields the second of the two messages checked below.
        h.script.push_back({{text("first answer")}});
        h.run(line(R"({"type":"prompt","message":"first question"})"));
        ThreadRoleScope hAgentOwner(h.agent.owner);
        ASSERT_EQ(h.agent.messages.size(), 2u);
    }

    // cwd is inserted without escaping, which matches the reply only because "/project" holds
    // nothing to escape.
    std::string header() const {
        return R"({"type":"session","id":")" + h.session->id() + R"(","cwd":")" +
               h.session->cwd() + "\"}";
    }
};

TEST_F(RpcSessionCommands, WithoutASessionReadsAreEmptyAndChangesRefused) {
    // The name check comes before the session check: with a name set_session_name is refused for
    // lack of a session, without one for the missing name. A modelId does not stand in for the
    // path switch_session needs.
    auto out = h.run(line(R"({"type":"get_entries"})") + line(R"({"type":"get_tree"})") +
                     line(R"({"type":"get_session_stats"})") + line(R"({"type":"clone"})") +
                     line(R"({"type":"export_html"})") +
                     line(R"({"type":"set_session_name","name":"n"})") +
                     line(R"({"type":"set_session_name"})") +
                     line(R"({"type":"switch_session","modelId":"m"})") +
                     line(R"({"type":"switch_session","name":"/no/such/file.jsonl"})") +
                     line(R"({"type":"get_last_assistant_text"})") +
                     line(R"({"type":"get_messages"})"));
    // No header line leads here because no session exists.
    EXPECT_EQ(out, (std::vector<std::string>{
                       data("get_entries", R"({"entries":[],"leafId":null})"),
                       data("get_tree", R"({"tree":"","leafId":null})"),
                       data("get_session_stats", "{}"),
                       error("clone", "no session active"),
                       error("export_html", "no session active"),
                       error("set_session_name", "no session active"),
                       error("set_session_name", "missing \"name\""),
                       error("switch_session", "missing \"name\" (session path)"),
                       error("switch_session", "cannot open session"),
                       data("get_last_assistant_text", R"({"text":null})"),
                       data("get_messages", R"({"messages":[]})"),
                   }));
}

TEST_F(RpcSessionCommands, NewSessionWritesItsHeaderBeforeTheResponse) {
    startConversation();
    SessionStore* before = h.session.get();
    auto out = h.run(line(R"({"type":"new_session"})") + line(R"({"type":"get_entries"})"));
    // A new store object is created and the agent's log follows it, so the earlier conversation is
    // left in its own file.
    ASSERT_NE(h.session.get(), before);
    EXPECT_EQ(h.agent.conversationLog, h.session.get());
    ThreadRoleScope hAgentOwner(h.agent.owner);
    EXPECT_TRUE(h.agent.messages.empty());
    ASSERT_EQ(out.size(), 4u); // the old header at the start, the new one, two responses
    // The new header is written before new_session's reply, and get_entries then sees the empty
    // new session.
    EXPECT_EQ(out[1], header());
    EXPECT_EQ(out[2], ok("new_session"));
    EXPECT_EQ(out[3], data("get_entries", R"({"entries":[],"leafId":null})"));
}

TEST_F(RpcSessionCommands, SwitchAndCloneAdoptTheOtherConversation) {
    startConversation();
    const std::string firstPath = h.session->path();
    h.run(line(R"({"type":"new_session"})"));
    ThreadRoleScope hAgentOwner(h.agent.owner);
    ASSERT_TRUE(h.agent.messages.empty());

    // switch_session reads the messages back from the file, so the agent again holds the two
    // messages of the first conversation.
    auto out = h.run(line(R"({"type":"switch_session","name":")" + firstPath + "\"}"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(h.session->path(), firstPath);
    EXPECT_EQ(out[1], header());
    EXPECT_EQ(out[2], ok("switch_session"));
    ASSERT_EQ(h.agent.messages.size(), 2u);

    out = h.run(line(R"({"type":"clone"})"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(h.session->path(), firstPath);
    // A clone gets a file of its own and records the file it was cloned from as its parent,
    // keeping the messages.
    EXPECT_EQ(h.session->parentSession(), firstPath);
    EXPECT_EQ(out[1], header());
    EXPECT_EQ(out[2], ok("clone"));
    EXPECT_EQ(h.agent.messages.size(), 2u);
}

TEST_F(RpcSessionCommands, AFileThatIsNoSessionIsNotAdoptedNorTouched) {
    startConversation();
    SessionStore* before = h.session.get();
    // Not a session at all: refused before it could be appended to.
    ASSERT_TRUE(writeFileAtomic(dir / "notes.txt", "just text\n"));
    auto out = h.run(line(R"({"type":"switch_session","name":")" + (dir / "notes.txt") + "\"}"));
    // The file is refused on reading, so the current session, its log and its two messages stay as
    // they were.
    EXPECT_EQ(out, (std::vector<std::string>{header(), error("switch_session", "cannot open session")}));
    EXPECT_EQ(h.session.get(), before);
    EXPECT_EQ(h.agent.conversationLog, before);
    ThreadRoleScope hAgentOwner(h.agent.owner);
    EXPECT_EQ(h.agent.messages.size(), 2u);
    auto notes = readFile(dir / "notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_EQ(*notes, "just text\n");
}

TEST_F(RpcSessionCommands, ReadsOfAConversation) {
    startConversation();
    // A tool call with JSON arguments spread over lines, one whose arguments are not JSON, and an
    // assistant message holding only a tool call after the text answer.
    Message call;
    call.role = MessageRole::Assistant;
    // The first call's arguments are JSON spread over lines, the second's are not JSON.
    call.content = {ToolCall{"c1", "read", "{\n  \"path\": \"a\"\n}"}, ToolCall{"c2", "ls", "not json"}};
    ThreadRoleScope hAgentOwner(h.agent.owner);
    ASSERT_TRUE(appendMessageEntry(h.agent, call));
    Message result;
    result.role = MessageRole::ToolResult;
    result.content = {ToolResultBlock{"c1", "contents\n", std::nullopt, std::nullopt, true}};
    ASSERT_TRUE(appendMessageEntry(h.agent, result));

    auto out = h.run(line(R"({"type":"get_last_assistant_text"})") +
                     line(R"({"type":"get_messages"})") + line(R"({"type":"get_entries"})") +
                     line(R"({"type":"get_tree"})") + line(R"({"type":"get_commands"})"));
    // Six lines: the header and one reply for each of the five commands.
    ASSERT_EQ(out.size(), 6u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[1], data("get_last_assistant_text", R"({"text":"first answer"})"));
    EXPECT_EQ(out[2],
              data("get_messages",
                   R"({"messages":[{"role":"user","blocks":[{"type":"text","text":"first question"}]},)"
                   R"({"role":"assistant","blocks":[{"type":"text","text":"first answer"}]},)"
                   R"({"role":"assistant","blocks":[{"type":"toolCall","id":"c1","name":"read","arguments":{"path":"a"}},)"
                   R"({"type":"toolCall","id":"c2","name":"ls","arguments":"not json"}]},)"
                   R"({"role":"tool","blocks":[{"type":"toolResult","toolCallId":"c1","content":"contents\u000A","isError":true}]}]})"));

    // Expected entries are the stored lines themselves, each without its trailing line feed and
    // joined by commas, so get_entries must pass them on unchanged.
    auto entries = h.session->entrySnapshot();
    std::string expected = R"({"entries":[)";
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string_view entry = entries[i]->line;
        if (entry.ends_with('\n'))
            entry.remove_suffix(1);
        expected += (i ? "," : "") + std::string(entry);
    }
    expected += R"(],"leafId":")" + *h.session->leafId() + "\"}";
    EXPECT_EQ(out[3], data("get_entries", expected));
    auto parsedEntries = nlohmann::json::parse(out[3], nullptr, false);
    ASSERT_FALSE(parsedEntries.is_discarded());
    // Four entries: the prompt, the answer, and the two messages appended above.
    EXPECT_EQ(parsedEntries["data"]["entries"].size(), 4u);

    // Parsing undoes the escapes: each entry is indented two spaces per parent step, the assistant
    // entry holding only tool calls is labelled "assistant " with nothing after, and the result's
    // label keeps its line feed inside the colour codes.
    auto tree = nlohmann::json::parse(out[4], nullptr, false);
    ASSERT_FALSE(tree.is_discarded());
    EXPECT_EQ(tree["data"]["tree"],
              "\x1b[96muser first question\x1b[0m\n"
              "  \x1b[96massistant first answer\x1b[0m\n"
              "    \x1b[96massistant \x1b[0m\n"
              "      \x1b[96mtoolResult contents\n\x1b[0m\n");
    EXPECT_NE(out[4].find(R"(\u001B[96muser first question\u001B[0m\u000A)"), std::string::npos);

    auto commands = nlohmann::json::parse(out[5], nullptr, false);
    // The list has 24 entries, from /model first to /changelog last.
    ASSERT_EQ(commands["data"]["commands"].size(), 24u);
    EXPECT_EQ(commands["data"]["commands"].front(), nlohmann::json::parse(R"({"name":"/model"})"));
    EXPECT_EQ(commands["data"]["commands"].back(), nlohmann::json::parse(R"({"name":"/changelog"})"));
}

TEST_F(RpcSessionCommands, StatisticsExportAndName) {
    startConversation();
    Message priced;
    priced.role = MessageRole::Assistant;
    priced.content = {TextBlock{"x"}};
    Usage usage;
    usage.input = 10;
    usage.cacheRead = 4;
    usage.output = 5;
    usage.totalTokens = 19;
    usage.cost.total = 0.0123;
    priced.usage = usage;
    ThreadRoleScope hAgentOwner(h.agent.owner);
    ASSERT_TRUE(appendMessageEntry(h.agent, priced));

    const std::string page = dir / "page.html";
    auto out = h.run(line(R"({"type":"get_session_stats"})") + line(R"({"type":"export_html"})") +
                     line(R"({"type":"export_html","outputPath":")" + page + "\"}") +
                     line(R"({"type":"export_html","outputPath":")" + (dir / "no/such/dir/p.html") + "\"}") +
                     line(R"({"type":"set_session_name","name":"release work"})") +
                     line(R"({"type":"get_state"})"));
    ASSERT_EQ(out.size(), 7u);
    // Three messages: the question, the first answer and the priced one; the cost 0.0123 appears
    // as 0.012.
    EXPECT_EQ(out[1], data("get_session_stats",
                           R"({"messages":{"total":3,"user":1,"assistant":2,"toolCalls":0,"toolResults":0},"tokens":{"input":10,"cached":4,"output":5,"total":19},"cost":0.012})"));
    // Without outputPath the page is written beside the session file, its path with ".html"
    // appended.
    const std::string beside = h.session->path() + ".html";
    EXPECT_EQ(out[2], data("export_html", R"({"path":")" + beside + "\"}"));
    EXPECT_TRUE(std::filesystem::exists(beside));
    EXPECT_EQ(out[3], data("export_html", R"({"path":")" + page + "\"}"));
    EXPECT_TRUE(std::filesystem::exists(page));
    // A directory that does not exist is not created: the export fails instead.
    EXPECT_EQ(out[4], error("export_html", "export failed"));
    EXPECT_EQ(out[5], ok("set_session_name"));
    // get_state reports the name just set, and the store holds it too.
    EXPECT_NE(out[6].find(R"("sessionName":"release work")"), std::string::npos);
    EXPECT_EQ(h.session->name(), "release work");
}

} // namespace
} // namespace vesk::testing
