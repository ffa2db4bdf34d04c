#include "session/html_export.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <thread>
#include <vector>

#include "agent/message_json.h"
#include "base/json/json_scan.h"
#include "base/mutex.h"
#include "platform/files.h"
#include "session/message_line_reader.h"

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
constexpr size_t kParallelFrom = 8u << 20;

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

namespace {

// The page as it is rendered. Without a file it is held whole; with one it goes to the file in
// pieces of about a megabyte as it grows, so the page of a long session is never held whole and
// the one buffer, reused, stays in the processor's cache on its way to the file.
class PageOut {
public:
    PageOut() = default;
    explicit PageOut(AtomicFileWriter& file) : file_(&file) {
        text_.reserve(kFlushAt + 5 * kEscapePiece + 64 * 1024);
    }

    void put(std::string_view text) { text_.append(text); }
    void put(char c) { text_ += c; }
    // Long texts go in pieces, each escaped (at most five times its size) and then passed on.
    void putEscaped(std::string_view text) {
        while (text.size() > kEscapePiece) {
            appendHtmlEscaped(text_, text.substr(0, kEscapePiece));
            text.remove_prefix(kEscapePiece);
            passOnWhenFull();
        }
        appendHtmlEscaped(text_, text);
        passOnWhenFull();
    }
    // Text rendered elsewhere: passed on as it stands, after what this page holds.
    void putRendered(std::string_view text) {
        if (!file_) {
            put(text);
            return;
        }
        passOn();
        if (ok_ && !text.empty() && !file_->write(text))
            ok_ = false;
    }
    void passOnWhenFull() {
        if (file_ && text_.size() >= kFlushAt)
            passOn();
    }
    // False once a write failed: the rest of the page need not be rendered.
    bool ok() const { return ok_; }
    // Passes on what is left; false when any write failed.
    bool finish() {
        if (file_)
            passOn();
        return ok_;
    }
    std::string take() { return std::move(text_); }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    static constexpr size_t kFlushAt = 1u << 20;
    static constexpr size_t kEscapePiece = 64u << 10;

    void passOn() {
        if (ok_ && !text_.empty() && !file_->write(text_))
            ok_ = false;
        text_.clear();
    }

    std::string text_;
    AtomicFileWriter* file_ = nullptr;
    bool ok_ = true;
};

void putPageHead(PageOut& out, std::string_view title) {
    out.put(kPageOpen);
    out.put("<title>");
    out.putEscaped(title);
    out.put("</title>");
    out.put(kStyle);
    out.put("<h1>");
    out.putEscaped(title);
    out.put("</h1>");
}

void putMessageOpen(PageOut& out, MessageRole role) {
    const RoleLook look = roleLook(role);
    out.put("<div class=\"msg ");
    out.put(look.cssClass);
    out.put("\"><div class=\"role\">");
    out.putEscaped(look.label);
    out.put("</div><pre>");
}

constexpr std::string_view kMessageClose = "</pre></div>\n";

void putBlock(PageOut& out, const ContentBlock& block) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        out.putEscaped(text->text);
    } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
        out.put("[thinking] ");
        out.putEscaped(thinking->thinking);
    } else if (const auto* call = std::get_if<ToolCall>(&block)) {
        out.put("[call ");
        out.putEscaped(call->name);
        out.put("] ");
        out.putEscaped(call->arguments);
    } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        out.put("[result ");
        out.putEscaped(result->toolName ? std::string_view(*result->toolName) : "tool");
        out.put("] ");
        out.putEscaped(result->text);
    }
    // Session lines hold no images, so a context read from one has none to show.
}

void putMessage(PageOut& out, const Message& message) {
    putMessageOpen(out, message.role);
    bool first = true;
    for (const ContentBlock& block : message.content) {
        if (hasNothingToShow(block))
            continue;
        if (!first)
            out.put('\n');
        first = false;
        putBlock(out, block);
    }
    out.put(kMessageClose);
}

// Renders the context messages of session entries straight from their lines: the text of a
// message line is decoded and escaped on its way to the page, so the messages of a long session
// are never built (and their hundred megabytes never copied and freed) for one export. It writes
// what putMessage writes of the message that readMessageLine gives, which it builds only for the
// lines the quick reader leaves to the full one. One per thread: it keeps its buffers.
class EntryRenderer {
public:
    void put(PageOut& out, const SessionEntryRef& entry) {
        if (entry.kind != SessionEntryKind::Message) {
            if (auto message = contextMessageOf(entry))
                putMessage(out, *message);
            return;
        }
        switch (readMessageLineParts(entry.line, entry.checkedObject, parts_)) {
        case MessageLineReading::Message:
            putParts(out);
            break;
        case MessageLineReading::NoMessage:
            break;
        case MessageLineReading::Deferred:
            if (auto message = parseMessageJson(entry.line))
                putMessage(out, *message);
            break;
        }
    }

private:
    static bool isString(std::optional<std::string_view> raw) {
        return raw && raw->size() >= 2 && raw->front() == '"';
    }

