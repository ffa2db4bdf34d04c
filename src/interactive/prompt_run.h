// The submit road and the agent runs of the interactive mode: a submitted text passes the
// history, the input hooks, "!" shell commands, "/" commands and template expansion, then starts
// a run: the prompt works on a thread of its own while the loop serves the keys and draws the
// frames, and the loop settles the transcript when the work is over. Also the agent's UI
// callback and the model switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/agent_events.h"
#include "base/error.h"
#include "interactive/interactive_app.h"

namespace vesk {

// Takes the editor text, and the editor's pictures unless it shows an entry of the prompt
// history, and acts on them (a run it starts goes on after the return); false when the loop must
// end.
bool submitPrompt(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Acts on a text as on one submitted from the editor (the prompt history, the input hooks, "!"
// and "/" commands, else a run whose prompt carries `images`; on any other road a note names
// each picture dropped); false when the loop must end.
bool submitText(InteractiveApp& ia, std::string text, std::vector<ImageAttachment> images = {})
    REQUIRES(ia.app.loopThread);
// Each starts a run of the prompt and returns; the loop settles it when its work is over. Every
// run's settling shows its error, ends an interruption (the abort request cleared, "Operation
// aborted" noted) and carries on with what was queued.
// A prompt typed in the editor (`images` go with its message only): the whole settling (leftover
// streamed text becomes items, an error is stored in the session, the branch is read again).
void runPromptInteractive(InteractiveApp& ia, std::string_view prompt,
                          std::vector<ImageAttachment> images = {}) REQUIRES(ia.app.loopThread);
// A prompt a command started (a skill, a template, a "/" line that is text for the model): stores
// no error entry. While a compaction runs it waits for it instead, a follow-up when `followUp`.
void runPromptFromCommand(InteractiveApp& ia, std::string_view prompt, bool followUp = false)
    REQUIRES(ia.app.loopThread);
// The first prompt queued behind a background compaction: its streamed leftovers wait for the
// next settling that takes them.
void runQueuedAfterCompaction(InteractiveApp& ia, std::string_view prompt)
    REQUIRES(ia.app.loopThread);
// A prompt that starts while MCP servers still connect (the start-up's, or the reload a trusted
// project starts) waits for them before its run sends anything, so that it is offered the tools
// the user configured, bounded by the start-up watchdog. The wait is part of the run: it shows
// in the transcript and on the status line, and the run's keys act as during any run.
// A run is in progress whose prompt still waits so.
bool runWaitsForTools(const InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Escape during that wait: the prompt goes at once, with the tools of the servers connected so
// far (the run registers the others before its next request as they connect). True when the key
// was meant for the wait, also when the wait ended a moment before while the screen still said
// so: the key is then spent, and a second Escape soon after does nothing.
bool sendWithoutWaiting(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Ctrl+C or Alt+Up during that wait: the prompt is never sent (its run ends without a request
// and without a note) and leaves the transcript. Its text as typed, to give back to the editor,
// whose text its pictures go with at once; none when the run did not wait or the prompt came
// from a command (the wait then goes on). The keys typed from then on wait for the run's end.
std::optional<std::string> giveBackWaitingPrompt(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The agent's UI callback; any thread. Everything is only posted to the loop's inbox (a delta
// grows the one before it), taking no lock of the views' state and waiting for no frame; `event`
// (an Event's) is moved from.
void appUiCallback(InteractiveApp& ia, UiCallbackKind kind, std::string_view text,
                   AgentUiEvent* event = nullptr);
// The loop's thread: applies what was posted to the inbox, in the order it came (the deltas to
// the streamed texts, which an answer or thinking event then replaces whole; a job's end calls
// its onDone), and asks for a frame when there was something. Draws nothing itself.
void applyInbox(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Switches to model `index` of the configured list. Errors: NoConfig, BadIndex and those of
// creating the provider; nothing changes on an error.
Result<void> switchModelByIndex(InteractiveApp& ia, uint64_t index) REQUIRES(ia.app.loopThread);
// The text of the session's error entry: "Error: " and the provider's detail (at most 2048
// bytes, trimmed), else the error's name.
std::string sessionErrorText(std::string_view detail, Error error);

} // namespace vesk
