// The compact numbered diff of an edit's result text. Each line is a prefix (" " context, "-"
// replaced, "+" new), the number right-aligned in the width, a space, the text and LF; the
// interactive edit view colours the lines by that shape.
#pragma once

#include "tools/edit_matching.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Lines shown before every edit and after the last one.
inline constexpr size_t kDiffContextLines = 4;

// For every match: up to 4 context lines before it, its old lines ("-"), the lines that stand in
// their place ("+": the untouched start of the first old line, the new text, the untouched end of
// the last one);
// after the last match up to 4 lines and, when more follow, a line numbered 0 reading "...".
// The counters number the lines shown, not their places in the file.
std::string writeDiff(const EditOutcome& outcome);

void writeDiffLine(std::string& out, char prefix, uint64_t number, size_t width,
                   std::string_view text);

} // namespace vesk
