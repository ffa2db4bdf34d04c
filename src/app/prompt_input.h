// The first prompt of the run, gathered from piped standard input, the @file arguments and the
// prompt argument, in that order. Images become attachments of the first user message; other
// files are copied into the prompt inside a <file name="..."> element.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "base/error.h"

namespace vesk {

class Io;

// Files named with @ are read up to this size; a file that reaches it counts as unreadable.
inline constexpr size_t kAttachmentFileLimit = 64 * 1024 * 1024;

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the file's first bytes; none for text.
std::optional<std::string_view> detectImageMimeType(std::string_view bytes);

struct PromptAttachments {
    std::optional<std::string> text; // the <file> elements, in argument order
    std::vector<ImageAttachment> images;
};

// Reads every @file (relative paths below cwd). A file that cannot be read prints its cause on
// standard error and fails with it: "error: file not found: <path>" (FileNotFound), "error: file
// too large: <path> (the limit is 64 MiB)" (FileTooBig), or "error: cannot read file: <path>
// (<error>)" with the error of the read (a folder, no access).
Result<PromptAttachments> loadPromptAttachments(std::string_view cwd,
                                                std::span<const std::string> paths);

// Writes the line for an @file that could not be read; returns the error the run ends with.
Error reportUnreadableAttachment(std::string_view path, Error error);

// Standard input trimmed of blanks and line breaks when it is not a terminal and the RPC mode
// does not own it; none when empty.
std::optional<std::string> readPipedInput(bool rpcMode);
// The trimming step alone (space, tab, line feed, carriage return at both ends).
std::string_view trimPromptBlanks(std::string_view text);

// Expands a prompt that begins with "/" and a template's name; none when it names no template.
using PromptTemplateExpander = std::function<Result<std::optional<std::string>>(std::string_view)>;

// Piped text and a line feed, the attachment elements, then the prompt argument, expanded as a
// template when the whole text begins with one. None when everything is empty.
Result<std::optional<std::string>> composeInitialPrompt(
    const std::optional<std::string>& piped, const std::optional<std::string>& attachmentsText,
    const std::optional<std::string>& promptArgument, const PromptTemplateExpander& expand);

} // namespace vesk
