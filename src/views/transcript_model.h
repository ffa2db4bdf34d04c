// The transcript model: the entries of the transcript (each a text and the item it draws), the
// tool items and custom messages they point at, and the indexes over them. The loop's thread adds
// and changes entries (the agent's events it applies, the commands, session replay), and its
// frames read them. The streamed text not yet an entry is in StreamedState.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "views/transcript_records.h"

namespace vesk {

struct TranscriptModel {
    // Entry i is texts[i] with items[i].
    std::vector<std::string> texts;
    std::vector<TranscriptItem> items;
    uint64_t generation = 0;
    // The generation at which each entry's text last changed: the layout cuts again only the
    // entries whose stamp moved. Kept in step by appendTranscriptLine and setTranscriptText.
    std::vector<uint64_t> stamps;
    std::vector<uint64_t> thinkingEntries;
    std::vector<uint64_t> userEntries;
    std::vector<uint64_t> collapsedThinking;
    std::vector<ToolItem> toolItems;
    std::vector<CustomMessage> customMessages;
    uint32_t nextImageId = 0;
    // The entry of the start-up header, when it is shown.
    uint64_t startupHeaderSlot = 0;
    bool startupHeaderShown = false;
};

} // namespace vesk
