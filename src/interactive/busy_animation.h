// The busy state of a run or a background compaction: the flag the status line and the keys
// read, the animation thread that advances the spinner and redraws every 22 ms, the terminal's
// progress report (OSC 9;4) and the end-of-run clearing of the streamed tool-call preview.
#pragma once

#include "interactive/interactive_app.h"

namespace vesk {

inline constexpr size_t kWorkerStackBytes = 16u << 20;
inline constexpr std::string_view kProgressBusy = "\x1b]9;4;3\a";
inline constexpr std::string_view kProgressClear = "\x1b]9;4;0\a";

// Sets busy and starts the animation thread; false when the thread could not start (busy stays
// set and nothing animates until the run ends).
bool startBusyAnimation(InteractiveApp& ia);
// Clears busy and joins the animation thread; only clears busy when none runs.
void stopBusyAnimation(InteractiveApp& ia);
// One tick of the thread, under uiLock: the spinner, the progress report, the running shell
// tools' elapsed times and a frame. `lastFrameMs` is the thread's own.
void animationTick(InteractiveApp& ia, int64_t& lastFrameMs);
// Drops the streamed tool-call preview and the partial tool outputs, then renders.
void clearStreamingMessage(InteractiveApp& ia);
// Whether a tool view named "bash" or "powershell" is running (caller holds uiLock).
bool shellToolRunning(const App& app);
// Re-renders every running tool view once a second while a shell tool runs; true when it did.
// Caller holds uiLock.
bool refreshToolElapsed(InteractiveApp& ia, int64_t nowMs);
// When refreshToolElapsed renders next (monotonic ms).
int64_t nextElapsedRefreshMs(const InteractiveApp& ia);

} // namespace vesk
