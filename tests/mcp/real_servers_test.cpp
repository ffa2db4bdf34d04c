// The client against the real MCP servers from npm: server-everything over stdio and over
// streamable HTTP, server-filesystem over stdio. Each is started once per test program, but for
// the servers the restart cases kill.
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_startup.h"
#include "mcp/mcp_tool_call.h"
#include "mcp/resource_tools.h"
#include "mcp_fixture.h"
#include "platform/files.h"
#include "support/mcp_servers.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::connectedManager;
using test::stdioConfig;

// Shared fixture for the RealMcpServers tests. It makes a scratch folder, starts an HTTP server
// and connects one manager to three servers: everything over stdio, fs over stdio with the folder
// as its root, and web over HTTP. It then fills one registry with each server's tools and the
// resource tools, and run() looks tools up in that registry.
struct RealServers {
    // The process id in the name keeps two test programs running at once from sharing, or
    // removing, each other's folder.
    std::string folder =
        std::string(VESK_TEST_TMP) + "/mcp-real-servers-" + std::to_string(::getpid());
    // Declared before manager, so it is constructed first and its url() can be used in the
    // constructor body; members are destroyed in reverse order, so the registry and manager
    // pointer go before the HTTP server.
    test::EverythingHttpServer http;
    std::shared_ptr<McpManager> manager;
    ToolRegistry registry;

    RealServers() {
        // The folder and its sub directory must exist before the fs server starts with the folder
        // as its root, because the listing test expects both "[FILE] notes.txt" and "[DIR] sub".
        std::filesystem::create_directories(folder + "/sub");
        (void)writeFileAtomic(folder + "/notes.txt", "first line\nsecond line\n");
        auto everything = stdioConfig("everything", test::everythingStdioCommand());
        // Only everything is made "direct"; fs keeps the default from stdioConfig, which
        // ConnectOverBothTransports expects to come out inactive with exposure "codemode".
        everything.exposure = "direct";
        auto fs = stdioConfig("fs", test::filesystemStdioCommand(folder));
        auto web = test::httpConfig("web", http.url());
        manager = connectedManager({everything, fs, web});
        // Each server's tools go into the registry under names of the form mcp__<server>__<tool>,
        // for example mcp__web__get_sum.
        for (const auto& server : manager->servers())
            registerServerTools(manager, *server, registry);
        // Resource tool definitions are moved into the same registry, so run() finds them by name
        // just like the per-server tools.
        for (auto& def : mcpResourceToolDefinitions(manager))
            registry.tools.push_back(std::move(def));
    }
    // Runs when the function-local static is destroyed at program exit, so the folder lasts for
    // every test.
    ~RealServers() { std::filesystem::remove_all(folder); }

    // Runs a tool the way the model would. A missing tool comes back as an error result naming the
    // tool, not as a null dereference, so the failing expectation prints which tool was absent.
    ToolResult run(std::string_view tool, std::string_view arguments) {
        const ToolDefinition* def = registry.find(tool);
        if (!def)
            return ToolResult{"<no tool " + std::string(tool) + ">", 0, {}, {}, true};
        ToolResult out;
        // execute fills the result in place; a default ToolContext is enough for these calls.
        def->execute(out, *def, arguments, ToolContext{});
        return out;
    }
};

// Built on first use by whichever test runs first, then shared, so each server starts once per
// program. The restart tests build their own managers and servers so that killing a server cannot
// break this one.
RealServers& servers() {
    static RealServers instance;
    return instance;
}

TEST(RealMcpServers, ConnectOverBothTransports) {
    auto& s = servers();
    for (const char* name : {"everything", "fs", "web"}) {
        // The status text is printed on failure, so a server that did not connect shows why.
        auto status = s.manager->findServer(name)->status();
        EXPECT_TRUE(status.connected) << name << ": " << status.statusText;
        EXPECT_FALSE(status.tools.empty()) << name;
    }
    const ToolDefinition* echo = s.registry.find("mcp__everything__echo");
    ASSERT_TRUE(echo);
    EXPECT_TRUE(echo->active);
    EXPECT_EQ(echo->exposure, "direct");
    // server-everything lists it once initialised; it runs only as a task, which this client
    // never starts.
    EXPECT_FALSE(s.registry.find("mcp__everything__simulate_research_query"));
    EXPECT_TRUE(s.registry.find("mcp__everything__trigger_long_running_operation"));
    // fs tools are registered even though they are not active; exposure decides how they are
    // offered, not whether they exist.
    const ToolDefinition* read = s.registry.find("mcp__fs__read_text_file");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->active);
    EXPECT_EQ(read->exposure, "codemode");
}

