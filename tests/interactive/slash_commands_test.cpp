// The "/" commands: dispatch order, every note's exact text, and the model and thinking-level
// selectors driven by their keys.
#include "interactive/commands/slash_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent/model_stream.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "models/provider.h"
#include "platform/files.h"
#include "session/session_context.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "session/session_store.h"
#include "support/temp_dir.h"
#include "terminal/clipboard.h"
#include "views/screen.h"

namespace vesk {
namespace {

// The note every session command gives when the program runs without a session, shown in grey.
const std::string kNoSession = "\x1b[90m(no session active \xe2\x80\x94 started with --no-session)\x1b[0m";

// Holds the loop-thread role for its whole lifetime. store stays null until openSession is called.
struct SCOPED_CAPABILITY SlashFixture : test::InteractiveFixture {
    SlashFixture() ACQUIRE(ia.app.loopThread) {}
    ~SlashFixture() RELEASE() {}
    test::TempDir dir;
    std::unique_ptr<SessionStore> store;

    // Creates a session in the temp directory and points both the interactive record and the
    // agent's log at it, so notes and level changes get recorded there. An ASSERT here returns
    // only from this helper.
    void openSession() {
        auto created = createSession(io, dir.path(), "/w");
        ASSERT_TRUE(created.has_value());
        store = std::move(*created);
        ia.session = store.get();
        agent.conversationLog = store.get();
    }
    // The last note added.
    std::string run(std::string_view line) REQUIRES(ia.app.loopThread) {
        EXPECT_FALSE(runSlashCommand(ia, line)) << line;
        serveRun();
        const auto notes = transcript();
        return notes.empty() ? std::string() : notes.back();
    }
    std::string branchText() {
        std::string all;
        // Joins the raw lines of the current branch so tests can search them for JSON fragments.
        for (const auto* entry : store->collectBranch())
            all.append(entry->line).append("\n");
        return all;
    }
    // A line that went to the model shows up as two notes: the prompt text, then the no-model
    // message the fixture's agent always gives.
    bool ranAsPrompt(std::string_view text) REQUIRES(ia.app.loopThread) {
        // The fixture's agent has no model: a prompt run ends in the fixed no-model message.
        serveRun();
        const auto notes = transcript();
        return notes.size() >= 2 && notes.back().starts_with("No model selected.") &&
               notes[notes.size() - 2].find(text) != std::string::npos;
    }
};

TEST(SlashDispatch, ExitAndQuitQuitWhateverFollowsAndOtherCasesGoToTheModel) {
    SlashFixture t;
    // Quitting ignores any trailing words, leading spaces and a final line feed, and adds no note.
    for (std::string_view line : {"/exit", "/quit", "  /exit now ", "/quit\n"})
        EXPECT_TRUE(runSlashCommand(t.ia, line)) << line;
    EXPECT_TRUE(t.transcript().empty());

    // Matching is case-sensitive, and unknown or partial words are not commands. Each of these
    // runs as a prompt.
    const std::pair<std::string_view, std::string_view> prompts[] = {
        {"/Exit", "/Exit"},       {"/", "/"},         {"/foo bar", "/foo bar"},
        {"/thinkin", "/thinkin"}, {"/model\tgpt", "gpt"}, {"/skillname", "/skillname"}};
    for (const auto& [line, shown] : prompts) {
        // A fresh fixture per line keeps one prompt's notes out of the next one's check.
        SlashFixture u;
        EXPECT_FALSE(runSlashCommand(u.ia, line));
        EXPECT_TRUE(u.ranAsPrompt(shown)) << line;
    }
}

TEST(SlashDispatch, HelpIsTheFixedEighteenLines) {
    SlashFixture t;
    // The whole help note is compared byte for byte.
    const std::string help = t.run("/help");
    EXPECT_EQ(help,
              "Commands:\n"
              "  /exit          quit\n"
              "  /help          show this help\n"
              "  /clear         clear conversation\n"
              "  /model [name]  switch model (interactive selector)\n"
              "  /think [level] show or set thinking level (off|low|medium|high|xhigh|max)\n"
              "  /session       show current session info\n"
              "  /name <name>   name this session\n"
              "  /new           start a new session\n"
              "  /tree          show session entry tree\n"
              "  /fork          fork current session into a new one\n"
              "  /resume <id>   resume a session by (partial) id\n"
              "  /export [path] export session to HTML (default: alongside)\n"
              "  /mcp           list MCP servers and their state\n"
              "  /themes        choose a theme (builtin dark/light + custom)\n"
              "  /compact [f]   compact the context now (optionally focused)\n"
              "  /copy          copy last assistant message to clipboard\n"
              "  /think [level] show or set thinking level (off|low|medium|high|xhigh|max)");
}

TEST(SlashDispatch, NotesOfTheCommandsWithoutASession) {
    struct Case {
        std::string_view line;
        std::string note;
    };
    // Each line runs in its own fixture and must give exactly one note. Level words are
    // case-sensitive, "/thinking" works like "/think", and the /bug text keeps its inner spaces.
    const Case cases[] = {
        {"/share", "\x1b[90mshare is not available yet (needs a dovra/gist backend \xe2\x80\x94 "
                   "planned)\x1b[0m"},
        {"/think HIGH", "Unknown level: HIGH (off|low|medium|high|xhigh|max)"},
        {"/thinking high", "Thinking level set to high"},
        {"/think   max  ", "Thinking level set to max"},
        {"/bug", "bug report: please include vesk v" VESK_VERSION
                 " (linux), the command you ran, and this description:\n  (no description)"},
        {"/bug  lost  my prompt ",
         "bug report: please include vesk v" VESK_VERSION
         " (linux), the command you ran, and this description:\n  lost  my prompt"},
        {"/changelog", "vesk v" VESK_VERSION
                       "\nchangelog: none published; the source tree's git log lists every change"},
        {"/session", kNoSession},
        {"/tree", kNoSession},
        {"/name x", kNoSession},
        {"/export", kNoSession},
        {"/compact", kNoSession},
        {"/copy", "\x1b[90m(no assistant message to copy)\x1b[0m"},
        {"/new", "\x1b[90m/new is not available yet\x1b[0m"},
        {"/settings", "no config loaded"},
        {"/mcp", "No MCP servers configured.\nAdd entries to mcp.json under your agent dir or in "
                 ".mivo/mcp.json."},
    };
    for (const Case& c : cases) {
        SlashFixture t;
        EXPECT_EQ(t.run(c.line), c.note) << c.line;
        EXPECT_EQ(t.transcript().size(), 1u) << c.line;
    }
}

TEST(SlashDispatch, ThinkSetsTheLevelAndRecordsItInTheSession) {
    SlashFixture t;
    // Without a session the level still changes; there is just nothing to record.
    t.run("/think max"); // no session: nothing to record, the level still changes
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::Max);
    t.openSession();
    EXPECT_EQ(t.run("/think low"), "Thinking level set to low");
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::Low);
    // With a session, the change is also written to the branch as a thinkingLevel entry.
    EXPECT_NE(t.branchText().find("\"thinkingLevel\":\"low\""), std::string::npos);
    // An unknown level leaves the previous one in place.
    t.run("/think nope");
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::Low);
}

