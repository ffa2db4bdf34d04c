// The conversation of the current branch as one self-contained HTML page: an inline style sheet,
// no script, nothing fetched from outside. What the page shows is what the model sees (the
// session context): abandoned branches are not on it, a compaction's summary opens it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "session/session_context.h"
#include "session/session_store.h"

namespace vesk {

// The page of a title and a context, byte for byte, held whole: what the export writes of the
// same context.
std::string renderSessionHtml(std::string_view title, const SessionContext& context);

// Writes the page of the store's current branch to the path (relative to the current directory),
// replacing a file that is there through a temporary file and a rename, so a failed export never
// leaves a half-written page or a damaged old one. The page goes to the temporary file as it is
// rendered, straight from the session's lines: a long session's page is never held whole, nor
// its messages built. Missing folders are not created. Errors: the context's (InvalidEntry),
// CannotWrite when the file cannot be written, whatever the cause.
Result<void> exportSessionHtml(const SessionStore& store, const std::string& outputPath);

// The default output: the session file's path with ".html" added (".jsonl" stays). NoSpaceLeft
// when the result exceeds 512 bytes.
inline constexpr size_t kExportPathLimit = 512;
Result<std::string> formatExportHtmlPath(std::string_view sessionPath);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;"; every other byte copied.
void appendHtmlEscaped(std::string& out, std::string_view text);

} // namespace vesk
