/*
 * Loads prompt templates from the project folder, then the user folder, turning each ".md" file
 * into a command name, its text after any frontmatter block, and a one-line description.
 * `loadPromptTemplates` calls `loadPromptTemplateDir` once per folder; each file is read through
 * `readResourceFile`, then `templateContent` drops the header and `templateDescription` takes the
 * first non-blank line of what remains.
 */
#include "resources/prompt_templates.h"

#include <new>

#include "base/text.h"
#include "platform/files.h"
#include "platform/folder_walk.h"

namespace vesk {

std::string_view templateContent(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text.substr(start, 3) != "---")
        return text;
    size_t lineEnd = text.find_first_of("\r\n", start);
    // The opening line must end and leave at least four bytes for "\n---": "---\n" gives lineEnd 3
    // and size 4, so 4 - 3 = 1 and the whole text is content.
    if (lineEnd == std::string_view::npos || text.size() - lineEnd < 4)
        return text;
    // The search starts at the opening line's own break, so "---\n---" closes at once (close 3,
    // body 7) and the content is empty.
    size_t close = text.find("\n---", lineEnd);
    if (close == std::string_view::npos)
        return text;
    // Only the "---" is skipped: anything after it on the closing line, such as the last "-" of
    // "----", stays at the start of the content.
    size_t body = close + 4;
    while (body < text.size() && (text[body] == '\r' || text[body] == '\n'))
        ++body;
    return text.substr(body);
}

std::string templateDescription(std::string_view content) {
    for (;;) {
        size_t end = content.find_first_of("\r\n");
        std::string_view line = trimSpacesTabs(content.substr(0, end));
        if (!line.empty()) {
            if (line.size() > kPromptDescriptionLimit)
                return std::string(line.substr(0, kPromptDescriptionLimit)) + "...";
            return std::string(line);
        }
        if (end == std::string_view::npos)
            break;
        content.remove_prefix(end + 1);
    }
    return {};
}

void loadPromptTemplateDir(std::vector<PromptTemplate>& out, const std::string& folder,
                           std::string_view source, ResourceFileCache* files) {
    auto dir = OpenFolder::open(folder);
    if (!dir)
        return;
    auto listing = listFolderEntries(*dir);
    if (!listing)
        return;
    // One buffer is handed to every read in this folder.
    std::string scratch;
    for (const FolderItem& entry : listing->entries) {
        if (entry.kind != EntryKind::File && entry.kind != EntryKind::Link)
            continue;
        // ".md" alone is rejected, so a name is never empty.
        if (entry.name.size() < 4 || !entry.name.ends_with(".md"))
            continue;
        try {
            // A link is followed to its file; one to anything but a regular file reads as nothing.
            auto text = readResourceFile(files, *dir, entry.name, folder + "/" + entry.name,
                                         kPromptTemplateFileLimit, scratch);
            if (!text || !*text)
                continue;
            std::string_view content = templateContent(**text);
            out.push_back({entry.name.substr(0, entry.name.size() - 3), std::string(content),
                           templateDescription(content), source});
        } catch (const std::bad_alloc&) {
            // Out of memory for one template: it is dropped, the others stay.
        }
    }
}

std::vector<PromptTemplate> loadPromptTemplates(std::string_view agentDir, std::string_view cwd,
                                                bool projectResourcesAllowed,
                                                ResourceFileCache* files) {
    std::vector<PromptTemplate> out;
    // The project folder goes first, so its template of a shared name comes first in `out`.
    if (projectResourcesAllowed)
        loadPromptTemplateDir(out, std::string(cwd) + "/.mivo/prompts", "p", files);
    loadPromptTemplateDir(out, std::string(agentDir) + "/prompts", "u", files);
    return out;
}

} // namespace vesk