TEST(SlashDispatch, NameTakesTheTrimmedArgumentAndNeedsOne) {
    SlashFixture t;
    t.openSession();
    // A name made only of spaces counts as missing.
    EXPECT_EQ(t.run("/name   "), "usage: /name <name>");
    // The ends are trimmed but inner spaces are kept. The name reaches the store and the status
    // line.
    EXPECT_EQ(t.run("/name  my  project "), " \x1b[90msession named: my  project\x1b[0m ");
    EXPECT_EQ(t.store->name(), "my  project");
    EXPECT_EQ(t.ia.app.status.sessionName, "my  project");
    // A name longer than the width is wrapped, not cut, and no control byte of it reaches the
    // terminal.
    const std::string longName = std::string(60, 'n') + " \x1b[2J" + std::string(40, 'm');
    const std::string note = t.run("/name " + longName);
    EXPECT_EQ(test::unwrappedNote(note, 80),
              "session named: " + std::string(60, 'n') + " " + std::string(40, 'm'))
        << note;
    EXPECT_EQ(note.find("\x1b[2J"), std::string::npos) << note;
    // /session shows the id of the open store.
    EXPECT_TRUE(t.run("/session").find(t.store->id()) != std::string::npos);
}

TEST(SlashDispatch, ATemplateWinsOverABuiltInButNeverOverExit) {
    SlashFixture t;
    t.ia.agentDir = t.dir.path();
    ASSERT_TRUE(makePath(t.dir.path() + "/prompts"));
    // The prompt template replaces $1 with the first argument, "me". It takes over /help, but
    // exit.md never takes over /exit.
    ASSERT_TRUE(writeFileAtomic(t.dir.path() + "/prompts/help.md", "custom help for $1"));
    ASSERT_TRUE(writeFileAtomic(t.dir.path() + "/prompts/exit.md", "never"));
    EXPECT_FALSE(runSlashCommand(t.ia, "/help me"));
    EXPECT_TRUE(t.ranAsPrompt("custom help for me"));
    EXPECT_TRUE(runSlashCommand(t.ia, "/exit"));
}

