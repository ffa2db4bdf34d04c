// Prompt templates: Markdown files whose text becomes the prompt when the user types "/" and the
// file's name. Read afresh on every use (a file cache only spares reading unchanged files) from
// two folders: the project's cwd + "/.mivo/prompts" (only for a trusted project), then the user's
// agentDir + "/prompts". Both templates of a shared name are kept, the project's first, so a
// lookup by name finds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resources/resource_file_cache.h"

namespace vesk {

struct PromptTemplate {
    std::string name;        // the file name without ".md", case as on disk; never empty
    std::string content;     // the text after the frontmatter block, or the whole text
    std::string description; // content's first non-blank line, cut to 60 bytes + "..."
    std::string_view source; // "p" (project folder) or "u" (user folder)
};

inline constexpr size_t kPromptTemplateFileLimit = 262144;
inline constexpr size_t kPromptDescriptionLimit = 60;

// What a caller without configuration passes as the agent directory, so that only the project's
// templates can load.
inline constexpr std::string_view kNoAgentDir = "/nonexistent-agent-dir";

// Never fails: a missing folder or an unreadable, non-regular or too long file adds nothing.
// `files`, when given, spares reading the template files that have not changed since it read
// them.
std::vector<PromptTemplate> loadPromptTemplates(std::string_view agentDir, std::string_view cwd,
                                                bool projectResourcesAllowed,
                                                ResourceFileCache* files = nullptr);

// Appends the templates of one folder, in the order of its listing.
void loadPromptTemplateDir(std::vector<PromptTemplate>& out, const std::string& folder,
                           std::string_view source, ResourceFileCache* files = nullptr);

// The text after a template's frontmatter block (opened by "---" after any blank lines, closed
// by the first line feed and "---" after the opening line; the block's lines are not read), or
// the whole text when there is none.
std::string_view templateContent(std::string_view text);

// The first line of the content that holds more than spaces and tabs, trimmed, cut to 60 bytes
// followed by "..."; empty when there is none.
std::string templateDescription(std::string_view content);

} // namespace vesk
