/*
 * Appends each non-empty block to the file named at construction, after a separator and, until one
 * append succeeds, a header line describing the terminal.
 */
#include "terminal/frame_dump.h"

#include "platform/log_file.h"

#include <array>

namespace vesk {

namespace {
constexpr size_t kPathLimit = 2048;
}

std::string formatDumpHeader(const DumpHeaderFacts& f) {
    std::string out = "\n== tui " + std::to_string(f.columns) + "x" + std::to_string(f.rows) +
                      " transcript_h=" + std::to_string(f.transcriptHeight) +
                      " vt=" + std::string(consoleStatusName(f.status)) + " ambig";
    static constexpr char kLetters[] = "amb"
                                       "xks";
    // Each ambiguous-width class adds its letter from kLetters followed by its column count.
    for (size_t i = 0; i < kAmbiguousWidthClassCount; ++i)
        ((out += ' ') += kLetters[i]) += std::to_string(f.widths.columns[i]);
    out += " ==\n";
    return out;
}

FrameDump::FrameDump(std::optional<std::string> path) {
    // A path over kPathLimit leaves path_ empty, so enabled() is false and write does nothing.
    if (path && path->size() <= kPathLimit)
        path_ = std::move(path);
}

void FrameDump::write(std::string_view block, const DumpHeaderFacts& facts) {
    if (!path_ || block.empty())
        return;
    std::string header;
    // A failed append leaves the header pending, so the next block carries it, built from that
    // call's facts.
    if (!headerWritten_)
        header = formatDumpHeader(facts);
    std::array<std::string_view, 3> pieces{header, kDumpSeparator, block};
    // The header counts as written once a record carrying it has landed.
    if (appendToLogFile(*path_, pieces))
        headerWritten_ = true;
}

} // namespace vesk