TEST(RealMcpServers, CallTools) {
    auto& s = servers();
    struct Case {
        const char* tool;
        const char* arguments;
        const char* text;
    } cases[] = {
        {"mcp__everything__echo", R"({"message":"hello \"you\""})", "Echo: hello \"you\""},
        {"mcp__everything__get_sum", R"({"a":2,"b":40})", "The sum of 2 and 40 is 42."},
        // The session id the HTTP server sent (in lower case) rides on every later request;
        // without it the server refuses them.
        {"mcp__web__echo", R"({"message":"over http"})", "Echo: over http"},
        {"mcp__web__get_sum", R"({"a":1,"b":1})", "The sum of 1 and 1 is 2."},
    };
    // Each case goes through the registry and the manager; the text must match exactly and the
    // result must not be flagged as an error.
    for (const auto& c : cases) {
        auto r = s.run(c.tool, c.arguments);
        EXPECT_EQ(r.text, c.text) << c.tool;
        EXPECT_FALSE(r.isError) << c.tool;
    }
    // A string where a number is required makes the server answer with an error result, which must
    // reach the caller as isError rather than as text.
    auto bad = s.run("mcp__everything__get_sum", R"({"a":"x"})");
    EXPECT_TRUE(bad.isError) << bad.text;
}

// What server-everything returns besides text reaches the model: the image attached, embedded
// resources and links as lines.
TEST(RealMcpServers, ToolResultsKeepImagesAndResources) {
    auto& s = servers();
    // The image itself is attached separately; the text keeps a placeholder line where it stood,
    // between the tool's two text items.
    auto image = s.run("mcp__everything__get_tiny_image", "{}");
    EXPECT_EQ(image.text, "Here's the image you requested:\n[image: image/png]\n"
                          "The image above is the MCP logo.");
    EXPECT_EQ(image.imageMimeType, "image/png");
    EXPECT_TRUE(image.imageData && !image.imageData->empty());

    auto text = s.run("mcp__everything__get_resource_reference",
                      R"({"resourceType":"Text","resourceId":2})");
    // A text resource is inlined on its own line after the tool's text, so only its known start is
    // searched for; the rest carries a creation time.
    EXPECT_NE(text.text.find("\nResource 2: This is a plaintext resource created at "),
              std::string::npos)
        << text.text;
    auto blob = s.run("mcp__everything__get_resource_reference",
                      R"({"resourceType":"Blob","resourceId":3})");
    // A blob resource is not inlined; it becomes one line naming its URI and MIME type.
    EXPECT_NE(blob.text.find("\n[binary resource: demo://resource/dynamic/blob/3 (text/plain)]\n"),
              std::string::npos)
        << blob.text;
    auto links = s.run("mcp__everything__get_resource_links", R"({"count":2})");
    EXPECT_EQ(links.text,
              "Here are 2 resource links to resources available in this server:\n"
              "[resource link: Blob Resource 1, demo://resource/dynamic/blob/1 (text/plain)]\n"
              "[resource link: Text Resource 2, demo://resource/dynamic/text/2 (text/plain)]");
    // A gzip file embedded whole, and the same as a link.
    struct {
        const char* output;
        const char* line;
    } gzips[] = {
        {"resource", "[binary resource: demo://resource/session/a.gz (application/gzip)]"},
        {"resourceLink", "[resource link: a.gz, demo://resource/session/a.gz (application/gzip)]"},
    };
    for (const auto& g : gzips) {
        // outputType is spliced into the JSON arguments; "resource" must yield the binary-resource
        // line and "resourceLink" the link line, each as the whole text.
        auto gzip = s.run("mcp__everything__gzip_file_as_resource",
                          R"({"name":"a.gz","data":"data:text/plain,hello","outputType":")" +
                              std::string(g.output) + R"("})");
        EXPECT_EQ(gzip.text, g.line);
        EXPECT_FALSE(gzip.isError);
    }
}

TEST(RealMcpServers, FilesystemToolsWorkOnTheFolder) {
    auto& s = servers();
    auto read = s.run("mcp__fs__read_text_file", R"({"path":")" + s.folder + R"(/notes.txt"})");
    EXPECT_EQ(read.text, "first line\nsecond line\n");
    auto list = s.run("mcp__fs__list_directory", R"({"path":")" + s.folder + R"("})");
    EXPECT_NE(list.text.find("[FILE] notes.txt"), std::string::npos) << list.text;
    EXPECT_NE(list.text.find("[DIR] sub"), std::string::npos) << list.text;
    // A path outside the folder the fs server was given is refused, and that refusal must arrive
    // as an error result.
    auto outside = s.run("mcp__fs__read_text_file", R"({"path":"/etc/hostname"})");
    EXPECT_TRUE(outside.isError) << outside.text;
}