TEST(SlashDispatch, SkillRunsItsBlockWithTheArgumentsOrIsUnknown) {
    SlashFixture t;
    t.ia.agentDir = t.dir.path();
    const std::string folder = t.dir.path() + "/skills/lint";
    ASSERT_TRUE(makePath(folder));
    ASSERT_TRUE(writeFileAtomic(folder + "/SKILL.md",
                                "---\nname: lint\ndescription: Lints things\n---\nRun the linter.\n"));
    Model model;
    model.provider = "p";
    model.id = "m";
    // A model and provider must be set, or the prompt stops at the no-model message and never
    // reaches the streamer.
    setAgentModel(t.agent, &model, std::make_shared<Provider>());
    t.agent.echoSuppressed = true;
    std::string sent;
    // Captures the text of the last request message, then fails so that nothing goes over the
    // network.
    t.agent.services.streamer = [&sent](Provider*, const ModelRequest& request,
                                        StreamListener&) -> DetailedResult<> {
        const auto& last = request.messages.back();
        sent = std::get<TextBlock>(last.content.front()).text;
        return failWith(Error::HttpError, "offline");
    };
    EXPECT_FALSE(runSlashCommand(t.ia, "/skill:lint  src/a.c "));
    t.serveRun();
    // The skill block names its file and folder, and the trimmed arguments follow after a blank
    // line.
    EXPECT_EQ(sent, "<skill name=\"lint\" location=\"" + folder + "/SKILL.md\">\n"
                    "References are relative to " + folder + ".\n\nRun the linter.\n\n</skill>"
                    "\n\nsrc/a.c");

    for (std::string_view line : {"/skill:", "/skill:nope x"}) {
        SlashFixture u;
        u.ia.agentDir = t.dir.path();
        const std::string word(splitCommandWord(line).first);
        // substr(7) drops "/skill:", giving "" and "nope" as the unknown names.
        EXPECT_EQ(u.run(line), "Unknown skill: " + word.substr(7)) << line;
        EXPECT_EQ(u.transcript().size(), 1u);
    }
}

TEST(SlashDispatch, ClearEmptiesTheConversationAndTheTranscript) {
    SlashFixture t;
    ThreadRoleScope tAgentOwner(t.agent.owner);
    t.agent.messages.push_back(makeUserTextMessage("hello"));
    addNote(t.ia, "something shown");
    // /clear empties both the messages and the transcript, and adds no note of its own.
    EXPECT_EQ(t.run("/clear"), "");
    EXPECT_TRUE(t.agent.messages.empty());
    EXPECT_TRUE(t.transcript().empty());
}

// The session records the clear, so that resuming it gives the model nothing said before.
TEST(SlashDispatch, ClearIsRecordedInTheSession) {
    SlashFixture t;
    t.openSession();
    ThreadRoleScope tAgentOwner(t.agent.owner);
    Message said = makeUserTextMessage("my password is hunter2");
    ASSERT_TRUE(appendSessionMessageEntry(t.agent, said));
    t.run("/clear");
    EXPECT_TRUE(t.agent.messages.empty());
    // The branch holds the message entry followed by the clear entry. Rebuilding from the store
    // gives the model nothing said before the clear.
    ASSERT_EQ(t.store->collectBranch().size(), 2u);
    EXPECT_TRUE(isClearEntry(*t.store->collectBranch().back()));
    ASSERT_TRUE(rebuildAgentMessages(t.agent, t.store.get()));
    EXPECT_TRUE(t.agent.messages.empty());
}