    // A raw JSON string value, decoded and escaped.
    void putString(PageOut& out, std::string_view raw) {
        const std::string_view body = raw.substr(1, raw.size() - 2);
        if (body.find('\\') == std::string_view::npos) {
            out.putEscaped(body);
            return;
        }
        scratch_.clear();
        appendJsonStringValue(scratch_, raw);
        out.putEscaped(scratch_);
    }

    void putPart(PageOut& out, const RawContentBlock& part) {
        switch (part.kind) {
        case ContentBlockKind::Text:
            putString(out, part.value);
            break;
        case ContentBlockKind::Thinking:
            out.put("[thinking] ");
            putString(out, part.value);
            break;
        case ContentBlockKind::ToolCall:
            out.put("[call ");
            if (isString(part.name))
                putString(out, *part.name);
            out.put("] ");
            if (part.arguments) {
                scratch_.clear();
                writeJsonTextCompact(scratch_, *part.arguments, kMaxMessageLineNesting);
                out.putEscaped(scratch_);
            }
            break;
        case ContentBlockKind::ToolResult:
            out.put("[result ");
            if (isString(part.name))
                putString(out, *part.name);
            else
                out.put("tool");
            out.put("] ");
            forEachToolResultText(part.value,
                                  [&](std::string_view text) { putString(out, text); });
            break;
        case ContentBlockKind::Image:
        case ContentBlockKind::RedactedThinking:
            break;
        }
    }

    void putParts(PageOut& out) {
        putMessageOpen(out, parts_.role);
        bool first = true;
        for (const RawContentBlock& part : parts_.blocks) {
            if (hasNothingToShow(part))
                continue;
            if (!first)
                out.put('\n');
            first = false;
            putPart(out, part);
        }
        out.put(kMessageClose);
    }

    MessageLineParts parts_;
    std::string scratch_; // decoded text on its way to the page
};

void putEntries(PageOut& out, std::span<const SessionEntryRef* const> entries) {
    EntryRenderer renderer;
    for (const SessionEntryRef* entry : entries) {
        if (!out.ok())
            return;
        renderer.put(out, *entry);
        out.passOnWhenFull();
    }
}

// The entries of a long session rendered on a few threads, in batches of about kBatchBytes of
// lines, each into a buffer of its own; the calling thread passes the buffers to the file in
// order as they complete, so the writing overlaps the rendering. At most a window of batches is
// rendered ahead of the file, so a few megabytes are held whatever the session's size. The
// calling thread renders a batch itself when no helper has taken it yet, so the page is complete
// even when no helper thread can be started. A thread is woken only when another waits for what
// it did: waking every helper at every batch cost more than the rendering it spared.
class ParallelEntries {
public:
    static constexpr size_t kBatchBytes = 512u << 10;
    static constexpr size_t kMaxHelpers = 7;

