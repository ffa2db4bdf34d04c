// A whole interactive screen driven by a script, printed frame by frame the way the golden files
// of tests/views/fixtures/*.screen show them (written by `render_tool --screen`). Agent events
// are queued and applied as one batch at "apply" or before the next frame. One command a line;
// "#" starts a comment; texts use the escapes of transcript_script.h.
//
//   size W H                      the console's size (the first frame takes it)
//   model PROVIDER ID [reasoning] the agent's model; "level L" its thinking level
//   thinking|answer|note|user TEXT               events of those kinds
//   tool-start ID NAME ARGS | tool-args ID NAME ARGS | tool-output ID TEXT
//   tool-result ID MS TEXT | tool-error ID MS TEXT | compaction TOKENS
//   apply                         applies the queued events (and renders once)
//   busy on|off | delta TEXT | thinking-delta TEXT | spinner N
//   editor TEXT                   the editor's text (cursor at the end of its first line)
//   editor-end TEXT               the same with the cursor at the end of the text
//   padding N | masked on|off     the editor's padding; the text input holds a secret
//   picture NAME                  a picture that goes with the editor's text
//   overlay KIND ROWS [SELECTED]  an overlay with ROWS list rows (0 closes it)
//   header collapsed|expanded | quiet full|header|quiet | expand on|off | env NAME VALUE
//   search QUERY | next | previous | close
//   status TEXT | advance MS | scroll N | cwd TEXT | branch TEXT | session TEXT
//   steer TEXT | follow TEXT      a message queued in the agent during a run
//   bang TEXT | held TEXT         a "!" command held for the run's end during a run, or a text
//                                 held with it (typed after it)
//   compacting TEXT               a compaction runs, with TEXT queued for after it
//   screen                        prints the composed frame
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "platform/io.h"
#include "render/escapes.h"
#include "views/agent_event_apply.h"
#include "views/app.h"
#include "views/screen.h"
#include "views/startup_header.h"
#include "views/transcript_script.h"
#include "views/transcript_scroll.h"
#include "views/transcript_search.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk::test {

// The test's thread stands in for the loop's while the script lives.
class SCOPED_CAPABILITY ScreenScript {
public:
    ScreenScript() ACQUIRE(app_.loopThread) : agent_(io_), app_(io_, [](std::string_view) {}) {
        app_.consoleSize = [this] {
            return std::optional(console_);
        };
        app_.agent = &agent_;
        app_.status.displayCwd = "~/work";
        app_.status.spinnerFrames = {"▏", "▎"};
    }
    ~ScreenScript() RELEASE() {}

    std::string run(std::string_view script) REQUIRES(app_.loopThread) {
        std::istringstream lines{std::string(script)};
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            apply(line);
        }
        return out_.str();
    }

