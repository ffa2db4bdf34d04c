// Rendering the transcript's entries by kind (user prompts, thinking, compaction notices, skill
// blocks) and rendering entries again: all of them after a width or theme change, one after its
// expansion or collapse changed. Also noticing a new console size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/markdown.h"
#include "views/app.h"
#include "views/transcript_records.h"

namespace vesk {

// max(terminal width, 3) − 2.
uint64_t contentWidth(const TerminalFacts& terminal);

// The user block: an empty row, the markdown rows, an empty row, all on the user background.
void renderUserMarkdown(const TerminalFacts& terminal, const ThemePalette& palette,
                        std::string_view text, std::string& out);
// One row on `background` across the terminal width; a line feed first when out is not empty.
void padLinesWithBackground(const TerminalFacts& terminal, std::string& out, std::string_view line,
                            std::string_view background);
std::vector<StyledLine> renderThinkingMarkdown(const TerminalFacts& terminal,
                                               const ThemePalette& palette, std::string_view text,
                                               MarkdownBlockState& state, bool trim);
void renderThinkingBlock(const TerminalFacts& terminal, const ThemePalette& palette,
                         std::string_view text, std::string& out);
void renderCompactionNotice(const ThemePalette& palette, const CompactionNotice& notice,
                            std::string& out);
void renderCustomMessageBlock(const TerminalFacts& terminal, const ViewOptions& view,
                              const CustomMessage& message, std::string& out);

// The collapsed form of a thinking entry.
std::string collapsedThinkingText(const ThemePalette& palette);

// Renders custom message i and stores it in its entry (appending one the first time).
void renderCustomMessageItem(TranscriptModel& transcript, const TerminalFacts& terminal,
                             const ViewOptions& view, uint64_t i);
void rerenderChatItems(App& app) REQUIRES(app.loopThread);
void refreshThinkingItem(TranscriptModel& transcript, const TerminalFacts& terminal,
                         const ThemePalette& palette, uint64_t entry);
// Erases the screen and every image placed on it; the caller has made the frame writer forget
// what the screen showed.
void eraseScreen(App& app) REQUIRES(app.loopThread);
// Reads the console size; true when it changed (then the next frame is a full redraw). A size too
// small to draw is not laid out, but makes the next one that can be drawn a full redraw, even
// when it is the old size.
bool handleConsoleResize(App& app) REQUIRES(app.loopThread);

} // namespace vesk
