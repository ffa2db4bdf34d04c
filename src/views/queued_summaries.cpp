/*
 * Keeps one entry per distinct queued text and kind, so each frame rewraps only texts it has not
 * seen or whose width changed. note() marks an entry met, summary() wraps on demand, and sweep()
 * drops entries left unmet, so a frame must note every queued text before it sweeps.
 */
#include "views/queued_summaries.h"

#include <algorithm>

namespace vesk {

size_t QueuedSummaries::note(std::string_view text, QueuedKind kind) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        // Two identical queued texts of the same kind share this first matching entry.
        if (e.kind == kind && e.text == text) {
            e.met = true;
            return i;
        }
    }
    // A new entry starts met, so the sweep that follows this note keeps it.
    Entry& added = entries_.emplace_back();
    added.text = std::string(text);
    added.kind = kind;
    return entries_.size() - 1;
}

const QueuedSummary& QueuedSummaries::summary(size_t entry, uint64_t columns,
                                              AmbiguousWidths widths) {
    Entry& e = entries_[entry];
    if (!e.summarised || e.columns != columns || e.widths != widths) {
        e.summary = summarizeQueuedMessage(e.text, e.kind, columns, widths);
        e.summarised = true;
        e.columns = columns;
        e.widths = widths;
    }
    return e.summary;
}

void QueuedSummaries::sweep() {
    std::erase_if(entries_, [](const Entry& e) { return !e.met; });
    for (Entry& e : entries_)
        e.met = false;
}

} // namespace vesk