TEST(SlashDispatch, NewStartsAnEmptySessionInPlaceOfTheOldOne) {
    SlashFixture t;
    // /new fills this owner pointer, so afterwards t.store holds the new session.
    t.ia.sessionOwner = &t.store; // none yet: started without a session
    t.ia.sessionsRoot = t.dir.path();
    ThreadRoleScope tAgentOwner(t.agent.owner);
    t.agent.messages.push_back(makeUserTextMessage("old conversation"));
    addNote(t.ia, "old transcript");
    t.run("/new");
    ASSERT_TRUE(t.store);
    EXPECT_EQ(t.ia.session, t.store.get());
    // The old transcript is gone: the new one holds the start-up header and the note.
    const auto shown = t.transcript();
    // The last note names the new session's id.
    EXPECT_EQ(shown.back(), "\x1b[90mnew session " + t.store->id() + "\x1b[0m");
    for (const std::string& text : shown)
        EXPECT_EQ(text.find("old transcript"), std::string::npos);
    EXPECT_TRUE(t.agent.messages.empty());

    const std::string first = t.store->id();
    t.run("/new");
    // A second /new makes yet another session and moves the status path to it.
    EXPECT_NE(t.store->id(), first);
    EXPECT_EQ(t.ia.app.status.currentSessionPath, t.store->path());
}

TEST(SlashCopy, CopiesTheLastTextOfTheNewestAnswerThatHasOne) {
    SlashFixture t;
    Message older;
    older.role = MessageRole::Assistant;
    // The newest assistant message with text is `older`. The tools-only answer and the user
    // message are skipped, and its last text block, six bytes long, is copied, so the count is 6.
    older.content = {TextBlock{"first"}, TextBlock{"\xc3\xa9\xc3\xa9\xc3\xa9"}};
    Message toolsOnly;
    toolsOnly.role = MessageRole::Assistant;
    toolsOnly.content = {ToolCall{}};
    ThreadRoleScope tAgentOwner(t.agent.owner);
    t.agent.messages = {older, makeUserTextMessage("later question"), toolsOnly};
    EXPECT_EQ(t.run("/copy"), "\x1b[90mcopied 6 chars to clipboard\x1b[0m");
    // The clipboard sequence is written to the terminal only when the pass ends, so the test
    // flushes before searching.
    flushTerminal(t.ia.app); // as the pass ends
    EXPECT_NE(t.written.find(osc52Sequence("\xc3\xa9\xc3\xa9\xc3\xa9")), std::string::npos);
}

