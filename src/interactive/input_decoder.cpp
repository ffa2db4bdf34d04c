#include "interactive/input_decoder.h"

#include <algorithm>

#include "base/utf8.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal_replies.h"

namespace vesk {

namespace {

LoopEvent idleEvent() {
    return LoopEvent{KeyEvent::of(KeyCode::Unknown), {}};
}

// One polling pass. `event` is set when the pass decides the event itself (a resize, or input
// that ended); `brought` tells whether bytes arrived.
struct Polled {
    std::optional<LoopEvent> event;
    bool brought = false;
};

Polled pollOnce(InputState& s, const PollPass& poll, int timeoutMs,
                const std::function<int64_t()>& nowMs) {
    const size_t before = s.length;
    const PollOutcome o = poll(s, timeoutMs);
    if (o == PollOutcome::Resize)
        return {LoopEvent{KeyEvent::of(KeyCode::Resize), {}}, false};
    if (o == PollOutcome::Closed)
        return {idleEvent(), false};
    const bool brought = o == PollOutcome::Bytes || s.length > before;
    if (brought)
        s.lastReadAtMs = nowMs();
    return {std::nullopt, brought};
}

// The longest cursor-position report, "\e[65535;65535R", less its last byte: how far back a
// report may have begun that the bytes appended now complete.
constexpr size_t kReportTailBytes = 13;

// Pasted bytes join the paste's text; a cursor report the frame writer asked for that arrived
// among them is taken out (the first one only: one was asked for, and a report nobody asked for
// is text the user pasted).
void appendPasteText(InputState& s, std::string_view bytes) {
    const size_t from = s.paste.size() - std::min(s.paste.size(), kReportTailBytes);
    s.paste.append(bytes);
    if (!s.cursorReportOwed)
        return;
    const std::string_view paste = s.paste;
    for (size_t at = paste.find('\x1b', from); at != std::string_view::npos;
         at = paste.find('\x1b', at + 1)) {
        const size_t n = loopSequenceLength(paste.substr(at));
        const CursorReport report = parseCursorPositionReport(paste.substr(at, n));
        if (n == 0 || !report.valid)
            continue;
        s.cursorReport = report;
        s.cursorReportOwed = false;
        s.paste.erase(at, n);
        return;
    }
}

LoopEvent endPaste(InputState& s) {
    s.pasteActive = false;
    std::string text = pastedText(s.paste);
    s.paste.clear();
    if (text.empty())
        return idleEvent();
    return LoopEvent{KeyEvent::of(KeyCode::Paste), std::move(text), s.lastReadAtMs};
}

} // namespace

int waitMsUntil(int64_t deadlineMs, int64_t nowMs) {
    if (deadlineMs == kNoDeadline)
        return -1;
    return static_cast<int>(std::clamp<int64_t>(deadlineMs - nowMs, 0, INT32_MAX));
}

std::string pastedText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            out += bytes[i];
            continue;
        }
        out += '\n';
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
    }
    // A byte that begins no character is one replacement character, as when typed.
    return isValidUtf8(out) ? out : sanitizeUtf8(out);
}

size_t loopSequenceLength(std::string_view b) {
    if (b.empty())
        return 0;
    const auto first = static_cast<unsigned char>(b[0]);
    if (first != 0x1b)
        return utf8InputSequenceLength(b);
    if (b.size() < 2)
        return 0;
    if (b[1] == '[') {
        if (b.size() < 3)
            return 0;
        if (b.size() >= 5 && (b.starts_with("\x1b[200") || b.starts_with("\x1b[201")))
            return b.size() >= 6 ? 6 : 0;
        for (size_t i = 2; i < b.size(); ++i) {
            const auto c = static_cast<unsigned char>(b[i]);
            if (c >= 0x40 && c <= 0x7E)
                return i + 1;
        }
        return 0;
    }
    if (b[1] == 'O')
        return b.size() >= 3 ? 3 : 0;
    // ESC ESC is Escape followed by another sequence (a terminal reply often comes right behind
    // the key), not Alt+Escape: taken together, the Escape would be lost and the reply typed.
    if (b[1] == '\x1b')
        return 1;
    return 2;
}

bool isKeyReleaseReport(std::string_view seq) {
    if (seq.size() < 3)
        return false;
    for (size_t i = 0; i + 2 < seq.size(); ++i) {
        if (seq[i] != ':' || seq[i + 1] != '3')
            continue;
        const char f = seq[i + 2];
        if (std::string_view("u~ABCDHFPQS").find(f) != std::string_view::npos)
            return true;
    }
    return false;
}

