/*
 * Turns the file an external editor wrote into an EditedText. It reads at most one byte past the
 * limit, cuts at a character boundary, rejects text that is not UTF-8 and trims trailing line ends
 * and spaces. Every outcome that leaves something untaken sets keepFile and a red note naming the
 * sanitized path.
 */
#include "interactive/external_edit.h"

#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "render/styled_text.h"

namespace vesk {

namespace {

std::string_view trimTrailing(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

std::string redNote(std::string_view text) {
    return "\x1b[91m" + std::string(text) + "\x1b[0m";
}

// The limit in whole MiB when it is one (the usual case), else in bytes.
std::string limitText(size_t limit) {
    // Example: 8 << 20 gives "8 MiB"; 1000 gives "1000 bytes".
    if (limit % (size_t{1} << 20) == 0)
        return std::to_string(limit >> 20) + " MiB";
    return std::to_string(limit) + " bytes";
}

} // namespace

EditedText takeEditedText(const std::string& path, size_t limit) {
    EditedText out;
    const std::string shownPath = sanitizeTerminalText(path);
    std::string data;
    // One byte past the limit tells a text that fills it from one that goes beyond.
    if (auto read = readRegularFilePrefix(path, data, limit + 1); !read) {
        // A missing file has nothing to keep, so keepFile stays false.
        if (read.error() == Error::FileNotFound) {
            out.note = redNote("the editor left no file: the prompt is unchanged");
            return out;
        }
        out.keepFile = true;
        out.note = redNote("the edited text could not be read (" +
                           std::string(errorName(read.error())) +
                           "): the prompt is unchanged, the text is kept in " + shownPath);
        return out;
    }
    const bool cut = data.size() > limit;
    // utf8Prefix stops the cut from splitting a character, so a valid text cut at the limit still
    // passes the check below.
    const std::string_view taken = cut ? utf8Prefix(data, limit) : std::string_view(data);
    if (!isValidUtf8(taken)) {
        out.keepFile = true;
        out.note = redNote("the edited text is not UTF-8: the prompt is unchanged, the text is "
                           "kept in " +
                           shownPath);
        return out;
    }
    out.text = std::string(trimTrailing(taken));
    // A cut text still replaces the draft; only its start is taken.
    if (cut) {
        out.keepFile = true;
        out.note = redNote("the edited text is longer than " + limitText(limit) +
                           ": the prompt holds its start, the whole text is kept in " + shownPath);
    }
    return out;
}

} // namespace vesk
