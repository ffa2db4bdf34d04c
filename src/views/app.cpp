/*
 * Keeps the App's shared pieces working: the constructor wires the render cache's write and width
 * callbacks back into this App, and the transcript helpers keep entries, items, stamps and every
 * stored index in step. A stamp is the generation value given to an entry when its text last
 * changed, and each change bumps the generation. Terminal bytes gather in pendingOutput through
 * writeTerminal until flushTerminal hands them to `output` in one write.
 */
#include "views/app.h"

#include <algorithm>

namespace vesk {

// The render cache calls both lambdas through std::function, where the thread analysis cannot
// follow, so each checks the loop's thread at run time; frame bytes join pendingOutput and are not
// written directly.
App::App(Io& io, Output output, FrameDump* dump)
    : io(io), output(std::move(output)),
      render(
          [this](std::string_view bytes) {
              assertLoopThread();
              writeTerminal(*this, bytes);
          },
          [this](char32_t c) {
              assertLoopThread();
              return static_cast<int>(measureCodepointWidth(c, terminal.widths));
          },
          dump) {
    consoleSize = [] {
        return screenSize(1, 0);
    };
    status.spinnerFrames = spinnerFramesFor(io);
}

std::vector<std::string> spinnerFramesFor(const Io& io) {
    if (getEnvOwned(io, "WT_SESSION"))
        return {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    return {"▏", "▎", "▍", "▌", "▋", "▊", "▉", "█", "▉", "▊", "▋", "▌", "▍", "▎"};
}

// Stamps are resized to the text count first, so any stamps that lag behind are filled before the
// last one gets a fresh generation value, higher than any stamp given before.
uint64_t appendTranscriptLine(TranscriptModel& transcript, std::string text, TranscriptItem item) {
    transcript.texts.push_back(std::move(text));
    transcript.items.push_back(std::move(item));
    transcript.stamps.resize(transcript.texts.size());
    transcript.stamps.back() = ++transcript.generation;
    return transcript.texts.size() - 1;
}

// The entry must already exist; there is no bounds check here.
void setTranscriptText(TranscriptModel& transcript, uint64_t entry, std::string text) {
    transcript.texts[entry] = std::move(text);
    transcript.stamps.resize(transcript.texts.size());
    transcript.stamps[entry] = ++transcript.generation;
}

// For example, removing entry 2 of 5 turns user entries {1, 2, 4} into {1, 3}, moves a tool item's
// slot from 4 to 3 and clears a slot that held 2. An out-of-range entry changes nothing.
void removeTranscriptEntry(TranscriptModel& transcript, uint64_t entry) {
    if (entry >= transcript.texts.size())
        return;
    const auto at = [entry](auto& list) {
        return list.begin() + static_cast<ptrdiff_t>(entry);
    };
    transcript.texts.erase(at(transcript.texts));
    transcript.items.erase(at(transcript.items));
    if (entry < transcript.stamps.size())
        transcript.stamps.erase(at(transcript.stamps));
    const auto moveUp = [entry](std::optional<uint64_t>& slot) {
        if (slot && *slot == entry)
            slot.reset();
        else if (slot && *slot > entry)
            --*slot;
    };
    for (std::vector<uint64_t>* list :
         {&transcript.thinkingEntries, &transcript.userEntries, &transcript.collapsedThinking}) {
        std::erase(*list, entry);
        for (uint64_t& i : *list)
            i -= i > entry ? 1 : 0;
    }
    for (ToolItem& item : transcript.toolItems)
        moveUp(item.transcriptSlot);
    for (CustomMessage& message : transcript.customMessages)
        moveUp(message.transcriptSlot);
    // A startup header that sat on the removed entry stops being shown, and its slot falls back to
    // 0.
    if (transcript.startupHeaderShown) {
        std::optional<uint64_t> header = transcript.startupHeaderSlot;
        moveUp(header);
        transcript.startupHeaderShown = header.has_value();
        transcript.startupHeaderSlot = header.value_or(0);
    }
    // The layout and the search keep an entry's rows while its stamp stays: a moved entry is
    // another entry at that place.
    transcript.stamps.resize(transcript.texts.size());
    for (uint64_t i = entry; i < transcript.stamps.size(); ++i)
        transcript.stamps[i] = ++transcript.generation;
    // This extra bump changes the generation even when the last entry was removed and nothing was
    // restamped.
    ++transcript.generation;
}

// The front of `typed` was already taken off the queues, so the surplus of each kind is skipped.
// For example, typed [S, F, S, F] with 1 steering and 2 follow-ups left skips the first S and
// gives (F,0), (S,0), (F,1).
std::vector<std::pair<QueuedKind, size_t>>
agentQueuesInTypedOrder(const std::vector<QueuedKind>& typed, size_t steering, size_t followUps) {
    std::vector<std::pair<QueuedKind, size_t>> order;
    const auto recorded = [&typed](QueuedKind kind) {
        return static_cast<size_t>(std::count(typed.begin(), typed.end(), kind));
    };
    size_t spentSteering = recorded(QueuedKind::Steering);
    size_t spentFollowUps = recorded(QueuedKind::FollowUp);
    if (spentSteering >= steering && spentFollowUps >= followUps) {
        spentSteering -= steering;
        spentFollowUps -= followUps;
        size_t nextSteering = 0;
        size_t nextFollowUp = 0;
        for (const QueuedKind kind : typed) {
            const bool isSteering = kind == QueuedKind::Steering;
            size_t& spent = isSteering ? spentSteering : spentFollowUps;
            if (spent > 0) {
                --spent;
                continue;
            }
            order.emplace_back(kind, isSteering ? nextSteering++ : nextFollowUp++);
        }
        return order;
    }
    // The queues hold more than the record counts, so typed order is dropped: every steering text
    // comes first, then every follow-up.
    for (size_t i = 0; i < steering; ++i)
        order.emplace_back(QueuedKind::Steering, i);
    for (size_t i = 0; i < followUps; ++i)
        order.emplace_back(QueuedKind::FollowUp, i);
    return order;
}

void writeTerminal(App& app, std::string_view bytes) {
    app.pendingOutput.append(bytes);
}

// Without an output the kept bytes are still cleared, so they are dropped rather than kept for
// later.
void flushTerminal(App& app) {
    if (app.pendingOutput.empty())
        return;
    if (app.output)
        app.output(app.pendingOutput);
    app.pendingOutput.clear();
}

} // namespace vesk
