#include "app/prompt_input.h"

#include "app/paths.h"
#include "base/base64.h"
#include "platform/files.h"
#include "platform/stdio.h"

namespace vesk {

std::optional<std::string_view> detectImageMimeType(std::string_view b) {
    if (b.size() >= 8 && b.starts_with("\x89PNG"))
        return "image/png";
    if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (b.size() >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a")))
        return "image/gif";
    // The twelve-byte check lets substr(8, 4) read a whole tag, so a RIFF file with any other tag
    // at offsets 8 to 11 falls through to none.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

Error reportUnreadableAttachment(std::string_view path, Error error) {
    std::string line;
    // NotDir is reported and returned as FileNotFound, so the caller sees one error for both
    // cases.
    if (error == Error::FileNotFound || error == Error::NotDir) {
        line = "error: file not found: " + std::string(path);
        error = Error::FileNotFound;
    } else if (error == Error::FileTooBig) {
        line = "error: file too large: " + std::string(path) + " (the limit is " +
               std::to_string(kAttachmentFileLimit / (1024 * 1024)) + " MiB)";
    } else {
        line = "error: cannot read file: " + std::string(path) + " (" +
               std::string(errorName(error)) + ")";
    }
    writeStderr(line + "\n");
    return error;
}

Result<PromptAttachments> loadPromptAttachments(std::string_view cwd,
                                                std::span<const std::string> paths) {
    PromptAttachments out;
    std::string text;
    for (const auto& path : paths) {
        // Only a path beginning with '/' is used as given; any other path is joined to cwd, and
        // that resolved form appears in messages and file elements.
        std::string resolved = path.starts_with('/') ? path : joinPath(cwd, path);
        // One byte short of the limit: a file that reaches it is refused.
        auto bytes = readFile(resolved, kAttachmentFileLimit - 1);
        if (!bytes)
            return fail(reportUnreadableAttachment(resolved, bytes.error()));
        if (bytes->empty())
            continue;
        if (auto mime = detectImageMimeType(*bytes)) {
            // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes
            // the name.
            const std::string_view name =
                std::string_view(resolved).substr(resolved.rfind('/') + 1);
            out.images.push_back({base64Encode(*bytes), std::string(*mime), std::string(name)});
            text += "<file name=\"" + resolved + "\"></file>\n";
            continue;
        }
        std::string_view content = *bytes;
        if (content.starts_with("\xEF\xBB\xBF"))
            content.remove_prefix(3);
        text += "<file name=\"" + resolved + "\">\n";
        text += content;
        text += "\n</file>\n";
    }
    if (!text.empty())
        out.text = std::move(text);
    return out;
}

std::string_view trimPromptBlanks(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> readPipedInput(bool rpcMode) {
    if (rpcMode || stdinIsTerminal())
        return std::nullopt;
    std::string buffer = readStdinToEnd();
    std::string_view trimmed = trimPromptBlanks(buffer);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

Result<std::optional<std::string>> composeInitialPrompt(
    const std::optional<std::string>& piped, const std::optional<std::string>& attachmentsText,
    const std::optional<std::string>& promptArgument, const PromptTemplateExpander& expand) {
    std::string buffer;
    // The line feed starts what follows on its own line: piped "a" with the argument "b" gives
    // "a\nb".
    if (piped) {
        buffer += *piped;
        buffer += '\n';
    }
    if (attachmentsText)
        buffer += *attachmentsText;
    if (promptArgument)
        buffer += *promptArgument;
    if (buffer.empty())
        return std::optional<std::string>{};
    // Only the joined text's first character counts, so a template is found only when the first
    // non-empty piece begins with '/'. An expander that answers none leaves the text unexpanded.
    if (expand && buffer.starts_with('/')) {
        auto expanded = expand(buffer);
        if (!expanded)
            return fail(expanded.error());
        if (*expanded)
            return std::optional<std::string>{std::move(**expanded)};
    }
    return std::optional<std::string>{std::move(buffer)};
}

} // namespace vesk
