// The queue area between the transcript and the status line: the texts that wait to be sent
// (those typed during a compaction, then what a run queued, in the order typed: the model's
// steering and follow-up texts, then the "!" commands held for the run's end and the texts held
// behind them), one row each, and the hint that Alt+Up takes the run's back. However much
// is queued, the area takes a few rows: the editor below it stays on screen. When the texts do
// not all fit, the last ones are shown under a "↑ N more" row.
//
// A text is shown by the first line of its wrap, with the count of the lines after it; the wrap
// is made once per text (views/queued_summaries.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "views/app.h"

namespace vesk {

// How `texts` queued texts fit in at most `maxRows` rows: all of them (with the hint when it is
// wanted and fits), else a "↑ N more" row over the last ones. The hint gives way to texts first,
// and to the "more" row when only one text would be left beside it.
struct QueueAreaPlan {
    uint64_t hidden = 0; // the first texts, counted by the "more" row
    uint64_t shown = 0;  // the texts after them, one row each
    bool hint = false;
    uint64_t rows() const { return (hidden > 0 ? 1 : 0) + shown + (hint ? 1 : 0); }
    bool operator==(const QueueAreaPlan&) const = default;
};
QueueAreaPlan planQueueArea(uint64_t texts, bool wantHint, uint64_t maxRows);

// The most rows the area may take on a screen of `height` rows when the other regions take
// `otherRows`: min(5, height / 4), and never so many that the transcript is left no row.
uint64_t queueAreaRowLimit(uint64_t height, uint64_t otherRows);

// The area's rows for this frame, at most `maxRows`: the texts queued after a compaction (the
// first becomes the prompt), those queued in the agent, what the run holds for its end, and the
// hint when a run's texts or commands are there.
std::vector<std::string> composeQueueArea(App& app, uint64_t maxRows) REQUIRES(app.loopThread);

} // namespace vesk