TEST(SlashExport, CopiesTheSessionFileOrReportsTheFailure) {
    SlashFixture t;
    t.openSession();
    // Nothing written yet: the store has no file to copy.
    EXPECT_EQ(t.run("/export " + t.dir.path() + "/copy.jsonl"),
              "\x1b[91m[export failed: cannot read session file]\x1b[0m");
    EXPECT_EQ(t.run("/export " + t.dir.path() + "/no/such/folder/page.html"),
              "\x1b[91m[export failed]\x1b[0m");

    // Both forms hold the conversation: private to the user, as the session file is.
    t.store->recordMessage(makeUserTextMessage("question"));
    Message answer;
    answer.role = MessageRole::Assistant;
    answer.content = {TextBlock{"answer"}};
    t.store->recordMessage(answer);
    // The session file must exist on disk before exporting it as a copy and as a page.
    ASSERT_TRUE(t.store->persisted());
    // The path is named whole, however long: wrapped to the width, never cut.
    const std::string deep = t.dir.path() + "/" + std::string(90, 'd');
    ASSERT_TRUE(makePath(deep));
    for (const std::string& path : {t.dir.path() + "/copy.jsonl", deep + "/page.html"}) {
        const std::string note = t.run("/export " + path);
        EXPECT_TRUE(note.starts_with(" \x1b[90mexported \xe2\x86\x92 ")) << note;
        EXPECT_EQ(test::unwrappedNote(note, 80), "exported \xe2\x86\x92 " + path) << note;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // Both exported files are readable and writable by the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

TEST(SlashDebug, WritesTheReportAndSaysWhere) {
    SlashFixture t;
    addNote(t.ia, "hi");
    t.run("/debug");
    const auto notes = t.transcript();
    // The notes are "hi", where the report is being written, and the completion note.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_TRUE(notes[1].starts_with("debug: writing ")) << notes[1];
    EXPECT_EQ(notes[2], "debug log written");
    // 4 is the length of " to ". The path is the rest of the note.
    const std::string path = notes[1].substr(notes[1].find(" to ") + 4);
    auto report = readFile(path);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->starts_with("Debug output\nTerminal: 80x24\nTotal rows: 1\n"));
    (void)removeFile(path);
}

// ---- The selectors ------------------------------------------------------------------------------

struct SCOPED_CAPABILITY SelectorFixture : SlashFixture {
    std::vector<Model> models;
    std::optional<std::vector<std::string>> enabled;
    std::optional<std::string> defaultProvider;
    std::optional<std::string> defaultModel;
    std::optional<ThinkingLevel> savedLevel;
    // saveFails makes both save hooks fail. saves counts calls to the settings save.
    bool saveFails = false;
    int saves = 0;

    SelectorFixture() ACQUIRE(ia.app.loopThread) {
        Model plain;
        plain.provider = "p";
        plain.id = "plain";
        plain.name = "Plain";
        plain.baseUrl = "http://127.0.0.1:9";
        Model deep = plain;
        deep.id = "deep";
        deep.name = "Deep";
        deep.reasoning = true;
        deep.thinkingLevel = ThinkingLevel::High;
        // Only XHigh is mapped to a word for this model, so its levels stop at XHigh and leave out
        // Max.
        deep.thinkingLevelMap[static_cast<size_t>(ThinkingLevel::XHigh)] = "xhigh";
        Model other = plain;
        other.provider = "q";
        other.id = "other";
        other.name = "Other";
        models = {plain, deep, other};
        ViewSettings view;
        view.models = models;
        ia.app.view.settings = view;
        ia.settings.models.emplace(
            ModelConfiguration{models, enabled, defaultProvider, defaultModel});
        // Fails with AccessDenied while saveFails is set, and counts every call either way.
        ia.settings.save = [this]() -> Result<void> {
            ++saves;
            if (saveFails)
                return fail(Error::AccessDenied);
            return {};
        };
        // Records the level only when the save succeeds. It returns false otherwise.
        ia.settings.saveDefaultThinkingLevel = [this](ThinkingLevel level) {
            if (saveFails)
                return false;
            savedLevel = level;
            return true;
        };
    }
    void press(KeyEvent key) REQUIRES(ia.app.loopThread) {
        LoopEvent event{key, {}};
        EXPECT_TRUE(dispatchEvent(ia, event));
    }
    void type(std::string_view text) REQUIRES(ia.app.loopThread) {
        for (char c : text)
            press(KeyEvent::key(c));
    }
    std::vector<std::string> modelRowIds() REQUIRES(ia.app.loopThread) {
        std::vector<std::string> ids;
        // modelRows holds indices into `models`, turned back into ids here.
        for (uint64_t i : ia.app.overlay.modelSelector.modelRows)
            ids.push_back(models[i].id);
        return ids;
    }
    // The composed frame's rows, joined; the frame is exactly the terminal's height.
    std::string frame() REQUIRES(ia.app.loopThread) {
        const ComposedFrame composed = composeScreen(ia.app);
        // The frame must fill the 24-row terminal exactly.
        EXPECT_EQ(composed.rows.size(), 24u);
        std::string all;
        for (const std::string& row : composed.rows)
            all.append(row).append("\n");
        return all;
    }
    ~SelectorFixture() RELEASE() {}
};

TEST(ModelSelectorKeys, FilterNavigateAndSwitch) {
    SelectorFixture t;
    t.run("/model");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Models);
    EXPECT_EQ(t.modelRowIds(), (std::vector<std::string>{"plain", "deep", "other"}));
    EXPECT_NE(t.frame().find("deep"), std::string::npos);

    // "e" matches "deep" and "other" but not "plain".
    t.type("e");
    EXPECT_EQ(t.modelRowIds(), (std::vector<std::string>{"deep", "other"}));
    t.press(KeyEvent::of(KeyCode::Down));
    // The second Down has no row below it, so "other" stays selected.
    t.press(KeyEvent::of(KeyCode::Down)); // clamps at the last row
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.editorText(), "");
    EXPECT_EQ(t.transcript().back(), "\x1b[90mSwitched to Other\x1b[0m");
    EXPECT_EQ(agentSelection(t.agent).model->name, t.ia.app.view.settings->models[2].name);

    // An argument filters from the start; Escape closes without switching.
    t.run("/model deep");
    EXPECT_EQ(t.editorText(), "deep");
    EXPECT_EQ(t.modelRowIds(), (std::vector<std::string>{"deep"}));
    t.press(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(agentSelection(t.agent).model->name, t.ia.app.view.settings->models[2].name);
}

