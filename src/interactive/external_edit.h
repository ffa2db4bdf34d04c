// Taking back what an external editor (Ctrl+G) left in its file: the prompt editor takes valid
// UTF-8 up to a bound. What it cannot take whole stays in the file, which a note names, so that
// nothing the user wrote there is lost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vesk {

// The most of an edited text the prompt editor takes.
inline constexpr size_t kEditedTextLimit = size_t{8} << 20;

struct EditedText {
    // The new editor text, trailing line feeds, carriage returns and spaces trimmed; none when
    // the draft stays as it was.
    std::optional<std::string> text;
    // For the transcript (escape sequences included); empty when there is nothing to say.
    std::string note;
    // The file holds something the editor did not take: it is not removed.
    bool keepFile = false;
};

// Reads the file the editor wrote. A text over `limit` bytes is cut there (never inside a
// character) and the file kept; a file that cannot be read, or that is not UTF-8, leaves the
// draft as it was and is kept. Each of these says so in the note, with the file's path.
EditedText takeEditedText(const std::string& path, size_t limit = kEditedTextLimit);

} // namespace vesk
