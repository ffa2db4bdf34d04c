// The records of the interactive transcript. Every entry keeps its text already rendered (styled
// lines joined by line feeds) beside an item that says what it shows and what it was rendered
// from, so it can be rendered again at another width or in another theme. Tool calls and skill
// blocks keep their sources in lists of their own that entries refer to by index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/message.h"
#include "views/streamed_arguments.h"

namespace vesk {

enum class TranscriptItemKind : uint8_t {
    note = 0, // never rendered again
    assistant = 1,
    user = 2,
    thinking = 3,
    compaction = 4,
    tool = 5,
    custom = 6,
};

// The payload of a compaction notice: the context estimate before it and the usage of the
// summarising request, when it reported one.
struct CompactionNotice {
    uint64_t tokensBefore = 0;
    Usage usage{};
    bool usagePresent = false;
};

// A default-constructed item is a note.
struct TranscriptItem {
    TranscriptItemKind kind = TranscriptItemKind::note;
    std::string source;          // assistant, user, thinking: the text rendered from
    CompactionNotice compaction; // compaction
    uint64_t index = 0;          // tool: into toolItems; custom: into customMessages

    static TranscriptItem withSource(TranscriptItemKind kind, std::string source) {
        TranscriptItem item;
        item.kind = kind;
        item.source = std::move(source);
        return item;
    }
    static TranscriptItem referring(TranscriptItemKind kind, uint64_t index) {
        TranscriptItem item;
        item.kind = kind;
        item.index = index;
        return item;
    }
};

// One tool call shown in the view.
struct ToolItem {
    std::string id;
    std::string name;
    std::string arguments;     // JSON text as the call sent it; replaced while it streams
    std::string result;        // glyph-stripped; empty while running
    std::string partialOutput; // the newest lines of a running call's output
    uint64_t partialOutputLinesBefore = 0; // line feeds of its output before them
    std::optional<uint64_t> durationMs;
    std::optional<int64_t> startMs; // monotonic milliseconds, rounded
    std::optional<uint64_t> transcriptSlot;
    std::optional<std::string> imageBase64;
    std::optional<std::string> imageMime;
    std::optional<std::string> imageTransmit; // cached graphics command
    std::optional<std::string> imageCaption;  // cached text shown instead of the image
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    bool imageSizeKnown = false;
    std::optional<uint32_t> imageId;
    uint32_t imageColumns = 0; // column budget imageTransmit was built for
    uint32_t imageRows = 1;    // rows the image occupies in the view
    bool isError = false;
    bool running = true;
    std::optional<bool> expandedOverride; // while unset the global expansion applies
};

// A skill block. The location is kept but never shown.
struct CustomMessage {
    std::string name;
    std::string location;
    std::string content;
    std::optional<uint64_t> transcriptSlot;
    std::optional<bool> expandedOverride;
};

// The tool call whose arguments are streaming and that has not started yet, and the rows the
// live region last rendered of it.
struct ToolCallPreview {
    bool present = false;
    std::string id;
    std::string name;
    StreamedArguments arguments;
    uint64_t version = 0; // incremented each time the preview is set or dropped
    std::vector<std::string> renderedLines;
    uint64_t renderedVersion = 0;
    uint64_t renderedWidth = 0;
    bool rendered = false;
};

// Milliseconds of the monotonic clock, rounded to the nearest.
inline int64_t monotonicMsRounded(int64_t ns) {
    return (ns + 500'000) / 1'000'000;
}

} // namespace vesk