TEST(ModelSelectorKeys, ScopedListFromEnabledModelsAndTab) {
    SelectorFixture t;
    // The patterns select p/deep and every q model. The scoped list follows the model order, and
    // Tab switches to all three.
    t.enabled = std::vector<std::string>{"q/*", "p/deep"};
    t.run("/model");
    EXPECT_EQ(t.ia.app.overlay.modelSelector.scopedModels,
              (std::vector<std::string>{"p/deep", "q/other"}));
    EXPECT_EQ(t.modelRowIds(), (std::vector<std::string>{"deep", "other"}));
    t.press(KeyEvent::of(KeyCode::Tab));
    EXPECT_EQ(t.modelRowIds().size(), 3u);
}

TEST(ModelSelectorKeys, DefaultIsAnnouncedOnlyWhenSaved) {
    SelectorFixture t;
    t.saveFails = true;
    t.run("/model other");
    // The first save attempt fails and shows the error's name. The second succeeds and names
    // provider/id. Both attempts call save, and the selector stays open.
    t.press(KeyEvent::key('s', true));
    EXPECT_EQ(t.transcript().back(), "settings save failed: AccessDenied");
    t.saveFails = false;
    t.press(KeyEvent::key('s', true));
    EXPECT_EQ(t.transcript().back(), "\x1b[90mSet as default model: q/other\x1b[0m");
    EXPECT_EQ(t.defaultModel, "other");
    EXPECT_EQ(t.saves, 2);
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Models);
}

TEST(ThinkingSelectorKeys, LevelsOfTheModelSelectionAndConfirmation) {
    SelectorFixture t;
    t.openSession();
    // The plain model does not reason, so Off is its only level.
    ASSERT_TRUE(switchModelByIndex(t.ia, 0));
    t.run("/think");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::ThinkingLevel);
    EXPECT_EQ(t.ia.app.overlay.selectors.thinking.rows,
              (std::vector<ThinkingLevel>{ThinkingLevel::Off}));
    t.press(KeyEvent::of(KeyCode::Escape));

    ASSERT_TRUE(switchModelByIndex(t.ia, 1)); // reasoning, with a word for xhigh only
    t.run("/thinking");
    EXPECT_EQ(
        t.ia.app.overlay.selectors.thinking.rows,
        (std::vector<ThinkingLevel>{ThinkingLevel::Off, ThinkingLevel::Low, ThinkingLevel::Medium,
                                    ThinkingLevel::High, ThinkingLevel::XHigh}));
    // Index 3 is High, the deep model's own level. Down then moves to XHigh.
    EXPECT_EQ(t.ia.app.overlay.selectors.thinking.selected, 3u); // the model's level, high
    EXPECT_NE(t.frame().find("Thinking Level"), std::string::npos);
    t.press(KeyEvent::of(KeyCode::Down));
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::XHigh);
    EXPECT_EQ(t.transcript().back(), "\x1b[90mThinking level set to xhigh\x1b[0m");
    // The chosen level is recorded in the session as well.
    EXPECT_NE(t.branchText().find("\"thinkingLevel\":\"xhigh\""), std::string::npos);
}

TEST(ThinkingSelectorKeys, DefaultIsAnnouncedOnlyWhenSaved) {
    SelectorFixture t;
    ASSERT_TRUE(switchModelByIndex(t.ia, 1));
    t.run("/think");
    // "me" leaves only medium.
    t.type("me"); // filters to medium
    EXPECT_EQ(t.ia.app.overlay.selectors.thinking.rows,
              (std::vector<ThinkingLevel>{ThinkingLevel::Medium}));
    t.saveFails = true;
    t.press(KeyEvent::key('s', true));
    // A failed save leaves no saved level. A successful one also becomes the settings' default
    // thinking level.
    EXPECT_EQ(t.transcript().back(), "settings save failed: WriteFailed");
    EXPECT_FALSE(t.savedLevel);
    t.saveFails = false;
    t.press(KeyEvent::key('s', true));
    EXPECT_EQ(t.transcript().back(), "\x1b[90mDefault thinking level: medium\x1b[0m");
    EXPECT_EQ(t.savedLevel, ThinkingLevel::Medium);
    EXPECT_EQ(t.ia.settings.defaultThinkingLevel, ThinkingLevel::Medium);
}

} // namespace
} // namespace vesk
