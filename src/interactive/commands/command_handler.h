// What the handler of a command gives back, and the note it leaves when what it was asked to do
// failed: red, so that it stands out from the grey notes of what went right. The handlers sit in
// the command table (slash_commands.cpp), which calls them through a pointer the analysis does
// not follow: each one checks the loop's thread at its entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "views/app.h"

namespace vesk {

// How a command ended. Unused: the key did nothing here (a run holds it for the loop after the
// run).
enum class CommandEnd : uint8_t { Done, Quit, Unused };

inline void addRedNote(TranscriptModel& transcript, std::string_view text) {
    std::string note = "\x1b[91m";
    note.append(text).append("\x1b[0m");
    appendTranscriptLine(transcript, std::move(note), TranscriptItem{});
}

} // namespace vesk
