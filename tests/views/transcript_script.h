// A transcript driven by a script of events, printed as the frames a terminal would show: the
// golden files of tests/views/fixtures are these printouts, written by `render_tool --transcript`
// and compared by the views tests. One event per line; "#" starts a comment; in texts "\n",
// "\t", "\e" and "\\" stand for a line feed, a tab, ESC and a backslash.
//
//   size W H                  the terminal's size at the start (no resize effects)
//   resize W H                the console reports a new size
//   note|user|assistant|thinking TEXT   an entry of that kind
//   busy on|off               a run is in progress (the live rows show only then)
//   delta TEXT                streamed answer text arrives
//   thinking-delta TEXT       streamed thinking arrives
//   commit                    the streamed answer becomes an assistant entry
//   tool-start ID NAME ARGS   a tool call starts
//   tool-args ID NAME ARGS    its arguments so far (a preview while no call ID runs)
//   tool-output ID TEXT       its output so far
//   tool-result ID MS TEXT    it finished after MS milliseconds; tool-error the same, failed
//   image ID W H              its result carries a PNG of W × H pixels
//   graphics on|off           kitty graphics
//   advance MS                the monotonic clock moves on
//   scroll N                  the wheel or a page key: N rows (negative: up)
//   scroll-to N [hold] [snap] a jump to row N
//   bottom | top              the ends
//   frame N                   print a window of N rows with the scroll figures
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "platform/io.h"
#include "render/escapes.h"
#include "views/app.h"
#include "views/inline_image.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"
#include "views/transcript_scroll.h"

namespace vesk::test {

inline std::string unescapeScriptText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'e' ? '\x1b' : c;
    }
    return out;
}

// The test's thread stands in for the loop's while the script lives.
class SCOPED_CAPABILITY TranscriptScript {
public:
    TranscriptScript() ACQUIRE(app_.loopThread) : app_(io_, [](std::string_view) {}) {
        app_.consoleSize = [this] {
            return std::optional(console_);
        };
    }
    ~TranscriptScript() RELEASE() {}

    std::string run(std::string_view script) REQUIRES(app_.loopThread) {
        std::istringstream lines{std::string(script)};
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            apply(line);
        }
        return out_.str();
    }

