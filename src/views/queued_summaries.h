// The summaries of queued texts the queue area shows (views/queue_area.h), kept from frame to
// frame while the texts stay queued: wrapping a pasted log of a megabyte costs far more than a
// frame may, so each text is wrapped once, and a frame only compares the queued texts with those
// it keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "widgets/editor/editor_layout.h"

namespace vesk {

class QueuedSummaries {
public:
    // The entry of this text of this kind; a copy of the text is made the first time it is met.
    // Only compares texts, so it may run under the lock that guards the queue the text is in.
    size_t note(std::string_view text, QueuedKind kind);
    // The summary of a noted entry at the width; wrapped the first time it is asked for there.
    const QueuedSummary& summary(size_t entry, uint64_t columns, AmbiguousWidths widths);
    // Forgets the texts no note() met since the last sweep: they left the queue.
    void sweep();

    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string text;
        QueuedKind kind = QueuedKind::Steering;
        bool met = true;
        bool summarised = false;
        uint64_t columns = 0;
        AmbiguousWidths widths;
        QueuedSummary summary;
    };
    std::vector<Entry> entries_;
};

} // namespace vesk
