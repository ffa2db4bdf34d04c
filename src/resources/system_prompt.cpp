/*
 * Reads project instruction files and assembles the system prompt text. readContextFile picks one
 * file per folder, collectContextFiles orders them (agent directory first, then from the root down
 * to the working directory), and assembleSystemPrompt appends the sections in a fixed order into a
 * buffer sized up front by promptCapacity; buildSystemPrompt runs collection, then assembly.
 */
#include "resources/system_prompt.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "base/text.h"
#include "platform/files.h"
#include "resources/resource_paths.h"

namespace vesk {
namespace {

constexpr std::string_view kIntroduction =
    "You are a coding assistant running inside mivo, a coding agent harness. Help users inspect "
    "files, run commands, and modify code.";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Each tool becomes a "- name: description" line; an empty list reads "(none)", and the closing
// note appears only after a real list.
std::string toolsText(const std::vector<ToolSummary>& tools) {
    if (tools.empty())
        return "(none)";
    std::string out;
    for (const ToolSummary& tool : tools) {
        if (!out.empty())
            out += '\n';
        out += "- ";
        out += tool.name;
        out += ": ";
        out += tool.description;
    }
    out += "\n\nAdditional tools may be available.";
    return out;
}

std::string rulesText(const std::vector<ToolSummary>& tools) {
    auto has = [&](std::string_view name) {
        return std::any_of(tools.begin(), tools.end(),
                           [&](const ToolSummary& t) { return t.name == name; });
    };
    const std::string_view always =
        "- Be concise in your responses\n- Show file paths clearly when working with files";
    // The bash hint is added only when no grep, find or ls tool is active: tools {bash, read} get
    // it, {bash, ls} do not.
    if (has("bash") && !has("grep") && !has("find") && !has("ls"))
        return concat({"- Use bash for file operations like ls, rg, find\n", always});
    return std::string(always);
}

// Paths and contents are copied as they are, without escaping.
void appendProjectText(std::string& out, const std::vector<ContextFile>& files) {
    out += "Project-specific instructions and guidelines:";
    for (const ContextFile& file : files) {
        out += "\n\n<project_instructions path=\"";
        out += file.path;
        out += "\">\n";
        out += file.content;
        out += "\n</project_instructions>";
    }
}

void appendSection(std::string& prompt, std::string_view name, std::string_view body) {
    prompt += "\n\n<";
    prompt += name;
    prompt += ">\n";
    prompt += body;
    prompt += "\n</";
    prompt += name;
    prompt += '>';
}

} // namespace

std::optional<ContextFile> readContextFile(std::string_view folder, std::string& buffer) {
    // Names are tried in this order and the first readable one ends the search, so
    // AGENTS.override.md hides AGENTS.md in the same folder.
    for (std::string_view name : {"AGENTS.override.md", "AGENTS.md", "CLAUDE.md"}) {
        std::string path = joinResourcePath(folder, name);
        if (!readRegularFilePrefix(path, buffer, kContextFileLimit))
            continue;
        std::string_view content = buffer;
        // The mark is dropped only when something follows it; a file of just those three bytes
        // keeps them.
        if (content.size() > kByteOrderMark.size() && content.starts_with(kByteOrderMark))
            content.remove_prefix(kByteOrderMark.size());
        return ContextFile{std::move(path), std::string(content)};
    }
    return std::nullopt;
}

std::vector<ContextFile> collectContextFiles(std::string_view agentDir, std::string_view cwd) {
    std::string buffer;
    buffer.reserve(kContextFileLimit);
    std::vector<ContextFile> files;
    std::unordered_set<std::string> seen;
    // The agent directory's path goes into seen first, so a walked folder with the same path text
    // is not listed twice.
    if (auto file = readContextFile(agentDir, buffer)) {
        seen.insert(file->path);
        files.push_back(std::move(*file));
    }
    std::vector<ContextFile> walked;
    std::string folder(cwd);
    // Walks from cwd upward until parentFolder gives none or the same folder; walked holds
    // innermost first and is moved over reversed, so for cwd /a/b the order is the agent file,
    // then /, /a, /a/b (those that have a file).
    for (;;) {
        if (auto file = readContextFile(folder, buffer))
            if (seen.insert(file->path).second)
                walked.push_back(std::move(*file));
        auto parent = parentFolder(folder);
        if (!parent || *parent == folder)
            break;
        folder = std::move(*parent);
    }
    std::move(walked.rbegin(), walked.rend(), std::back_inserter(files));
    return files;
}

namespace {

// Enough for the whole prompt, so it is built in one allocation: with hundreds of skills and a
// dozen instruction files it runs to a few hundred kilobytes.
size_t promptCapacity(const SystemPromptInputs& inputs) {
    // 1024 covers the section tags and the tools and rules text; 8 per tool covers "- ", ": " and
    // the newline, and 64 per file its project_instructions tags.
    size_t bytes = 1024 + kIntroduction.size() + inputs.cwd.size() +
                   inputs.appendSystemPrompt.size() +
                   (inputs.systemPrompt ? inputs.systemPrompt->size() : 0) +
                   (inputs.skillsPrompt ? inputs.skillsPrompt->size() : 0);
    for (const ToolSummary& tool : inputs.tools)
        bytes += tool.name.size() + tool.description.size() + 8;
    for (const ContextFile& file : inputs.contextFiles)
        bytes += file.path.size() + file.content.size() + 64;
    return bytes;
}

} // namespace

Result<std::string> assembleSystemPrompt(const SystemPromptInputs& inputs) try {
    std::string prompt;
    prompt.reserve(promptCapacity(inputs));
    // A replacement prompt takes the introduction's place and also drops the tools and rules
    // sections; skills, addendum, project context and cwd follow either way.
    prompt.append(inputs.systemPrompt ? *inputs.systemPrompt : kIntroduction);
    if (!inputs.systemPrompt) {
        appendSection(prompt, "tools", toolsText(inputs.tools));
        appendSection(prompt, "rules", rulesText(inputs.tools));
    }
    if (inputs.skillsPrompt)
        appendSection(prompt, "skills", *inputs.skillsPrompt);
    if (!inputs.appendSystemPrompt.empty())
        appendSection(prompt, "addendum", inputs.appendSystemPrompt);
    if (!inputs.contextFiles.empty()) {
        prompt += "\n\n<project_context>\n";
        appendProjectText(prompt, inputs.contextFiles);
        prompt += "\n</project_context>";
    }
    // The working directory always closes the prompt, even when empty.
    appendSection(prompt, "cwd", inputs.cwd);
    return prompt;
} catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
}

Result<std::string> buildSystemPrompt(SystemPromptInputs inputs, std::string_view agentDir) try {
    // inputs is taken by value, so the collected files are stored in this copy and the caller's
    // inputs stay as they were.
    inputs.contextFiles = collectContextFiles(agentDir, inputs.cwd);
    return assembleSystemPrompt(inputs);
} catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
}

} // namespace vesk
