// Expanding "/name arguments" into the named prompt template's content. The arguments are split
// like a shell's words (blanks separate, single or double quotes group, no escape character) and
// the content's references follow the shell's positional parameters:
//   $N (N from 1, every following digit belongs to it), $@ and $ARGUMENTS (all arguments joined
//   by one space), ${@:N} and ${@:N:L} (a slice), ${X:-default} (X a number, @ or ARGUMENTS).
// A malformed reference stays as written; inserted texts are never scanned again.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "resources/prompt_templates.h"

namespace vesk {

// The first template of that exact name (case matters), or null. An empty name never matches.
const PromptTemplate* findPromptTemplate(std::span<const PromptTemplate> templates,
                                         std::string_view name);

// The arguments of the text after a template's name.
std::vector<std::string> splitTemplateArguments(std::string_view text);

// The most text one expansion may produce. Every "$@" inserts all the arguments, so a template
// a project ships and a long argument line could otherwise ask for gigabytes.
inline constexpr size_t kMaxTemplateExpansionBytes = size_t{1} << 20;

// The content with its references replaced by the arguments; none when that text would be longer
// than kMaxTemplateExpansionBytes.
std::optional<std::string> substituteTemplateArguments(std::string_view content,
                                                       const std::vector<std::string>& arguments);

// The note shown when the named template's expansion is refused for its size.
std::string templateTooLargeNote(std::string_view name);

// The named template's substituted content when the text is "/" + a template's name (ended by a
// blank, a line break or the end) + arguments; otherwise the text unchanged. Errors: TooLarge
// (the expansion would pass kMaxTemplateExpansionBytes; the detail is templateTooLargeNote) and
// OutOfMemory.
DetailedResult<std::string> expandPromptTemplate(std::string_view text,
                                                 std::span<const PromptTemplate> templates);

} // namespace vesk
