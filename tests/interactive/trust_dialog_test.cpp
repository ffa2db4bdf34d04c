// The project-trust dialog: the rows it opens with, what Enter and Escape decide, the notes, the
// hook and the resources built again for the new decision.
#include "interactive/commands/full_overlays.h"
#include "interactive/commands/trust_dialog.h"

#include <gtest/gtest.h>

#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// Replaces the trust services with lambdas that record what the dialog asks for. The fixture holds
// the loop thread role from construction until its destructor releases it.
struct SCOPED_CAPABILITY TrustFixture : test::InteractiveFixture {
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> chosen; // folder, action
    std::vector<bool> hookCalls;
    // Handed to every outcome choose returns; setting it makes the save count as failed.
    std::optional<Error> saveError;
    // What savedDecision reports; left empty, there is no stored decision.
    std::optional<bool> saved;

    TrustFixture() ACQUIRE(ia.app.loopThread) {
        ia.agentDir = dir.path() + "/agent";
        ia.app.project.cwd = dir.path() + "/project";
        ia.services.trust.rows = [](std::string_view folder) {
            // Five rows, in a fixed order, so selectedIndex 0 is "trust", 1 "trust_parent" and 3
            // "distrust".
            return std::vector<OverlayRow>{
                makeOverlayRow("Trust", "", "trust"),
                makeOverlayRow("Trust parent folder (" + std::string(folder) + "/..)", "",
                               "trust_parent"),
                makeOverlayRow("Trust (this session only)", "", "trust_session"),
                makeOverlayRow("Do not trust", "", "distrust"),
                makeOverlayRow("Do not trust (this session only)", "", "distrust_session")};
        };
        ia.services.trust.savedDecision = [this](std::string_view) {
            return saved;
        };
        ia.services.trust.choose = [this](std::string_view folder, std::string_view action) {
            chosen.emplace_back(folder, action);
            // Any action starting with "trust" counts as trusted, so "trust_parent" and
            // "trust_session" do too.
            const bool trusted = action.starts_with("trust");
            TrustOutcome out{trusted,
                             action == "trust"      ? "Project trusted (saved)"
                             : action == "distrust" ? "Project marked untrusted (saved)"
                                                    : "other",
                             saveError};
            return out;
        };
        // Records the flag of each decision that reaches the hook.
        ia.services.trustDecisionHook = [this](InteractiveApp&, bool trusted) {
            hookCalls.push_back(trusted);
        };
    }
    void press(KeyCode code) REQUIRES(ia.app.loopThread) {
        LoopEvent e;
        e.key = KeyEvent::of(code);
        ASSERT_TRUE(fullOverlayKeys(ia, e));
    }
    bool open() REQUIRES(ia.app.loopThread) {
        return ia.app.overlay.overlayKind == OverlayKind::ProjectTrust;
    }
    ~TrustFixture() RELEASE() {}
};

// Enter on the first row chooses "trust". The hook gets true, project resources are allowed, and
// two notes follow: the outcome's message, then the reload report.
TEST(TrustDialog, EnterCarriesOutTheChoiceThenReloadsForTheNewFlag) {
    TrustFixture t;
    openTrustDialog(t.ia, t.ia.app.project.cwd, std::nullopt, false);
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
    t.press(KeyCode::Enter);
    EXPECT_FALSE(t.open());
    EXPECT_EQ(t.chosen, (decltype(t.chosen){{t.ia.app.project.cwd, "trust"}}));
    EXPECT_EQ(t.hookCalls, std::vector<bool>{true});
    EXPECT_TRUE(t.ia.app.project.projectResourcesAllowed);
    EXPECT_FALSE(t.ia.app.overlay.trustPrompt.present);
    const auto notes = t.transcript();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "Project trusted (saved)");
    EXPECT_EQ(notes[1], "Reloaded resources: 0 skill(s) advertised in the system prompt.");
}