TEST(RealMcpServers, ResourceToolsListAndRead) {
    auto& s = servers();
    // Parsing with no callback and exceptions off turns bad output into a discarded value that
    // fails the is_object check instead of throwing; ordered_json keeps member order so the
    // first-key check below means something.
    auto listing = nlohmann::ordered_json::parse(
        s.run("list_mcp_resources", R"({"server":"everything"})").text, nullptr, false);
    ASSERT_TRUE(listing.is_object());
    ASSERT_TRUE(listing["resources"].is_array());
    ASSERT_FALSE(listing["resources"].empty());
    const auto& first = listing["resources"][0];
    EXPECT_EQ(first.begin().key(), "server");
    EXPECT_EQ(first["server"], "everything");
    EXPECT_TRUE(first["uri"].is_string());
    EXPECT_FALSE(listing.contains("errors"));

    // With no server named, templates from every connected server are merged; the expected set
    // shows that fs contributes none.
    auto templates = nlohmann::ordered_json::parse(s.run("list_mcp_resource_templates", "{}").text,
                                                   nullptr, false);
    ASSERT_TRUE(templates.is_object());
    std::set<std::string> serversWithTemplates;
    for (const auto& t : templates["resourceTemplates"])
        serversWithTemplates.insert(t["server"].get<std::string>());
    EXPECT_EQ(serversWithTemplates, (std::set<std::string>{"everything", "web"}));

    auto text = s.run("read_mcp_resource",
                      R"({"server":"everything","uri":"demo://resource/dynamic/text/1"})");
    EXPECT_TRUE(text.text.starts_with("Resource 1: This is a plaintext resource")) << text.text;
    auto blob =
        s.run("read_mcp_resource", R"({"server":"web","uri":"demo://resource/dynamic/blob/2"})");
    // A blob read over HTTP yields only a placeholder with its MIME type, never the bytes.
    EXPECT_EQ(blob.text, "[binary resource: text/plain]");
    // An unknown URI must produce both the "error: " prefixed text and the error flag.
    auto unknown = s.run("read_mcp_resource", R"({"server":"everything","uri":"demo://nothing"})");
    EXPECT_TRUE(unknown.text.starts_with("error: MCP resource read failed: ")) << unknown.text;
    EXPECT_TRUE(unknown.isError);
}

// Calls callMcpTool directly with a bare definition, skipping any registry, so the restart tests
// need only a manager; the name must still follow mcp__<server>__echo.
std::string echo(McpManager& manager, const std::string& server) {
    ToolDefinition def;
    def.name = "mcp__" + server + "__echo";
    return callMcpTool(&manager, server, def, R"({"message":"hi"})", ToolContext{}).text;
}

// Whether the child has ended, waiting for it without reaping it (its owner does).
bool waitEnded(int pid) {
    for (int i = 0; i < 1000; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        ::usleep(10'000);
    }
    return false;
}

TEST(RealMcpServerRestarts, AKilledStdioServerIsStartedAgainByTheNextCall) {
    test::TempDir dir;
    const std::string pidFile = dir / "pid";
    // The shell writes its own pid to the file passed as $0, then exec replaces itself with the
    // server named by the remaining words ("$@"). The pid in the file is therefore the server's
    // own pid.
    std::vector<std::string> argv = {"sh", "-c", R"(echo $$ >"$0"; exec "$@")", pidFile};
    for (auto& word : test::everythingStdioCommand())
        argv.push_back(word);
    auto manager = connectedManager({stdioConfig("everything", argv)});
    ASSERT_EQ(echo(*manager, "everything"), "Echo: hi");
    const std::string pid = readFile(pidFile).value_or("0");
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    // Waiting until the process has really ended means the next call meets a dead server, not one
    // still shutting down.
    ASSERT_TRUE(waitEnded(std::stoi(pid)));
    EXPECT_EQ(echo(*manager, "everything"), "Echo: hi");
    // A new wrapper rewrote the pid file, so a different pid proves the call started a new process
    // rather than reusing the old one.
    EXPECT_NE(readFile(pidFile).value_or("0"), pid);
}

// server-everything refuses the session id of the server it was before its restart (400, "No
// valid session ID provided"); the client starts a new session and repeats the call.
TEST(RealMcpServerRestarts, ALostHttpSessionIsStartedAgain) {
    // A separate HTTP server, so restarting it cannot disturb the shared one the other tests use.
    test::EverythingHttpServer http;
    auto manager = connectedManager({test::httpConfig("web", http.url())});
    ASSERT_EQ(echo(*manager, "web"), "Echo: hi");
    http.restart();
    EXPECT_EQ(echo(*manager, "web"), "Echo: hi");
    // A second call after the recovery checks that calls keep succeeding on the new session, not
    // just the one call that recovered it.
    EXPECT_EQ(echo(*manager, "web"), "Echo: hi");
}

} // namespace
} // namespace vesk
