#include "session/html_export.h"

#include <cstdint>
#include <cstring>

#include "platform/files.h"

namespace vesk {

namespace {

constexpr std::string_view kPageOpen = "<!doctype html>\n<html><head><meta charset=\"utf-8\">";
constexpr std::string_view kStyle =
    "<style>body{font:14px/1.5 system-ui,sans-serif;max-width:800px;margin:2rem auto;padding:0 "
    "1rem}"
    ".msg{margin:1rem 0;padding:.6rem 1rem;border-radius:8px}"
    ".user{background:#eef2ff}.assistant{background:#f0fdf4}.tool{background:#f8fafc;border-left:"
    "3px solid #94a3b8}"
    ".role{font-weight:600;font-size:12px;opacity:.6;text-transform:uppercase}"
    "pre{white-space:pre-wrap;word-break:break-word;font:13px/1.4 ui-monospace,monospace}"
    "</style></head><body>";
constexpr std::string_view kPageClose = "</body></html>\n";

struct RoleLook {
    std::string_view cssClass;
    std::string_view label;
};

RoleLook roleLook(MessageRole role) {
    switch (role) {
    case MessageRole::User:
        return {"user", "user"};
    case MessageRole::Assistant:
        return {"assistant", "assistant"};
    case MessageRole::ToolResult:
        return {"tool", "tool"};
    case MessageRole::BashExecution:
        return {"tool", "bash_execution"};
    case MessageRole::System:
        break;
    }
    return {"tool", "system"};
}

void appendBlock(std::string& out, const ContentBlock& block) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        appendHtmlEscaped(out, text->text);
    } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
        out += "[thinking] ";
        appendHtmlEscaped(out, thinking->thinking);
    } else if (const auto* call = std::get_if<ToolCall>(&block)) {
        out += "[call ";
        appendHtmlEscaped(out, call->name);
        out += "] ";
        appendHtmlEscaped(out, call->arguments);
    } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        out += "[result ";
        appendHtmlEscaped(out, result->toolName ? std::string_view(*result->toolName) : "tool");
        out += "] ";
        appendHtmlEscaped(out, result->text);
    }
    // Session lines hold no images, so a context read from one has none to show.
}

void appendMessageBlock(std::string& out, const Message& message) {
    const RoleLook look = roleLook(message.role);
    out += "<div class=\"msg ";
    out += look.cssClass;
    out += "\"><div class=\"role\">";
    appendHtmlEscaped(out, look.label);
    out += "</div><pre>";
    for (size_t i = 0; i < message.content.size(); ++i) {
        if (i > 0)
            out += '\n';
        appendBlock(out, message.content[i]);
    }
    out += "</pre></div>\n";
}

// The first "&", "<" or ">" at or after `from`, or the text's size. Eight bytes are tested at a
// time (a word holds one of the bytes exactly when one of the three XORs has a zero byte), since a
// long page is megabytes of tool output with few of them.
size_t findHtmlSpecial(std::string_view text, size_t from) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    auto hasByte = [](uint64_t word, uint8_t c) {
        const uint64_t v = word ^ (kOnes * c);
        return (v - kOnes) & ~v & kHighs;
    };
    size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (hasByte(word, '&') | hasByte(word, '<') | hasByte(word, '>'))
            break;
    }
    for (; i < text.size(); ++i)
        if (text[i] == '&' || text[i] == '<' || text[i] == '>')
            return i;
    return text.size();
}

// The page's size before escaping: enough to build it without growing the text many times.
size_t pageSizeHint(const SessionContext& context) {
    size_t size = 4096;
    for (const auto& message : context.messages) {
        size += 96;
        for (const auto& block : message.content)
            std::visit(
                [&](const auto& b) {
                    using T = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<T, TextBlock>)
                        size += b.text.size() + 1;
                    else if constexpr (std::is_same_v<T, ThinkingBlock>)
                        size += b.thinking.size() + 12;
                    else if constexpr (std::is_same_v<T, ToolCall>)
                        size += b.name.size() + b.arguments.size() + 10;
                    else if constexpr (std::is_same_v<T, ToolResultBlock>)
                        size += b.text.size() + 32;
                },
                block);
    }
    return size + size / 16;
}

} // namespace

void appendHtmlEscaped(std::string& out, std::string_view text) {
    // Copies runs between the three special bytes whole: tool output is most of a long page.
    size_t start = 0;
    for (size_t i = findHtmlSpecial(text, 0); i < text.size(); i = findHtmlSpecial(text, start)) {
        out.append(text.data() + start, i - start);
        const char c = text[i];
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
}

std::string renderSessionHtml(std::string_view title, const SessionContext& context) {
    std::string page;
    page.reserve(pageSizeHint(context));
    page += kPageOpen;
    page += "<title>";
    appendHtmlEscaped(page, title);
    page += "</title>";
    page += kStyle;
    page += "<h1>";
    appendHtmlEscaped(page, title);
    page += "</h1>";
    for (const auto& message : context.messages)
        appendMessageBlock(page, message);
    page += kPageClose;
    return page;
}

Result<void> exportSessionHtml(const SessionStore& store, const std::string& outputPath) {
    const std::string title = store.name().value_or(store.id());
    auto context = buildSessionContext(store);
    if (!context)
        return fail(context.error());
    const std::string page = renderSessionHtml(title, *context);
    if (!writeFileAtomic(outputPath, page))
        return fail(Error::CannotWrite);
    return {};
}

Result<std::string> formatExportHtmlPath(std::string_view sessionPath) {
    constexpr std::string_view kSuffix = ".html";
    if (sessionPath.size() + kSuffix.size() > kExportPathLimit)
        return fail(Error::NoSpaceLeft);
    std::string path(sessionPath);
    path += kSuffix;
    return path;
}

} // namespace vesk
