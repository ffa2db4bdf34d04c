// A typed "/" line is sorted one way (a skill, a template, a built-in or text), and every road that
// takes one acts on that sort by its state: at rest, during a run, during a compaction.
#include <gtest/gtest.h>

#include "agent/model_stream.h"
#include "interactive/commands/compaction_commands.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/run_keys_driver.h"
#include "models/provider.h"
#include "platform/files.h"
#include "render/styled_text.h"
#include "resources/template_expansion.h"
#include "support/temp_dir.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {
namespace {

// A template of 1100 "$@": with an argument of 1000 bytes its expansion passes the limit.
std::string hugeTemplate() {
    std::string many;
    for (int i = 0; i < 1100; ++i)
        many += "$@";
    return many;
}
const std::string kHugeLine = "/huge " + std::string(1000, 'x');
const std::string kHugeNote = templateTooLargeNote("huge");

// An agent directory with prompt templates and the skill "lint", and a model whose requests are
// recorded (the last user text) and then fail.
struct SCOPED_CAPABILITY SlashLineFixture : test::InteractiveFixture {
    test::TempDir dir;
    Model model = test::testModel("m", "M");
    std::optional<std::string> sent;

    SlashLineFixture() ACQUIRE(ia.app.loopThread) {
        ia.settings.present = true;
        ia.agentDir = dir.path();
        const std::string prompts = dir.path() + "/prompts/";
        EXPECT_TRUE(makePath(prompts));
        for (const auto& [name, content] : {
                 std::pair<std::string, std::string>{"review", "Review $1"},
                 {"model", "$@"},
                 {"help", "custom help for $1"},
                 {"exit", "never"},
                 {"huge", hugeTemplate()},
             })
            EXPECT_TRUE(writeFileAtomic(prompts + name + ".md", content));
        const std::string skill = dir.path() + "/skills/lint";
        EXPECT_TRUE(makePath(skill));
        EXPECT_TRUE(writeFileAtomic(skill + "/SKILL.md",
                                    "---\nname: lint\ndescription: Lints\n---\nRun the linter."));
        setAgentModel(agent, &model, std::make_shared<Provider>());
        agent.echoSuppressed = true;
        agent.services.streamer = [this](Provider*, const ModelRequest& request,
                                         StreamListener&) -> DetailedResult<> {
            sent = std::get<TextBlock>(request.messages.back().content.front()).text;
            return failWith(Error::HttpError, "offline");
        };
    }
    ~SlashLineFixture() RELEASE() {}
};

// A skill's block shown as "[skill NAME]", then what follows it.
std::string shown(std::string_view text) {
    if (!text.starts_with("<skill name=\""))
        return std::string(text);
    const size_t nameEnd = text.find('"', 13);
    const size_t blockEnd = text.find("</skill>");
    return "[skill " + std::string(text.substr(13, nameEnd - 13)) + "]" +
           std::string(text.substr(blockEnd + 8));
}

// A note's first line without its colours.
std::string plainFirstLine(std::string_view note) {
    std::string line;
    for (size_t i = 0; i < note.size() && note[i] != '\n';)
        if (note[i] == '\x1b')
            i += styledEscapeLength(note, i);
        else
            line += note[i++];
    return line;
}

std::string describe(const SlashLine& sorted) {
    switch (sorted.kind) {
    case SlashLineKind::Skill:
        return "skill";
    case SlashLineKind::Template:
        return "template: " + sorted.text;
    case SlashLineKind::SpentTemplate:
        return "spent template: " + sorted.text;
    case SlashLineKind::Text:
        return "text";
    case SlashLineKind::BuiltIn:
        return "built-in " + std::string(sorted.command->word) +
               (sorted.argument.empty() ? "" : " (" + std::string(sorted.argument) + ")") +
               (sorted.command->runsWhile(kWhileRunning) ? ", runs during a run"
                                                         : ", waits for an idle agent");
    }
    return "?";
}

TEST(SlashSort, EachLineIsOneThing) {
    const std::pair<std::string, std::string> cases[] = {
        {"/skill:lint x", "skill"},
        {"/skill:", "skill"}, // no name: the skill command says that there is none
        {"/review a.c", "template: Review a.c"},
        {"/help me", "template: custom help for me"},     // over a built-in tested after templates
        {"/model", "built-in /model, runs during a run"}, // "$@" with nothing gives way
        {"/model gpt", "template: gpt"},
        {kHugeLine, "spent template: " + kHugeNote},
        {"/exit", "built-in /exit, runs during a run"}, // its template never runs
        {"/reload", "built-in /reload, waits for an idle agent"},
        {"/bug it broke", "built-in /bug (it broke), runs during a run"},
        {"/new", "built-in /new, waits for an idle agent"},
        {"/etc/hosts is wrong", "text"},
        {"/", "text"},
        {"//x", "text"},
        {"/Exit", "text"},
        {"/model\tgpt", "text"}, // a tab does not end the word
    };
    for (const auto& [line, what] : cases) {
        SlashLineFixture t;
        EXPECT_EQ(describe(sortSlashLine(t.ia, line)), what) << line.substr(0, 20);
    }
}

TEST(SlashSort, CommandWords) {
    EXPECT_EQ(splitCommandWord("  /model  gpt 5 \n"),
              (std::pair<std::string_view, std::string_view>{"/model", "gpt 5"}));
    EXPECT_EQ(splitCommandWord("/exit"),
              (std::pair<std::string_view, std::string_view>{"/exit", ""}));
    EXPECT_EQ(splitCommandWord(""), (std::pair<std::string_view, std::string_view>{"", ""}));
}

enum class Road : uint8_t { AtRest, DuringARun, DuringACompaction };

// The line submitted on the road (Alt+Enter during a compaction when `altEnter`), and what became
// of it: the program quits, a prompt reaches the model, a text steers the run or waits for the
// compaction, the model selector opens, notes are added (the first line of each), the line
// stays in the editor.
std::string take(Road road, std::string_view line, bool altEnter = false) {
    SlashLineFixture t;
    editorSetText(t.ia.app.editor, line);
    editorMoveCursorToEnd(t.ia.app.editor);
    bool quit = false;
    if (road == Road::DuringARun) {
        test::RunKeyDriver keys{t.ia, t.io};
        ThreadRoleScope loop(keys.ia.app.loopThread);
        keys.feed("\r");
        quit = t.ia.quitRequested;
    } else {
        t.ia.app.compactionRunning = road == Road::DuringACompaction;
        LoopEvent submit{altEnter ? KeyEvent::key('\r', false, true) : KeyEvent::of(KeyCode::Enter),
                         {}};
        quit = !dispatchEvent(t.ia, submit);
        t.serveRun();
    }
    std::vector<std::string> what;
    if (quit)
        what.push_back("quit");
    if (t.sent) {
        what.push_back("sent: " + shown(*t.sent));
    } else {
        // Notes of a prompt's run (its user item, its error) say nothing of the road.
        for (const std::string& note : t.transcript())
            what.push_back("note: " + plainFirstLine(note));
    }
    {
        MutexLock lock(t.agent.queueMutex);
        for (const std::string& text : t.agent.steeringQueue)
            what.push_back("steers: " + text);
    }
    for (const QueuedPrompt& queued : t.ia.app.afterCompactionQueue)
        what.push_back((queued.isFollowUp ? "queued follow-up: " : "queued: ") +
                       shown(queued.text));
    if (t.ia.app.overlay.overlayKind == OverlayKind::Models)
        what.push_back("the model selector");
    if (const std::string editor = t.editorText(); !editor.empty())
        what.push_back(editor == line ? "stays" : "editor: " + editor);
    std::string joined;
    for (const std::string& w : what)
        joined += (joined.empty() ? "" : "; ") + w;
    return joined;
}

const std::string kBugNote = "note: bug report: please include vesk v" VESK_VERSION
                             " (linux), the command you ran, and this description:";

// The lines of the sort, on each road. A run refuses what would start a second run or needs an
// idle agent, the line staying to be run once it is stopped; a compaction holds what would touch
// the conversation and queues every prompt, a follow-up when sent with Alt+Enter.
TEST(SlashRoads, EachRoadActsOnTheSortByItsState) {
    struct Case {
        std::string line;
        std::string atRest;
        std::string duringARun;
        std::string duringACompaction;
    };
    const Case cases[] = {
        {"/skill:lint x", "sent: [skill lint]\n\nx",
         "note: /skill:lint: press Esc to stop the current turn first; stays",
         "queued: [skill lint]\n\nx"},
        {"/skill:nope", "note: Unknown skill: nope",
         "note: /skill:nope: press Esc to stop the current turn first; stays",
         "note: Unknown skill: nope"},
        {"/review a.c", "sent: Review a.c",
         "note: /review: press Esc to stop the current turn first; stays", "queued: Review a.c"},
        {"/model", "the model selector", "the model selector",
         "note: /model: wait for the compaction to end (Esc cancels it)"},
        {"/model gpt", "sent: gpt", "note: /model: press Esc to stop the current turn first; stays",
         "queued: gpt"},
        {kHugeLine, "note: " + kHugeNote, "note: " + kHugeNote + "; stays", "note: " + kHugeNote},
        {"/exit", "quit", "quit", "quit"},
        {"/bug it broke", kBugNote, kBugNote, kBugNote},
        {"/new", "note: /new is not available yet",
         "note: /new: press Esc to stop the current turn first; stays",
         "note: /new: wait for the compaction to end (Esc cancels it)"},
        {"/etc/hosts is wrong", "sent: /etc/hosts is wrong", "steers: /etc/hosts is wrong",
         "queued: /etc/hosts is wrong"},
        {"/", "sent: /", "steers: /", "queued: /"},
        {"//x", "sent: //x", "steers: //x", "queued: //x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 20));
        EXPECT_EQ(take(Road::AtRest, c.line), c.atRest);
        EXPECT_EQ(take(Road::DuringARun, c.line), c.duringARun);
        EXPECT_EQ(take(Road::DuringACompaction, c.line), c.duringACompaction);
        // Alt+Enter during a compaction is Enter, but what waits is a follow-up.
        std::string followUp = c.duringACompaction;
        if (followUp.starts_with("queued: "))
            followUp.replace(0, 8, "queued follow-up: ");
        EXPECT_EQ(take(Road::DuringACompaction, c.line, true), followUp);
    }
}

// The run's other roads sort as Enter does: with the "model" template holding only "$@", the
// model's key and the drop-down's "/model" row open the selector, at rest and during a run.
TEST(SlashRoads, TheKeyAndTheDropDownSortAsTyped) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "during a run" : "at rest");
        SlashLineFixture t;
        test::RunKeyDriver keys{t.ia, t.io};
        ThreadRoleScope loop(keys.ia.app.loopThread);
        t.ia.run.active = running;
        keys.feed("\x0c"); // Ctrl+L
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Models);
        keys.feed("\x1b"); // closes the selector
        ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
        keys.feed("/mo");
        ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::SlashCommands);
        keys.feed("\r");
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Models);
        EXPECT_TRUE(t.transcript().empty());
        EXPECT_FALSE(t.sent);
    }
}

TEST(SlashRoads, ARunAndACompactionLetThroughExactlyTheCommandsTheTableAllows) {
    for (const CommandEntry& e : commandTable()) {
        for (std::string_view word : {e.word, e.alias}) {
            if (word.empty())
                continue;
            test::InteractiveFixture running;
            (void)runBusySlashCommand(running.ia, std::string(word) + " low");
            const std::vector<std::string> notes = running.transcript();
            const bool refused =
                !notes.empty() &&
                notes.back() == std::string(word) + ": press Esc to stop the current turn first";
            EXPECT_EQ(refused, !e.runsWhile(kWhileRunning)) << word;

            test::InteractiveFixture compacting;
            compacting.ia.app.compactionRunning = true;
            EXPECT_EQ(holdCommandDuringCompaction(compacting.ia, word),
                      !e.runsWhile(kWhileCompacting))
                << word;
        }
    }
}

} // namespace
} // namespace vesk