// Text typed into the question is a prompt typed ahead: it is kept for the editor, with the keys
// that edit it, a paste and the Enter right after it, and answers nothing; the question waits for
// a key meant for it. An Enter after that Enter answers.
TEST(TrustDialog, TextTypedIntoTheQuestionIsKeptForThePromptAndAnswersNothing) {
    // Run twice: Down then Enter should choose row 1, "trust_parent", and a plain Enter should
    // choose row 0, "trust".
    for (const bool navigate : {true, false}) {
        SCOPED_TRACE(navigate ? "Down, then Enter" : "Enter again");
        TrustFixture t;
        openTrustDialog(t.ia, t.ia.app.project.cwd, std::nullopt, false);
        const auto send = [&t](LoopEvent event) REQUIRES(t.ia.app.loopThread) {
            EXPECT_TRUE(dispatchEvent(t.ia, event));
        };
        // "fix itt" plus the Backspace below leaves "fix it" in the kept text.
        for (const char c : std::string_view("fix itt")) {
            if (c == ' ')
                send({KeyEvent::of(KeyCode::Space), {}});
            else
                send({KeyEvent::key(c), {}});
        }
        send({KeyEvent::of(KeyCode::Backspace), {}});
        send({}); // an idle tick, which an open list takes as a key
        send({KeyEvent::of(KeyCode::Enter), {}});
        send({KeyEvent::of(KeyCode::Paste), "then\nrun"});
        send({KeyEvent::of(KeyCode::Enter), {}});
        EXPECT_TRUE(t.open());
        EXPECT_TRUE(t.chosen.empty());
        EXPECT_EQ(t.ia.app.status.transientStatus.text,
                  "Kept for the prompt: answer the question first");
        if (navigate)
            send({KeyEvent::of(KeyCode::Down), {}});
        send({KeyEvent::of(KeyCode::Enter), {}});
        EXPECT_FALSE(t.open());
        EXPECT_EQ(t.chosen, (decltype(t.chosen){
                                {t.ia.app.project.cwd, navigate ? "trust_parent" : "trust"}}));
        // std::exchange moves the kept keys out and empties keptForEditor, then types them into
        // the editor so the result can be read as editor text.
        typeKeysIntoEditor(t.ia, std::exchange(t.ia.keptForEditor, {}));
        EXPECT_EQ(t.editorText(), "fix it\nthen\nrun");
    }
}

// The save fails with InvalidJson, and the stored decision says untrusted, so the dialog starts on
// row 3.
TEST(TrustDialog, AFailedSaveSaysTheDecisionHoldsForThisSessionOnly) {
    TrustFixture t;
    t.saveError = Error::InvalidJson;
    t.saved = false;
    EXPECT_FALSE(runSlashCommand(t.ia, "/trust"));
    ASSERT_TRUE(t.open());
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 3u); // trust.json says untrusted
    t.press(KeyCode::Enter);
    // The outcome carries a save error, so the note reports the decision as holding for this
    // session only and names the error.
    EXPECT_EQ(t.transcript().front(), "Project marked untrusted for this session only: saving "
                                      "to trust.json failed (InvalidJson)");
    EXPECT_FALSE(t.ia.app.project.projectResourcesAllowed);
}

// Escape from a dialog opened by /trust changes nothing and calls no hook. Escape from the
// start-up dialog counts as declining: the hook gets false, resources are disallowed, and a note
// is written.
TEST(TrustDialog, EscapeDeclinesTheStartUpDialogAndLeavesACommandsDialogUnchanged) {
    TrustFixture t;
    t.ia.app.project.projectResourcesAllowed = true;
    t.saved = true;
    runSlashCommand(t.ia, "/trust");
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
    t.press(KeyCode::Down);
    t.press(KeyCode::Escape);
    EXPECT_FALSE(t.open());
    EXPECT_TRUE(t.chosen.empty());
    EXPECT_TRUE(t.hookCalls.empty());
    EXPECT_TRUE(t.transcript().empty());
    EXPECT_TRUE(t.ia.app.project.projectResourcesAllowed);

    openTrustDialog(t.ia, t.ia.app.project.cwd, std::nullopt, false);
    t.press(KeyCode::Escape);
    EXPECT_FALSE(t.open());
    EXPECT_TRUE(t.chosen.empty());
    EXPECT_EQ(t.hookCalls, std::vector<bool>{false});
    EXPECT_FALSE(t.ia.app.project.projectResourcesAllowed);
    EXPECT_EQ(t.transcript().front(), "Project untrusted (this session only)");
}

} // namespace
} // namespace vesk