private:
    // The next space-separated word of `rest`, taken off it.
    static std::string word(std::string_view& rest) {
        const size_t space = rest.find(' ');
        std::string w(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return w;
    }

    ToolItem* running(std::string_view id) REQUIRES(app_.loopThread) {
        for (ToolItem& item : app_.transcript.toolItems)
            if (item.running && item.id == id)
                return &item;
        return nullptr;
    }
    uint64_t indexOf(const ToolItem* item) REQUIRES(app_.loopThread) {
        return item - app_.transcript.toolItems.data();
    }

    void addEntry(TranscriptItemKind kind, const std::string& text) REQUIRES(app_.loopThread) {
        std::string rendered;
        switch (kind) {
        case TranscriptItemKind::user:
            renderUserMarkdown(app_.terminal, app_.palette(), text, rendered);
            break;
        case TranscriptItemKind::assistant:
            renderMarkdownMessage(text, app_.terminal.width, rendered, app_.renderOptions());
            break;
        case TranscriptItemKind::thinking:
            renderThinkingBlock(app_.terminal, app_.palette(), text, rendered);
            break;
        default:
            rendered = text;
            break;
        }
        TranscriptItem item;
        if (kind != TranscriptItemKind::note)
            item = TranscriptItem::withSource(kind, text);
        const uint64_t i = appendTranscriptLine(app_.transcript, rendered, std::move(item));
        if (kind == TranscriptItemKind::thinking)
            app_.transcript.thinkingEntries.push_back(i);
        if (kind == TranscriptItemKind::user)
            app_.transcript.userEntries.push_back(i);
    }

    void apply(std::string_view line) REQUIRES(app_.loopThread) {
        std::string_view rest = line;
        const std::string op = word(rest);
        const int64_t nowMs = io_.monotonicNs() / 1'000'000;
        if (op == "size" || op == "resize") {
            const uint16_t w = static_cast<uint16_t>(std::stoi(word(rest)));
            const uint16_t h = static_cast<uint16_t>(std::stoi(word(rest)));
            console_ = {w, h};
            if (op == "size") {
                app_.terminal.width = w;
                app_.terminal.height = h;
            } else {
                handleConsoleResize(app_);
            }
        } else if (op == "note" || op == "user" || op == "assistant" || op == "thinking") {
            const TranscriptItemKind kind = op == "note"        ? TranscriptItemKind::note
                                            : op == "user"      ? TranscriptItemKind::user
                                            : op == "assistant" ? TranscriptItemKind::assistant
                                                                : TranscriptItemKind::thinking;
            addEntry(kind, unescapeScriptText(rest));
        } else if (op == "busy") {
            app_.busy = rest == "on";
        } else if (op == "graphics") {
            app_.terminal.graphicsSupported = rest == "on";
        } else if (op == "delta" || op == "thinking-delta") {
            (op == "delta" ? app_.streamed.pendingText : app_.streamed.pendingThinking) +=
                unescapeScriptText(rest);
        } else if (op == "commit") {
            std::string text;
            text = app_.streamed.pendingText;
            clearPendingText(app_.streamed);
            addEntry(TranscriptItemKind::assistant, text);
        } else if (op == "tool-start") {
            {
                app_.streamed.toolCallPreview.present = false;
                ++app_.streamed.toolCallPreview.version;
            }
            ToolItem item;
            item.id = word(rest);
            item.name = word(rest);
            item.arguments = unescapeScriptText(rest);
            item.startMs = monotonicMsRounded(io_.monotonicNs());
            app_.transcript.toolItems.push_back(std::move(item));
            renderToolItem(app_, app_.transcript.toolItems.size() - 1);
        } else if (op == "tool-args") {
            const std::string id = word(rest);
            const std::string name = word(rest);
            if (ToolItem* item = running(id)) {
                item->arguments = unescapeScriptText(rest);
                renderToolItem(app_, indexOf(item));
            } else {
                ToolCallPreview& p = app_.streamed.toolCallPreview;
                p.present = true;
                p.id = id;
                p.name = name;
                p.arguments.assign(unescapeScriptText(rest));
                ++p.version;
            }
        } else if (op == "tool-output" || op == "tool-result" || op == "tool-error" ||
                   op == "image") {
            ToolItem* item = nullptr;
            const std::string id = word(rest);
            for (ToolItem& candidate : app_.transcript.toolItems)
                if (candidate.id == id)
                    item = &candidate;
            if (!item)
                return;
            if (op == "tool-output") {
                item->partialOutput = unescapeScriptText(rest);
            } else if (op == "image") {
                const uint32_t w = static_cast<uint32_t>(std::stoul(word(rest)));
                const uint32_t h = static_cast<uint32_t>(std::stoul(word(rest)));
                std::string png = "\x89PNG\r\n\x1a\n";
                png += std::string("\0\0\0\x0dIHDR", 8);
                for (uint32_t v : {w, h})
                    for (int shift = 24; shift >= 0; shift -= 8)
                        png += static_cast<char>((v >> shift) & 0xFF);
                png += std::string("\x08\x06\0\0\0", 5);
                item->imageBase64 = base64Encode(png);
                item->imageMime = "image/png";
                const ImageSize size = readImageSize(*item->imageBase64, "image/png");
                item->imageWidth = size.width;
                item->imageHeight = size.height;
                item->imageSizeKnown = size.known;
                renderInlineImage(app_, *item);
            } else {
                item->running = false;
                item->isError = op == "tool-error";
                item->durationMs = std::stoull(word(rest));
                item->result = unescapeScriptText(rest);
                item->partialOutput.clear();
            }
            renderToolItem(app_, indexOf(item));
        } else if (op == "advance") {
            io_.monoNs += std::stoll(word(rest)) * 1'000'000;
        } else if (op == "scroll") {
            scrollTranscriptLines(app_.navigation, app_.io, std::stoll(word(rest)));
        } else if (op == "scroll-to") {
            const uint64_t n = std::stoull(word(rest));
            const bool hold = rest.find("hold") != std::string_view::npos;
            const bool snap = rest.find("snap") != std::string_view::npos;
            setScrollOffset(app_.navigation.scroll, n, hold, snap, nowMs);
        } else if (op == "bottom") {
            jumpToLatest(app_.navigation, app_.io);
        } else if (op == "top") {
            scrollToTop(app_.navigation.scroll, nowMs);
        } else if (op == "frame") {
            frame(std::stoull(word(rest)));
        } else {
            out_ << "?? " << line << "\n";
        }
    }

    void frame(uint64_t rows) REQUIRES(app_.loopThread) {
        std::vector<std::string> out;
        renderTranscriptEntries(app_, out, rows);
        const ScrollState& s = app_.navigation.scroll;
        const ThumbGeometry thumb = thumbGeometry(s);
        out_ << "== frame " << app_.terminal.width << "x" << rows << " offset=" << s.offset
             << " total=" << s.total << " following=" << s.following << " held=" << s.heldAtBottom
             << " thumb=" << thumb.top << "+" << thumb.size << " step=" << thumb.step
             << " shown=" << s.scrollbarShown << "\n";
        for (const std::string& row : out)
            out_ << "|" << shown(row) << "|\n";
    }

    FakeIo io_;
    App app_;
    ThreadRoleScope loopRole_{app_.loopThread}; // the test's thread plays the role at run time
    TerminalSize console_{80, 24};
    std::ostringstream out_;
};

inline std::string runTranscriptScript(std::string_view script) {
    TranscriptScript s;
    return s.run(script);
}

} // namespace vesk::test