    ParallelEntries(PageOut& out, std::span<const SessionEntryRef* const> entries)
        : out_(out), entries_(entries) {
        size_t bytes = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            bytes += entries[i]->line.size();
            if (bytes >= kBatchBytes || i + 1 == entries.size()) {
                batchEnds_.push_back(i + 1);
                bytes = 0;
            }
        }
        ready_.assign(batchEnds_.size(), 0);
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        helperCount_ = std::min({kMaxHelpers, cores - 1, batchEnds_.size()});
        slots_.resize(2 * (helperCount_ + 1));
    }

    ~ParallelEntries() { stopHelpers(); }

    void run() {
        try {
            for (size_t h = 0; h < helperCount_; ++h)
                helpers_.emplace_back([this] { helperLoop(); });
        } catch (...) {
            // No thread or no memory for one: those that started and this one do the work.
        }
        for (size_t b = 0; b < batchEnds_.size() && out_.ok(); ++b) {
            size_t unclaimed = b;
            if (next_.compare_exchange_strong(unclaimed, b + 1)) {
                render(b, renderer_);
            } else {
                MutexLock lock(mutex_);
                writerWaitsFor_ = b;
                while (!ready_[b] && !failure_)
                    batchDone_.wait(lock);
                writerWaitsFor_ = kNobody;
                if (failure_)
                    break;
            }
            PageOut& slot = slots_[b % slots_.size()];
            out_.putRendered(slot.text());
            slot.clear();
            bool wake = false;
            {
                MutexLock lock(mutex_);
                ++written_;
                wake = helpersWaiting_ > 0;
            }
            if (wake)
                slotFreed_.notifyAll();
        }
        stopHelpers();
        MutexLock lock(mutex_);
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    static constexpr size_t kNobody = SIZE_MAX;

    void render(size_t batch, EntryRenderer& renderer) {
        const size_t first = batch == 0 ? 0 : batchEnds_[batch - 1];
        PageOut& slot = slots_[batch % slots_.size()];
        for (size_t i = first; i < batchEnds_[batch]; ++i)
            renderer.put(slot, *entries_[i]);
    }

    // Nothing may leave a helper thread (std::terminate): a failure is kept for the caller.
    void helperLoop() noexcept {
        EntryRenderer renderer;
        try {
            for (size_t b = next_.fetch_add(1); b < batchEnds_.size(); b = next_.fetch_add(1)) {
                {
                    MutexLock lock(mutex_);
                    // The batch's buffer is free once the batch a window before it is written.
                    ++helpersWaiting_;
                    while (!stop_ && b >= written_ + slots_.size())
                        slotFreed_.wait(lock);
                    --helpersWaiting_;
                    if (stop_)
                        return;
                }
                render(b, renderer);
                bool wake = false;
                {
                    MutexLock lock(mutex_);
                    ready_[b] = 1;
                    wake = writerWaitsFor_ == b;
                }
                if (wake)
                    batchDone_.notifyOne();
            }
        } catch (...) {
            {
                MutexLock lock(mutex_);
                if (!failure_)
                    failure_ = std::current_exception();
            }
            batchDone_.notifyOne();
        }
    }

    void stopHelpers() {
        {
            MutexLock lock(mutex_);
            stop_ = true;
        }
        slotFreed_.notifyAll();
        for (auto& helper : helpers_)
            helper.join();
        helpers_.clear();
    }

    PageOut& out_;
    std::span<const SessionEntryRef* const> entries_;
    std::vector<size_t> batchEnds_; // one past each batch's last entry
    std::vector<PageOut> slots_;    // batch b renders into slots_[b % size]
    EntryRenderer renderer_;        // the calling thread's
    size_t helperCount_ = 0;
    std::vector<std::thread> helpers_;
    std::atomic<size_t> next_{0}; // the first batch nobody has taken
    Mutex mutex_;                 // guards the fields below
    CondVar batchDone_;           // the writer waits on it
    CondVar slotFreed_;           // helpers wait on it
    std::vector<char> ready_ GUARDED_BY(mutex_);
    size_t written_ GUARDED_BY(mutex_) = 0;
    size_t writerWaitsFor_ GUARDED_BY(mutex_) = kNobody;
    size_t helpersWaiting_ GUARDED_BY(mutex_) = 0;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::exception_ptr failure_ GUARDED_BY(mutex_);
};

} // namespace

std::string renderSessionHtml(std::string_view title, const SessionContext& context) {
    PageOut out;
    putPageHead(out, title);
    for (const auto& message : context.messages)
        putMessage(out, message);
    out.put(kPageClose);
    return out.take();
}

Result<void> exportSessionHtml(const SessionStore& store, const std::string& outputPath) {
    const std::string title = store.name().value_or(store.id());
    auto sources = collectContextSources(store);
    if (!sources)
        return fail(sources.error());
    // The page holds the whole conversation: private to the user, as the session file is.
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    auto file = AtomicFileWriter::create(outputPath, options);
    if (!file)
        return fail(Error::CannotWrite);
    PageOut out(*file);
    putPageHead(out, title);
    if (sources->summaryText)
        putMessage(out, makeUserTextMessage(*sources->summaryText));
    size_t bytes = 0;
    for (const SessionEntryRef* entry : sources->entries)
        bytes += entry->line.size();
    // Threads pay off once there are megabytes of lines to read.
    if (bytes >= kParallelFrom)
        ParallelEntries(out, sources->entries).run();
    else
        putEntries(out, sources->entries);
    out.put(kPageClose);
    // An uncommitted writer removes its temporary file: a failed export leaves the old page.
    if (!out.finish() || !file->commit())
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
