// The application record of the interactive mode: everything the views read and change, the
// two locks that guard it, and what the views are given instead of reaching the process
// themselves (a clock, an output for the bytes that bypass the frame writer, the console size
// and the editor's completion update). The interactive loop owns the one App and completes it
// with its own members.
//
// Locks, in order: `uiLock` guards every member below that is not under `streamingLock`, and is
// held for every render and every change of the transcript; `streamingLock` guards the streamed
// texts, their render caches, the live region and the tool-call preview, and is only ever taken
// while `uiLock` is held or by the agent's callback appending a delta (which holds nothing
// else). Neither is re-entrant: each operation says whether it takes `uiLock` or expects it held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "platform/io.h"
#include "platform/tty.h"
#include "render/markdown_inline.h"
#include "terminal/frame_writer.h"
#include "terminal/kitty_graphics.h"
#include "terminal/theme.h"
#include "views/scroll_state.h"
#include "views/transcript_layout.h"
#include "views/transcript_records.h"

namespace vesk {

// The settings the views read; without them every reader uses its default.
struct ViewSettings {
    bool showImages = true;
    uint32_t imageWidthCells = 60;
};

struct App {
    using Output = std::function<void(std::string_view)>;

    // `output` receives the bytes written to the terminal: frames and direct writes alike.
    App(Io& io, Output output);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Io& io;
    Output output;
    // The console's size now (standard output's TIOCGWINSZ unless replaced); none when it
    // cannot be read.
    std::function<std::optional<TerminalSize>()> consoleSize;
    // Lays an open completion list out again after a size change.
    std::function<void()> updateSlashCompletions;

    std::mutex uiLock;        // the whole record but the streamed state below; taken first
    std::mutex streamingLock; // pendingText, pendingThinking, the stream and live caches and
                              // toolCallPreview; taken after uiLock, never before it

    std::optional<ViewSettings> settings;
    ThemeState theme;
    AmbiguousWidths widths;
    bool hyperlinksDisabled = false;  // links drawn as text and target (tmux, dumb terminals)
    bool hyperlinksSupported = false; // tool views link paths
    bool graphicsSupported = false;   // kitty graphics

    uint16_t terminalWidth = 80;
    uint16_t terminalHeight = 24;
    std::string homeDir;
    std::string cwd;

    bool busy = false;
    bool toolsExpanded = false;
    bool hideThinking = false;
    bool liveThinkingCollapsed = false;

    // Transcript: entry i is transcriptTexts[i] with transcriptItems[i].
    std::vector<std::string> transcriptTexts;
    std::vector<TranscriptItem> transcriptItems;
    uint64_t transcriptGeneration = 0;
    std::vector<uint64_t> thinkingEntries;
    std::vector<uint64_t> userEntries;
    std::vector<uint64_t> collapsedThinking;
    std::vector<ToolItem> toolItems;
    std::vector<CustomMessage> customMessages;
    uint32_t nextImageId = 0;

    // Streamed state (under streamingLock).
    std::string pendingText;
    std::string pendingThinking;
    ToolCallPreview toolCallPreview;
    StreamRenderCache pendingThinkingCache;
    StreamRenderCache pendingTextCache;
    LiveRegionCache liveRegion;

    ImageRegistry imageGeometry;
    FrameWriter frameWriter;

    TranscriptLayout layout;
    uint64_t windowRows = 0;
    uint64_t windowTotalRows = 0;
    uint64_t transcriptTopRow = 0;
    ScrollState transcriptScroll;

    RenderOptions renderOptions() const { return {widths, hyperlinksDisabled}; }
    const ThemePalette& palette() const { return theme.palette; }
    int64_t nowMs() { return monotonicMsRounded(io.monotonicNs()); }
};

// Appends an entry under uiLock and returns its index. The item's kind decides which index
// lists it joins (thinking and user entries).
uint64_t appendTranscriptLine(App& app, std::string text, TranscriptItem item);

} // namespace vesk
