// Slash commands end to end in tmux against the fake provider: the "/se" completion lists its rows
// in the order of their scores, /export writes the same page the exporter makes of the session
// file, and /debug writes a private report whose head names the terminal.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/interactive_run.h"
#include "platform/files.h"
#include "platform/io.h"
#include "session/html_export.h"
#include "session/session_store.h"

namespace vesk {
namespace {

void typeCommand(InteractiveRun& run, const std::string& line) {
    run.terminal().typeLine(line);
}

// Walks home/agent/sessions recursively and returns the last .jsonl path it meets, or an empty
// string if there is none or the folder is missing; the error_code overload makes a missing folder
// end the loop instead of throwing.
std::string onlySessionFile(const std::string& home) {
    std::string found;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(home + "/agent/sessions", ec))
        if (e.path().extension() == ".jsonl")
            found = e.path().string();
    return found;
}

TEST(CommandsE2E, CompletionOrderExportAndDebugReport) {
    test::FakeProvider server;
    // The single scripted answer holds <, > and &, so the exported page can later be checked for
    // HTML escaping.
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"Hello <there> & all"}))});
    const std::string home = test::freshTestHome("e2e-commands");
    // TMPDIR points inside the test home, so the /debug report lands where the search below looks
    // for it.
    std::filesystem::create_directories(home + "/tmp");
    // The 100 by 40 size here is what the debug report's head must name later.
    InteractiveRun run(server, "openai-completions", {100, 40, false}, {},
                       {"TMPDIR=" + home + "/tmp"}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();

    // "/se": the two prefix matches in table order, then the two weaker ones, then /resume.
    run.terminal().sendKeys({"/se"}, true);
    // The resume row is expected last, so waiting for it means the whole list is drawn before the
    // screen is read.
    ASSERT_TRUE(run.terminal().waitForScreen("resume         Resume")) << run.terminal().screen();
    const std::string list = run.terminal().screen();
    // Only settings is sought with the selection prefix, since the first row is the one selected;
    // the others are sought with their two-space indent.
    const size_t settings = list.find("\xe2\x86\x92 settings"), session = list.find("  session "),
                 scoped = list.find("  scoped-models "), share = list.find("  share "),
                 resume = list.find("  resume ");
    // A missing row gives npos, the largest size_t, which fails the ordering checks below; resume
    // is asserted first because it sits at the end of each chain.
    ASSERT_NE(resume, std::string::npos) << list;
    EXPECT_LT(settings, session) << list;
    EXPECT_LT(session, scoped) << list;
    EXPECT_LT(scoped, share) << list;
    EXPECT_LT(share, resume) << list;
    // Three backspaces erase "/se", so the prompt below starts on an empty line.
    run.terminal().sendKeys({"BSpace", "BSpace", "BSpace"});

    typeCommand(run, "hi");
    ASSERT_TRUE(run.terminal().waitForScreen("Hello <there> & all")) << run.terminal().screen();
    // Waiting until the run settles lets the session file hold the whole turn before it is
    // exported and reloaded.
    ASSERT_TRUE(run.settled()) << run.terminal().screen();

    const std::string page = home + "/page.html";
    typeCommand(run, "/export " + page);
    ASSERT_TRUE(run.terminal().waitForScreen("exported")) << run.terminal().screen();
    const std::string sessionPath = onlySessionFile(home);
    ASSERT_FALSE(sessionPath.empty());
    auto store = loadSessionStore(systemIo(), sessionPath);
    ASSERT_TRUE(store);
    // The reference page comes from the exporter run on the stored session, so the byte comparison
    // proves /export writes exactly that page.
    ASSERT_TRUE(exportSessionHtml(**store, home + "/expected.html"));
    // The two fallbacks differ, so a missing page can never equal a missing reference.
    EXPECT_EQ(readFile(page).value_or("<missing>"), readFile(home + "/expected.html").value_or(""));
    EXPECT_NE(readFile(page).value_or("").find("Hello &lt;there&gt; &amp; all"), std::string::npos);

    typeCommand(run, "/debug");
    ASSERT_TRUE(run.terminal().waitForScreen("debug log written")) << run.terminal().screen();
    std::string report;
    std::error_code ec;
    // If the tmp folder holds no report, report stays empty and the prefix check below fails.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home + "/tmp", ec))
        if (e.path().filename().string().starts_with("vesk-debug-")) {
            report = readFile(e.path().string()).value_or("");
            struct stat st {};
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            // Only owner read and write may be set on the report.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    EXPECT_TRUE(report.starts_with("Debug output\nTerminal: 100x40\nTotal rows: ")) << report;
    EXPECT_NE(report.find("=== Agent messages (JSONL) ==="), std::string::npos);
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