PasteScan scanPaste(std::string_view bytes) {
    if (const size_t end = bytes.find(kPasteEnd); end != std::string_view::npos)
        return {end, end + kPasteEnd.size(), true};
    // A tail that may be the first bytes of the end marker waits for the rest.
    size_t keep = std::min(bytes.size(), kPasteEnd.size() - 1);
    while (keep > 0 && !kPasteEnd.starts_with(bytes.substr(bytes.size() - keep)))
        --keep;
    return {bytes.size() - keep, bytes.size() - keep, false};
}

std::optional<LoopEvent> takeSequence(InputState& s, size_t n, uint8_t decoderSwitches,
                                      int64_t nowMs) {
    const std::string_view seq = s.pending().substr(0, n);
    std::optional<LoopEvent> event;
    if (auto flags = seq.size() >= 5 ? parseKittyFlagsReport(seq) : std::nullopt) {
        s.kittyFlags = *flags;
        s.kittyFlagsNonZero = *flags != 0;
        s.replyConsumed = true;
    } else if (isDeviceAttributesReply(seq)) {
        s.deviceAttributesPending = true;
        s.replyConsumed = true;
    } else if (CursorReport report = parseCursorPositionReport(seq); report.valid) {
        s.cursorReport = report;
        s.cursorReportOwed = false;
        s.replyConsumed = true;
    } else if (isKeyReleaseReport(seq)) {
        // dropped
    } else if (seq == kPasteStart) {
        s.paste.clear();
        s.pasteActive = true;
        s.pasteInputAtMs = nowMs;
    } else if (seq == kPasteEnd) {
        // an end marker without a paste: dropped
    } else if (auto key = parseKeySequence(seq, decoderSwitches)) {
        event = LoopEvent{*key, {}, s.lastReadAtMs};
    }
    s.drop(n);
    return event;
}

LoopEvent produceEvent(InputState& s, const PollPass& poll, int64_t housekeepingAtMs,
                       uint8_t decoderSwitches, const std::function<int64_t()>& nowMs,
                       int64_t restWaitMs) {
    for (;;) {
        if (s.pasteActive) {
            // Inside a paste only its end marker counts: key sequences and terminal replies are
            // pasted text (but for a cursor report we are owed), and a pause (a slow terminal, a
            // multiplexer) does not end it.
            const PasteScan scan = scanPaste(s.pending());
            appendPasteText(s, s.pending().substr(0, scan.textBytes));
            s.drop(scan.consumed);
            if (scan.ended)
                return endPaste(s);
            const int64_t silenceEndMs = s.pasteInputAtMs + kPasteSilenceMs;
            Polled polled =
                pollOnce(s, poll, waitMsUntil(std::min(housekeepingAtMs, silenceEndMs), nowMs()), nowMs);
            if (polled.event)
                return std::move(*polled.event);
            if (polled.brought) {
                s.pasteInputAtMs = nowMs();
                continue;
            }
            if (nowMs() >= silenceEndMs) {
                // The end marker never came: what arrived is the paste, and it is not submitted.
                appendPasteText(s, s.pending());
                s.length = 0;
                return endPaste(s);
            }
            return idleEvent();
        }

        if (s.length == 0) {
            Polled polled = pollOnce(s, poll, waitMsUntil(housekeepingAtMs, nowMs()), nowMs);
            if (polled.event)
                return std::move(*polled.event);
            if (!polled.brought)
                return idleEvent();
            continue;
        }

        size_t n = loopSequenceLength(s.pending());
        if (n == 0) {
            // A post or a signal does not cut the wait short: the loop looks at what they
            // announced once this sequence is settled.
            const int64_t restDueMs = nowMs() + restWaitMs;
            bool arrived = false;
            for (int64_t now = nowMs(); !arrived && now < restDueMs; now = nowMs()) {
                Polled polled = pollOnce(s, poll, waitMsUntil(restDueMs, now), nowMs);
                if (polled.event)
                    return std::move(*polled.event);
                arrived = polled.brought;
            }
            if (arrived)
                continue;
            if (s.pending() == "\x1b") {
                s.drop(1);
                return LoopEvent{KeyEvent::of(KeyCode::Escape), {}, s.lastReadAtMs};
            }
            s.length = 0;
            return idleEvent();
        }

        std::optional<LoopEvent> event = takeSequence(s, n, decoderSwitches, nowMs());
        if (event)
            return std::move(*event);
        if (s.replyConsumed) {
            s.replyConsumed = false;
            return idleEvent();
        }
    }
}

} // namespace vesk
