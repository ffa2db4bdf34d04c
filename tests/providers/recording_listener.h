// A stream listener that keeps everything it is given, for the provider tests.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "agent/model_stream.h"

namespace vesk::test {

struct RecordingListener : StreamListener {
    std::vector<StreamEvent> events;
    std::vector<std::string> notices;
    std::atomic<bool> abort{false};
    int resets = 0;
    // Text pieces so far, for a watcher on another thread (events itself is not shared).
    std::atomic<size_t> textCount{0};
    // Set the abort flag once this many text pieces have arrived (0: never).
    size_t abortAfterTexts = 0;

    void onStreamEvent(const StreamEvent& e) override {
        events.push_back(e);
        if (e.kind == StreamEventKind::Text)
            ++textCount;
        if (abortAfterTexts && texts() >= abortAfterTexts)
            abort = true;
    }
    void onNotice(std::string_view text) override { notices.emplace_back(text); }
    bool isAbortRequested() const override { return abort.load(); }
    void onStreamReset() override {
        ++resets;
        events.clear();
        textCount = 0;
    }

    size_t texts() const {
        size_t n = 0;
        for (const auto& e : events)
            n += e.kind == StreamEventKind::Text;
        return n;
    }
    std::string text() const {
        std::string out;
        for (const auto& e : events)
            if (e.kind == StreamEventKind::Text)
                out += e.text;
        return out;
    }
    // "T:<text>" "R:<thinking>" "C<index>:<id>|<name>|<args>" (then "|sig=<signature>" when
    // the piece has one) "U:<in>/<out>/<cr>/<cw>/<reason>/<total>" "S:<code>" (then "!" when
    // the service named the output limit, "|<detail>" when the stop has one)
    // "RS:<signature>" "RX:<redacted data>" "TS:<signature>" "RD:<reasoning detail>"
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        auto opt = [](const std::optional<std::string>& s) {
            return s ? *s : std::string("-");
        };
        for (const auto& e : events) {
            switch (e.kind) {
            case StreamEventKind::Text:
                out.push_back("T:" + e.text);
                break;
            case StreamEventKind::Thinking:
                out.push_back("R:" + e.text);
                break;
            case StreamEventKind::ToolCall:
                out.push_back(
                    "C" + std::to_string(e.toolCall.index) + ":" + opt(e.toolCall.id) + "|" +
                    opt(e.toolCall.name) + "|" + opt(e.toolCall.arguments) +
                    (e.toolCall.thoughtSignature ? "|sig=" + *e.toolCall.thoughtSignature : ""));
                break;
            case StreamEventKind::ThinkingSignature:
                out.push_back("RS:" + e.text);
                break;
            case StreamEventKind::RedactedThinking:
                out.push_back("RX:" + e.text);
                break;
            case StreamEventKind::TextSignature:
                out.push_back("TS:" + e.text);
                break;
            case StreamEventKind::ReasoningDetail:
                out.push_back("RD:" + e.text);
                break;
            case StreamEventKind::Usage:
                out.push_back(
                    "U:" + std::to_string(e.usage.input) + "/" + std::to_string(e.usage.output) +
                    "/" + std::to_string(e.usage.cacheRead) + "/" +
                    std::to_string(e.usage.cacheWrite) + "/" + std::to_string(e.usage.reasoning) +
                    "/" + std::to_string(e.usage.totalTokens));
                break;
            case StreamEventKind::Stop:
                out.push_back("S:" + std::to_string(static_cast<int>(e.stop)) +
                              (e.outputLimitNamed ? "!" : "") +
                              (e.text.empty() ? "" : "|" + e.text));
                break;
            }
        }
        return out;
    }
};

} // namespace vesk::test
