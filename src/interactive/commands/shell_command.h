// The submitted texts that never reach the model as a prompt. The input hooks see every text
// first and may block it; a text beginning with "!" runs the rest of the line as a shell command,
// as a run of the loop (the loop goes on drawing and serving keys, and Escape stops it), shows its
// output in the transcript as a compact block once it has ended and records the execution in the
// conversation (and the session), so the model sees it in later turns. "!!" records it excluded
// from the model's context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/hook_listener.h"
#include "interactive/interactive_app.h"
#include "views/app.h"

namespace vesk {

class Io;

// ---- Input hooks --------------------------------------------------------------------------

// The first text a listener gives back (a text blocks the input), or none.
std::optional<std::string> runInputHooks(const HookListenerList& listeners,
                                         const HookInvocation& invocation);
// The note "input blocked by hook".
void showHookBlocked(TranscriptModel& transcript);
// The hook step of the submit road: runs the agent's listeners with the whole text as an input
// event. True when one blocked it: the note is added, the screen rendered, and the caller drops
// the text (its history entry stays). The hook's own text is never shown.
bool inputBlockedByHooks(App& app, std::string_view text) REQUIRES(app.loopThread);

// ---- "!" commands -------------------------------------------------------------------------

struct BangPrompt {
    std::string_view command; // trimmed of spaces and tabs; may be empty
    bool excluded = false;    // "!!": kept out of the model's context
};
// The command of a text beginning with "!" (or "!!"), or none for any other text.
std::optional<BangPrompt> parseBangPrompt(std::string_view text);

// The "!" step of the submit road: false for a text that does not begin with "!", which goes
// on along the road. Otherwise the text is consumed: a non-empty command is run
// (runBangCommand), an empty one runs nothing, and the screen is rendered either way.
bool handleBangPrompt(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);

// Starts one command with `bash -c` as a run of the loop and returns: the command works on the
// run's thread while the loop draws and serves the keys under the run's rules. Escape or Ctrl+C
// stops it with everything it started, as the time limit does. Once it has ended the loop shows
// the block and records the execution with the agent (when there is one). Refused with a note
// while a run or a compaction is going on; a shell that cannot be started gives a note and
// records nothing.
void runBangCommand(InteractiveApp& ia, std::string_view command, bool excluded)
    REQUIRES(ia.app.loopThread);

// 30 s, or VESK_BANG_TIMEOUT_MS milliseconds where tests set it (a number up to an hour).
double bangCommandTimeoutSeconds(const Io& io);

// The block of one execution: a dim header "[bash] $ command" ("[bash (excluded)]" for "!!"),
// the first 20 output lines, each cut after 200 bytes ("…" in place of the rest), or
// "(no output)", and a red "exited N" line for a non-zero code. The command and the output
// pass the terminal sanitiser line by line, so a program's escape sequences and carriage
// returns never reach the terminal; the block's own styling is all that remains.
std::string formatBangResult(std::string_view command, std::string_view output,
                             std::optional<int32_t> exitStatus, bool excluded);
// Appends that block to the transcript as a plain note. Also draws recorded executions when a
// session's transcript is rebuilt.
void renderBangResult(TranscriptModel& transcript, std::string_view command,
                      std::string_view output, std::optional<int32_t> exitStatus, bool excluded);
// "\e[31m  exited " + code + "\e[0m\n".
std::string formatExitStatus(int32_t code);

} // namespace vesk
