// The busy state of a run or a background compaction: the flag the status line and the keys
// read, the spinner frames the loop asks for every 22 ms while it is set, and the terminal's
// progress report (OSC 9;4).
#pragma once

#include "interactive/interactive_app.h"

namespace vesk {

inline constexpr size_t kWorkerStackBytes = 16u << 20;
inline constexpr std::string_view kProgressBusy = "\x1b]9;4;3\a";
inline constexpr std::string_view kProgressClear = "\x1b]9;4;0\a";

// The pace of the animation frames.
inline constexpr int64_t kAnimationFrameMs = 22;

// Sets busy; from now the loop steps the animation and draws its frame every kAnimationFrameMs.
void startBusyAnimation(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Clears busy and the progress report.
void stopBusyAnimation(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// One animation frame: the spinner, the progress report, the running shell tools'
// elapsed times, and a frame asked for. `lastFrameMs` is when the spinner last moved.
void animationTick(InteractiveApp& ia, int64_t& lastFrameMs) REQUIRES(ia.app.loopThread);
// When the next animation frame is due (monotonic ms); kNoDeadline while not busy.
int64_t animationDeadline(bool busy, const AnimationPace& pace);
// Steps the animation and asks for its frame when one is due (loop thread). True when it did.
bool animateIfDue(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Whether a tool view named "bash" or "powershell" is running.
bool shellToolRunning(const TranscriptModel& transcript);
// Re-renders every running tool view once a second while a shell tool runs; true when it did.
bool refreshToolElapsed(InteractiveApp& ia, int64_t nowMs) REQUIRES(ia.app.loopThread);
// When refreshToolElapsed renders next (monotonic ms).
int64_t nextElapsedRefreshMs(const AnimationPace& pace);

} // namespace vesk