private:
    static std::string word(std::string_view& rest) {
        const size_t space = rest.find(' ');
        std::string w(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return w;
    }

    void flush() REQUIRES(app_.loopThread) {
        if (!pending_.empty())
            applyAgentEventBatch(app_, std::exchange(pending_, {}));
    }

    void queue(AgentUiEvent e) { pending_.push_back(std::move(e)); }

    void apply(std::string_view line) REQUIRES(app_.loopThread) {
        std::string_view rest = line;
        const std::string op = word(rest);
        if (op == "size") {
            const auto w = static_cast<uint16_t>(std::stoi(word(rest)));
            const auto h = static_cast<uint16_t>(std::stoi(word(rest)));
            console_ = {w, h};
            app_.terminal.width = w;
            app_.terminal.height = h;
        } else if (op == "model") {
            model_ = std::make_unique<Model>();
            model_->provider = word(rest);
            model_->id = word(rest);
            model_->reasoning = rest == "reasoning";
            model_->contextWindow = 200000;
            setAgentModel(agent_, model_.get(), nullptr);
        } else if (op == "level") {
            setAgentThinkingLevel(agent_, parseThinkingLevel(rest).value_or(ThinkingLevel::Off));
        } else if (op == "thinking" || op == "answer" || op == "note" || op == "user") {
            AgentUiEvent e;
            e.kind = op == "thinking" ? AgentUiEventKind::Thinking
                     : op == "answer" ? AgentUiEventKind::AssistantText
                     : op == "note"   ? AgentUiEventKind::Note
                                      : AgentUiEventKind::UserMessage;
            e.text = unescapeScriptText(rest);
            queue(std::move(e));
        } else if (op == "tool-start" || op == "tool-args") {
            AgentUiEvent e;
            e.kind = op == "tool-start" ? AgentUiEventKind::ToolStart : AgentUiEventKind::ToolArgs;
            e.id = word(rest);
            e.name = word(rest);
            e.arguments = unescapeScriptText(rest);
            queue(std::move(e));
        } else if (op == "tool-output") {
            AgentUiEvent e;
            e.kind = AgentUiEventKind::ToolOutput;
            e.id = word(rest);
            e.text = unescapeScriptText(rest);
            queue(std::move(e));
        } else if (op == "tool-result" || op == "tool-error") {
            AgentUiEvent e;
            e.kind = AgentUiEventKind::ToolResult;
            e.id = word(rest);
            e.durationMs = std::stoull(word(rest));
            e.text = unescapeScriptText(rest);
            e.isError = op == "tool-error";
            queue(std::move(e));
        } else if (op == "compaction") {
            AgentUiEvent e;
            e.kind = AgentUiEventKind::CompactionNotice;
            e.tokensBefore = std::stoull(word(rest));
            queue(std::move(e));
        } else if (op == "apply") {
            flush();
        } else if (op == "busy") {
            app_.busy = rest == "on";
        } else if (op == "delta" || op == "thinking-delta") {
            (op == "delta" ? app_.streamed.pendingText : app_.streamed.pendingThinking) +=
                unescapeScriptText(rest);
        } else if (op == "spinner") {
            app_.status.spinnerIndex = std::stoull(word(rest));
        } else if (op == "editor" || op == "editor-end") {
            editorSetText(app_.editor, unescapeScriptText(rest));
            if (op == "editor-end") {
                app_.editor.cursorLine = app_.editor.lines.size() - 1;
                app_.editor.cursorCol = app_.editor.lines.back().size();
            }
        } else if (op == "picture") {
            app_.editorPictures.push_back({"", "image/png", unescapeScriptText(rest)});
        } else if (op == "padding") {
            if (!app_.view.settings)
                app_.view.settings.emplace();
            app_.view.settings->editorPaddingX = static_cast<uint8_t>(std::stoi(word(rest)));
        } else if (op == "masked") {
            app_.overlay.facts.maskedInput = rest == "on";
        } else if (op == "overlay") {
            const auto kind = static_cast<uint8_t>(std::stoi(word(rest)));
            const uint64_t rows = std::stoull(word(rest));
            const std::string selected = word(rest);
            app_.overlay = {};
            app_.overlay.overlayKind = static_cast<OverlayKind>(kind);
            for (uint64_t i = 0; i < rows; ++i) {
                app_.overlay.selectorRows.push_back({"/row" + std::to_string(i), "", {}, {}});
                app_.overlay.overlayRows.push_back(
                    makeOverlayRow("row " + std::to_string(i), "detail", "k"));
            }
            app_.overlay.selectedIndex = selected.empty() ? 0 : std::stoull(selected);
        } else if (op == "env") {
            const std::string name = word(rest);
            io_.env[name] = std::string(rest);
        } else if (op == "quiet") {
            if (!app_.view.settings)
                app_.view.settings.emplace();
            app_.view.settings->quietStartup = rest == "quiet"    ? HeaderQuietness::Quiet
                                               : rest == "header" ? HeaderQuietness::Header
                                                                  : HeaderQuietness::Full;
        } else if (op == "header") {
            std::optional<std::string> header = renderStartupHeader(app_, rest == "expanded");
            if (header) {
                const uint64_t slot = appendTranscriptLine(app_.transcript, std::move(*header), {});
                app_.transcript.startupHeaderSlot = slot;
                app_.transcript.startupHeaderShown = true;
            }
        } else if (op == "expand") {
            flush();
            setToolsExpanded(app_, rest == "on");
        } else if (op == "search") {
            if (!app_.navigation.search.isOpen)
                openTranscriptSearch(app_.navigation.search);
            app_.navigation.search.query.text = unescapeScriptText(rest);
            app_.navigation.search.query.cursor = app_.navigation.search.query.text.size();
            app_.navigation.search.anchorRow = app_.navigation.scroll.offset;
            app_.navigation.search.pendingNavigation = kSearchSelectFromAnchor;
        } else if (op == "next" || op == "previous") {
            app_.navigation.search.pendingNavigation = op == "next" ? kSearchNext : kSearchPrevious;
        } else if (op == "close") {
            closeTranscriptSearch(app_.navigation.search);
        } else if (op == "status") {
            app_.status.transientStatus = {unescapeScriptText(rest), app_.nowMs() + 1500};
        } else if (op == "advance") {
            io_.monoNs += std::stoll(word(rest)) * 1'000'000;
        } else if (op == "scroll") {
            scrollTranscriptLines(app_.navigation, app_.io, std::stoll(word(rest)));
        } else if (op == "cwd") {
            app_.status.displayCwd = unescapeScriptText(rest);
        } else if (op == "branch") {
            app_.status.gitBranch = unescapeScriptText(rest);
        } else if (op == "session") {
            app_.status.sessionName = unescapeScriptText(rest);
        } else if (op == "steer" || op == "follow") {
            // As the loop queues a typed text: the order typed is recorded beside the queues.
            const bool steer = op == "steer";
            (steer ? enqueueSteering : enqueueFollowUp)(agent_, unescapeScriptText(rest));
            app_.agentQueueKinds.push_back(steer ? QueuedKind::Steering : QueuedKind::FollowUp);
        } else if (op == "bang" || op == "held") {
            app_.heldForRunEnd.push_back(HeldEntry{unescapeScriptText(rest), op == "bang"});
        } else if (op == "compacting") {
            app_.compactionRunning = true;
            app_.afterCompactionQueue.push_back({unescapeScriptText(rest), false});
        } else if (op == "screen") {
            flush();
            screen();
        } else {
            out_ << "?? " << line << "\n";
        }
    }

    void screen() REQUIRES(app_.loopThread) {
        const ComposedFrame frame = composeScreen(app_);
        out_ << "== screen " << app_.terminal.width << "x" << app_.terminal.height
             << " transcript=" << frame.transcriptHeight
             << " offset=" << app_.navigation.scroll.offset << " cursor=";
        if (frame.hideCursor)
            out_ << "hidden";
        else
            out_ << frame.cursorRow << "," << frame.cursorColumn;
        out_ << " badge=" << app_.render.jumpBadgeRegion << "\n";
        for (const std::string& row : frame.rows)
            out_ << "|" << shown(row) << "|\n";
    }

    FakeIo io_;
    Agent agent_;
    std::unique_ptr<Model> model_;
    App app_;
    ThreadRoleScope loopRole_{app_.loopThread}; // the test's thread plays the role at run time
    TerminalSize console_{80, 24};
    std::vector<AgentUiEvent> pending_;
    std::ostringstream out_;
};

inline std::string runScreenScript(std::string_view script) {
    ScreenScript s;
    return s.run(script);
}

} // namespace vesk::test
