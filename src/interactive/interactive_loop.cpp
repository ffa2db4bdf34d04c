#include "interactive/interactive_loop.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "agent/agent.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/compaction_commands.h"
#include "interactive/commands/key_commands.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/commands/session_list.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/git_branch.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "session/session_store.h"
#include "views/screen.h"
#include "views/transcript_items.h"
#include "views/transcript_search.h"

namespace vesk {

namespace {

constexpr size_t kReadChunk = 128;
// How often the idle loop draws a share of work that is spread over frames.
constexpr int64_t kShareFramePaceMs = 33;

// What set-up measured: the glyph widths, the size and the layout.
void adoptConsoleFacts(Console& console, TerminalFacts& terminal, PromptEditor& editor,
                       RenderCache& render) {
    terminal.widths = console.widths();
    editorSetWidths(editor, terminal.widths);
    const TerminalSize size = console.size();
    terminal.width = size.columns;
    terminal.height = size.rows;
    terminal.regularLayout = console.regularLayout();
    terminal.consoleStatus = console.status();
    render.frameWriter.state().cursorReport.repliesReadable = console.readsReplies();
}

// A cursor-position report the frame writer asked for: a terminal that put the cursor somewhere
// else than the writer believes gets a full redraw. True when it does; the caller draws it.
bool takeCursorReport(InputState& input, RenderCache& render) {
    if (!input.cursorReport)
        return false;
    const CursorReport report = *input.cursorReport;
    input.cursorReport.reset();
    return render.frameWriter.state().takeCursorReport(report.row, report.column);
}

// The terminal's next event. The decoder learns whether a cursor report is owed (one that
// arrives inside a paste is then taken out of it), and while a paste is open the frame writer
// asks for none: its reply would arrive among the pasted bytes.
LoopEvent produceTerminalEvent(InteractiveApp& ia, const PollPass& poll, int64_t dueMs,
                               const std::function<int64_t()>& clock, int64_t restWaitMs)
    REQUIRES(ia.app.loopThread) {
    CursorReportState& reports = ia.app.render.frameWriter.state().cursorReport;
    ia.input.cursorReportOwed = reports.pending;
    LoopEvent event =
        produceEvent(ia.input, poll, dueMs, ia.console.decoderSwitches(), clock, restWaitMs);
    reports.requestsHeld = ia.input.pasteActive;
    return event;
}

// The next event. At idle, first what a run held, in the order it came, then the terminal's;
// during a run the terminal's, until the terminal input ends: the loop then waits on the wake
// channel alone. The wait lasts until the housekeeping is due (the animation frames included); an
// incomplete sequence waits less for its rest during a run, where Escape interrupts.
LoopEvent nextEvent(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    if (!ia.run.active && !ia.run.held.empty()) {
        LoopEvent event = std::move(ia.run.held.front());
        ia.run.held.pop_front();
        return event;
    }
    const int64_t dueMs = housekeepingDeadline(ia);
    if (ia.run.active && !ia.run.reading) {
        (void)ia.wake.wait(waitMsUntil(dueMs, ia.app.nowMs()));
        const KeyCode code = ia.console.takeResize() ? KeyCode::Resize : KeyCode::Unknown;
        return LoopEvent{KeyEvent::of(code), {}};
    }
    const PollPass poll = [&ia](InputState& state, int timeoutMs) {
        ia.app.assertLoopThread();
        return pollConsole(ia, state, timeoutMs);
    };
    const std::function<int64_t()> clock = [&ia] {
        return ia.app.nowMs();
    };
    return produceTerminalEvent(ia, poll, dueMs, clock,
                                ia.run.active ? kRunIncompleteSequenceMs : kIncompleteSequenceMs);
}

// While the key prompt is open the editor holds a secret: neither the input log nor the editor
// log may record it. Looked at after every event, so the bytes that open the prompt are logged
// and those typed into it are not.
void followSecretInput(const OverlayState& overlay, PromptEditor& editor, Console& console) {
    const bool secret = overlay.overlayKind == OverlayKind::ApiKeyInput;
    editor.secretInput = secret;
    console.setSecretInput(secret);
}

// What was typed while the program started is in the terminal's queue when the project-trust
// question first shows: taken now, everything there without waiting for more (but for the rest
// of a sequence begun there), it is kept for the editor rather than read as answers to a
// question nobody had seen.
void holdKeysTypedBeforeQuestion(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    const PollPass poll = [&ia](InputState& state, int timeoutMs) {
        ia.app.assertLoopThread();
        return pollConsole(ia, state, timeoutMs);
    };
    const std::function<int64_t()> clock = [&ia] {
        return ia.app.nowMs();
    };
    for (;;) {
        LoopEvent event = produceTerminalEvent(ia, poll, ia.app.nowMs(), clock,
                                               kIncompleteSequenceMs);
        if (event.key.code == KeyCode::Resize) {
            ia.app.terminal.drawWholeAtNextSize = true;
            requestRender(ia.app);
        } else if (!event.idle()) {
            ia.keptForEditor.push_back(std::move(event));
        } else if (ia.input.length == 0 || ia.input.pasteActive) {
            // A terminal reply taken out gives an idle event too; the bytes behind it are read.
            // Text typed last is a prompt going on: the Enter that ends it answers nothing.
            ia.app.overlay.trustPrompt.typingAhead =
                !ia.keptForEditor.empty() && typesText(ia.keptForEditor.back());
            return;
        }
    }
}

} // namespace

PollOutcome pollConsole(InteractiveApp& ia, InputState& state, int timeoutMs) {
    Console& console = ia.console;
    if (resumeAfterStop(ia))
        return PollOutcome::Resize; // everything is drawn again
    if (console.takeResize())
        return PollOutcome::Resize;
    const InputWait wait = console.waitForInputOrWake(timeoutMs, ia.wake);
    if (console.inputClosed()) {
        ia.quitRequested = true;
        return PollOutcome::Closed;
    }
    if (wait != InputWait::Ready) {
        // The resize and continue handlers post too.
        if (resumeAfterStop(ia) || console.takeResize())
            return PollOutcome::Resize;
        return PollOutcome::Nothing;
    }
    bool readSomething = false;
    char chunk[kReadChunk];
    const char tag = ia.run.active ? 'w' : 'm'; // the input log tells a run's keys apart
    while (state.length < InputState::kCapacity) {
        // Never more than the buffer has room for: what the terminal sent stays in its queue
        // until the decoder has made room, instead of being read and thrown away.
        const size_t room = std::min(sizeof chunk, InputState::kCapacity - state.length);
        // The first read takes what the wait found; a full chunk may have more behind it, which
        // is looked for without waiting.
        const size_t n = readSomething ? console.readInput(chunk, room, 0, tag)
                                       : console.readReady(chunk, room, tag);
        if (console.inputClosed()) {
            ia.quitRequested = true;
            return PollOutcome::Closed;
        }
        if (n > 0) {
            state.append(std::string_view(chunk, n));
            readSomething = true;
        }
        if (n < room)
            break;
    }
    if (console.takeResize())
        return PollOutcome::Resize;
    return readSomething ? PollOutcome::Bytes : PollOutcome::Nothing;
}

int64_t housekeepingDeadline(InteractiveApp& ia) {
    int64_t at = kNoDeadline;
    const ScrollState& scroll = ia.app.navigation.scroll;
    if (scroll.hideDeadline.valid)
        at = std::min(at, scroll.hideDeadline.ms);
    if (!ia.app.status.transientStatus.text.empty())
        at = std::min(at, ia.app.status.transientStatus.expiryMs);
    if (shellToolRunning(ia.app.transcript))
        at = std::min(at, nextElapsedRefreshMs(ia.pace));
    // The tool blocks and the search that are done a share per frame go on at the pace of the
    // frames; a wheel or drag frame held back by the throttle is drawn as soon as no input waits.
    if (!ia.app.render.staleToolItems.empty() || transcriptSearchPending(ia.app.navigation.search))
        at = std::min(at, ia.app.nowMs() + kShareFramePaceMs);
    if (ia.app.pointer.wheelPending || ia.app.pointer.dragPending)
        at = std::min(at, ia.app.nowMs());
    return std::min(at, animationDeadline(ia.app.busy, ia.pace));
}

void idleHousekeeping(InteractiveApp& ia) {
    const int64_t now = ia.app.nowMs();
    bool render = false;
    ScrollState& scroll = ia.app.navigation.scroll;
    if (scroll.hideDeadline.valid && now >= scroll.hideDeadline.ms) {
        scroll.hideDeadline.valid = false;
        if (scroll.scrollbarShown) {
            scroll.scrollbarShown = false;
            render = true;
        }
    }
    if (!ia.app.status.transientStatus.text.empty() &&
        now >= ia.app.status.transientStatus.expiryMs) {
        ia.app.status.transientStatus = {};
        render = true;
    }
    render |= std::exchange(ia.app.pointer.dragPending, false);
    render |= refreshToolElapsed(ia, now);
    render |= std::exchange(ia.app.pointer.wheelPending, false);
    // Each frame draws a share of the tool blocks queued by ctrl+o and searches a share of a
    // long transcript.
    render |=
        !ia.app.render.staleToolItems.empty() || transcriptSearchPending(ia.app.navigation.search);
    if (render)
        wantFrame(ia.app);
}

void reactToTerminalReplies(InteractiveApp& ia) {
    InputState& s = ia.input;
    if (s.kittyFlags) {
        const uint32_t flags = *s.kittyFlags;
        s.kittyFlags.reset();
        flushTerminal(ia.app);
        ia.console.onKittyFlagsReport(flags);
    } else if (s.deviceAttributesPending) {
        s.deviceAttributesPending = false;
        flushTerminal(ia.app);
        ia.console.onDeviceAttributesReply();
    }
    s.modifyOtherKeysOn = ia.console.modifyOtherKeys();
}

namespace {

// Posts the job's end when the work's frame goes, however it leaves: a work that throws would
// otherwise leave its job, and a run with it, without an end.
class JobEndPost {
public:
    JobEndPost(LoopInbox& inbox, LoopJob& job) : inbox_(inbox), job_(job) {}
    ~JobEndPost() {
        InboxItem end;
        end.kind = InboxItem::Kind::JobEnded;
        end.job = &job_;
        inbox_.post(std::move(end));
    }
    JobEndPost(const JobEndPost&) = delete;
    JobEndPost& operator=(const JobEndPost&) = delete;

private:
    LoopInbox& inbox_;
    LoopJob& job_;
};

// What a work that threw says, in the words an error note uses.
std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return std::string(errorName(Error::OutOfMemory));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void showJobFailure(InteractiveApp& ia, const std::exception_ptr& failure)
    REQUIRES(ia.app.loopThread) {
    showError(ia, formatErrorText(failureText(failure)));
    wantFrame(ia.app);
}

} // namespace

bool startJob(InteractiveApp& ia, LoopJob& job, std::function<void()> work,
              std::function<void()> onDone, std::function<void()> cancel) {
    job.thread.join();
    job.onDone = std::move(onDone);
    job.cancel = std::move(cancel);
    const bool started = ia.app.io
                             .startThread(
                                 job.thread,
                                 [&ia, &job, work = std::move(work)] {
                                     // Last, as the frame goes: the loop reads what the work
                                     // made, and what it posted, only after it takes this.
                                     const JobEndPost end(ia.inbox, job);
                                     work();
                                 },
                                 kWorkerStackBytes)
                             .has_value();
    if (!started) {
        job.onDone = nullptr;
        job.cancel = nullptr;
    }
    return started;
}

void endJob(InteractiveApp& ia, LoopJob& job) {
    const std::exception_ptr failure = job.thread.join();
    job.cancel = nullptr;
    const std::function<void()> onDone = std::exchange(job.onDone, nullptr);
    if (failure)
        showJobFailure(ia, failure);
    if (onDone) {
        ia.app.assertLoopThread(); // the analysis does not follow a call through std::function
        onDone();
    }
}

void stopJobs(InteractiveApp& ia) {
    for (LoopJob* job : ia.jobs()) {
        if (!job->running())
            continue;
        if (job->cancel)
            job->cancel();
        (void)job->thread.join();
        // Its end stays in the inbox: were the inbox applied after all, it calls nothing.
        job->onDone = nullptr;
        job->cancel = nullptr;
    }
}

void startRun(InteractiveApp& ia, const std::function<void()>& work, std::function<void()> finish) {
    InteractiveApp::RunState& run = ia.run;
    if (ia.app.agent)
        clearAbortRequest(*ia.app.agent);
    // The run's frames keep the footer as it is: the figures asked for before it are taken now.
    // The prompt given on the command line starts its run before the first frame was drawn.
    takeFooterSnapshot(ia.app);
    // The run's work has ended: the loop is at idle again and the run's own ending runs.
    auto end = [&ia, finish]() {
        ia.app.assertLoopThread();
        ia.run.active = false;
        ia.inbox.setAwaitAnimation(false);
        ia.app.status.snapshotSuppressed = false;
        if (finish)
            finish();
    };
    const auto cancel = [&ia] {
        if (ia.app.agent)
            requestAbort(*ia.app.agent);
    };
    if (!startJob(ia, run.job, work, end, cancel)) {
        // Here as on a thread: what the work posted is applied before the run's own ending,
        // which turns the streamed text into items and shows the error after the answer.
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        applyInbox(ia);
        if (failure)
            showJobFailure(ia, failure);
        if (finish)
            finish();
        return;
    }
    // What the run reports meanwhile comes with the animation frames, and the footer keeps the
    // figures its events bring rather than copy them from the working agent.
    ia.inbox.setAwaitAnimation(ia.app.busy);
    ia.app.status.snapshotSuppressed = true;
    // Keys read before the run but not yet decoded are the run's, as if they came a moment
    // later: held for after it, they would act after keys typed behind them (a prompt typed
    // right after another would reach the model after the third).
    run.active = true;
    run.reading = true;
    run.stopping = false;
    run.clipboardAsked = false;
}

void passToolGate(InteractiveApp& ia) {
    if (!ia.app.agent || ia.run.active || ia.app.compactionRunning)
        return;
    ThreadRoleScope owner(ia.app.agent->owner); // no run or compaction has it
    applyToolChanges(*ia.app.agent);
}

bool servePass(InteractiveApp& ia) {
    LoopEvent event = nextEvent(ia);
    if (ia.console.inputClosed()) {
        if (!ia.run.active)
            return false;
        ia.run.reading = false; // the run goes on; the loop sees the end of the input after it
    }
    if (takeCursorReport(ia.input, ia.app.render))
        requestRender(ia.app);
    if (event.key.code == KeyCode::Resize) {
        // The screen reads the new size and lays out again. Even a size equal to the old one
        // follows another that the terminal went through between two readings.
        ia.app.terminal.drawWholeAtNextSize = true;
        requestRender(ia.app);
    } else {
        reactToTerminalReplies(ia);
        // An open list overlay takes the idle ticks as keys at idle.
        if (event.idle() && (ia.run.active || !isListOverlay(ia.app.overlay.overlayKind))) {
            idleHousekeeping(ia);
        } else {
            const bool goOn = dispatchEvent(ia, event);
            followSecretInput(ia.app.overlay, ia.app.editor, ia.console);
            if (!goOn)
                return false;
        }
    }
    // What other threads posted, a run's end among it, before the tick hook: a reload that
    // waited for the run goes on in this pass.
    applyInbox(ia);
    passToolGate(ia);
    if (!ia.keptForEditor.empty() && !ia.run.active &&
        ia.app.overlay.overlayKind == OverlayKind::None)
        typeKeysIntoEditor(ia, std::exchange(ia.keptForEditor, {}));
    if (ia.services.tickHook)
        ia.services.tickHook(ia);
    animateIfDue(ia);
    drawFrame(ia.app);
    flushTerminal(ia.app);
    return ia.run.active || !std::exchange(ia.quitRequested, false);
}

void runInteractive(InteractiveApp& ia) {
    ia.console.setSignalWake(&ia.wake);
    // What start-up wrote goes before the set-up, as it came.
    flushTerminal(ia.app);
    ia.console.setUp();
    ia.console.setTitle(ia.app.status.sessionName, ia.app.project.cwd);
    adoptConsoleFacts(ia.console, ia.app.terminal, ia.app.editor, ia.app.render);
    // The size as the console last read it (at set-up and on each resize signal), not asked of
    // the terminal at every frame.
    ia.app.consoleSize = [&ia] {
        return std::optional<TerminalSize>(ia.console.size());
    };
    readGitBranch(ia.app.project, ia.app.status);
    requestRender(ia.app);
    if (ia.startupPickerRequested && ia.app.overlay.overlayKind != OverlayKind::ProjectTrust) {
        offerStartupSessions(ia);
        requestRender(ia.app);
    }
    if (ia.app.agent) {
        ia.app.agent->uiCallback = [&ia](UiCallbackKind kind, std::string_view text,
                                         AgentUiEvent* event) {
            appUiCallback(ia, kind, text, event);
        };
        ia.app.agent->uiEvents = true;
        ia.app.agent->steeringBecomesPrompts = true;
    }
    if (ia.services.tickHook)
        ia.services.tickHook(ia);
    drawFrame(ia.app);
    flushTerminal(ia.app);
    if (ia.app.overlay.overlayKind == OverlayKind::ProjectTrust &&
        !ia.app.overlay.trustPromptFromCommand)
        holdKeysTypedBeforeQuestion(ia);
    while (servePass(ia)) {
    }

    // What the jobs report to, the agent's callback among it, goes only once no job runs: each
    // is stopped (its child killed, its request ended) and joined first.
    stopJobs(ia);
    if (ia.app.agent) {
        ia.app.agent->uiEvents = false;
        ia.app.agent->steeringBecomesPrompts = false;
        ia.app.agent->uiCallback = nullptr;
    }
    ia.console.setSignalWake(nullptr);
    restoreTerminal(ia);
    // The store outlives the loop, which shows no more notes: its failures go to standard error
    // again, now that the terminal is the shell's.
    if (ia.session)
        ia.session->setWriteReporter(nullptr);
}

} // namespace vesk
