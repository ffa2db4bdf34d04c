// The keyboard during a run and the interactive loop at idle read the same terminal bytes with
// the same reader and one dispatcher: at idle the loop's events are applied here to an editor of
// their own the way the loop applies them; during a run they go through the dispatcher under the
// run's rules, fed the pieces the terminal's reads bring. Fed the same bytes, cut into the same
// pieces (the first byte chooses their size), they must type the same text, paste the same text
// and submit the same messages in the same order: the run queues as steering what Enter submits
// until a "!" command comes, which it keeps for after the run with everything typed after it
// ("!" alone runs nothing).
//
// Inputs the two handle differently by design are only run, not compared: keys a run takes for
// itself (Escape, Ctrl+C, scrolling, the mouse, Alt+Enter, Alt+Up, Ctrl+V), texts with "/" or
// "@", which open completion lists, and a paste without its end marker.
#include "../tests/interactive/interactive_fixture.h"
#include "../tests/interactive/run_keys_driver.h"
#include "agent/agent.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_role.h"
#include "input_script.h"
#include "interactive/commands/shell_command.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/key_dispatch.h"
#include "platform/io.h"
#include "terminal/console.h"
#include "terminal/console_device.h"
#include "terminal/key_decoder.h"
#include "widgets/editor/editor_keys.h"
#include "widgets/editor/prompt_editor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "run input fault: %s\n", what);
    __builtin_trap();
}

// What a reader left: the messages and "!" commands Enter submitted, in the order typed, and the
// editor's text.
struct Typed {
    std::vector<std::string> submitted;
    std::string editor;
    bool operator==(const Typed&) const = default;
};

// The loop's reader; none when an event is one a run handles its own way.
std::optional<Typed> typedByLoop(const std::deque<std::string_view>& reads, InteractiveApp& ia)
    REQUIRES(ia.app.loopThread) {
    InputState state;
    fuzz::ScriptedReads script{reads};
    Typed typed;
    PromptEditor& editor = ia.app.editor;
    for (int i = 0; i < 20'000; ++i) {
        LoopEvent e = script.next(state);
        if (e.key.code == KeyCode::Paste) {
            (void)editorPasteText(editor, e.paste);
        } else if (e.key.code == KeyCode::Enter) {
            std::string text = editorGetText(editor);
            if (!text.empty()) {
                editorClear(editor);
                const std::optional<BangPrompt> bang = parseBangPrompt(text);
                if (!bang || !bang->command.empty())
                    typed.submitted.push_back(std::move(text));
            }
        } else if (!e.idle()) {
            if (!isEditorKeyDuringRun(e.key))
                return std::nullopt;
            editorHandleKey(editor, e.key);
        }
        if (e.idle() && script.reads.empty() && state.length == 0 && !state.pasteActive) {
            typed.editor = editorGetText(editor);
            return typed;
        }
    }
    fault("the loop's reader does not come to an end");
}

Typed typedDuringRun(const std::deque<std::string_view>& reads, test::InteractiveFixture& run) {
    test::RunKeyDriver driver(run.ia, run.io);
    // The driver names the app it drives; this thread plays the loop's role for it.
    ThreadRoleScope loop(driver.ia.app.loopThread);
    driver.feedReads(reads);
    driver.quiet();
    Typed typed;
    {
        MutexLock lock(run.agent.queueMutex);
        typed.submitted.assign(run.agent.steeringQueue.begin(), run.agent.steeringQueue.end());
    }
    // What the run holds for its end was typed after the steering.
    for (const HeldEntry& held : driver.ia.app.heldForRunEnd)
        typed.submitted.push_back(held.text);
    typed.editor = editorGetText(driver.ia.app.editor);
    return typed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    const size_t piece = data[0] % 16 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::deque<std::string_view> reads = fuzz::cutIntoReads(bytes, piece);

    test::InteractiveFixture loop;
    const std::optional<Typed> byLoop = typedByLoop(reads, loop.ia);

    test::InteractiveFixture run;
    const Typed duringRun = typedDuringRun(reads, run);

    // A paste whose end marker never came ends after a pause that each reader times on its own
    // clock; the readers are compared on pastes that end.
    const size_t lastPaste = bytes.rfind("\x1b[200~");
    const bool unfinishedPaste = lastPaste != std::string_view::npos &&
                                 bytes.find("\x1b[201~", lastPaste) == std::string_view::npos;
    const bool comparable =
        byLoop && !unfinishedPaste && bytes.find_first_of("/@") == std::string_view::npos;
    if (comparable && *byLoop != duringRun) {
        std::fprintf(stderr, "loop typed %zu messages and \"%s\"; the run %zu and \"%s\"\n",
                     byLoop->submitted.size(), byLoop->editor.c_str(), duringRun.submitted.size(),
                     duringRun.editor.c_str());
        fault("the run's rules and the loop's reader typed different texts");
    }
    return 0;
}
