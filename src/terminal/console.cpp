#include "terminal/console.h"

#include "terminal/key_decoder.h"
#include "terminal/terminal_replies.h"

#include <algorithm>
#include <array>

namespace vesk {

namespace {

// An answering terminal replies within milliseconds; a silent one costs this once per probe
// round before the classes keep width 1.
constexpr int kCalibrationReplyMs = 150;
constexpr int kCalibrationInterrupts = 16;
constexpr int kOwedReplyRounds = 24;
constexpr int kOwedReplyWaitMs = 28;
constexpr int kDrainFirstMs = 50;
constexpr int kDrainNextMs = 20;

constexpr std::string_view kMouseModesOff =
    "\x1b[?1006l\x1b[?1004l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

} // namespace

bool mouseMultiplexer(const Io& env) {
    for (std::string_view name : {"TMUX", "ZELLIJ", "STY"})
        if (auto v = env.getEnv(name); v && v->size() <= kEnvValueLimit)
            return true;
    auto value = getEnvOwned(env, "TERM");
    if (!value)
        value = getEnvOwned(env, "TERM_PROGRAM");
    std::string_view v = value ? std::string_view(*value) : std::string_view();
    return v.starts_with("tmux") || v.starts_with("screen");
}

std::string signalRestoreBytes(ScreenLayout layout) {
    std::string bytes = "\x1b[?25h\x1b[>4;0m\x1b[?2004l";
    bytes += kMouseModesOff;
    bytes += "\x1b[<u";
    if (layout == ScreenLayout::Fullscreen)
        bytes += "\x1b[?1049l";
    bytes += "\r\n";
    return bytes;
}

namespace {

// Appends `text` without control characters: C0, DEL and C1 (U+0080..U+009F, C2 80..C2 9F in
// UTF-8), any of which could end the title sequence and start another.
void appendTitleText(std::string& title, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            ++i;
            continue;
        }
        title += static_cast<char>(c);
    }
}

} // namespace

std::string terminalTitle(std::optional<std::string_view> sessionName, std::string_view cwd) {
    while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\'))
        cwd.remove_suffix(1);
    auto cut = cwd.find_last_of("/\\");
    std::string_view folder = cut == std::string_view::npos ? cwd : cwd.substr(cut + 1);
    std::string title = "vesk - ";
    if (sessionName && !sessionName->empty()) {
        appendTitleText(title, *sessionName);
        title += " - ";
    }
    appendTitleText(title, folder);
    return title;
}

Console::Console(ConsoleDevice& device, const Io& env, InputLog* inputLog)
    : device_(device), env_(env), inputLog_(inputLog) {}

void Console::chooseLayout(ScreenLayout layout) {
    regular_ = layout == ScreenLayout::Regular;
    scrollRegionWanted_ = regular_;
}

void Console::setUp() {
    bool outputTerminal = device_.outputIsTerminal();
    if (!outputTerminal)
        status_ = ConsoleStatus::NoConsole;
    // Raw input first: a cursor report is echoed and line-buffered in cooked mode. What was
    // typed before is read first, after what start-up kept (addTypedAhead).
    std::string typedBefore;
    bool inputRaw = device_.beginSession(
        signalRestoreBytes(regular_ ? ScreenLayout::Regular : ScreenLayout::Fullscreen),
        typedBefore);
    pending_ += typedBefore;
    if (outputTerminal) {
        if (!calibrationDone_) {
            calibrate(inputRaw);
            calibrationDone_ = true;
            status_ = ConsoleStatus::Calibrated;
        } else if (status_ == ConsoleStatus::Unknown) {
            status_ = ConsoleStatus::AlreadyOn;
        }
    }
    restored_ = false;
    if (auto size = device_.size(); size && size->columns >= 2 && size->rows >= 3)
        size_ = *size;
    const TerminalSize size = size_.load();

    if (!regular_) {
        write("\x1b[?1049h");
        write("\x1b[?25l");
        write("\x1b[2J\x1b[H");
    } else if (scrollRegionWanted_) {
        scrollRegionWanted_ = false;
        write(formatScrollRegion(size.rows));
    }
    if (regular_)
        write("\x1b[?1004h");
    else if (mouseMultiplexer(env_))
        write("\x1b[?1000h\x1b[?1002h\x1b[?1004h\x1b[?1006h");
    else
        write("\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1006h");
    write("\x1b[?2004h");
    // A query only where we read the reply: with input from elsewhere (/dev/null, a pipe) it
    // would reach the shell's input once we are gone.
    readsReplies_ = inputRaw;
    if (readsReplies_) {
        write("\x1b[c");
        deviceAttributesOwed_ = true;
    }
}

// All six probes go out in one write and their reports come back in order, so a terminal that
// answers costs one round trip. The cursor is saved and restored around them (they draw on
// row 1). Bytes typed meanwhile are kept for the input reader.
void Console::calibrate(bool inputRaw) {
    if (!inputRaw)
        return;
    std::string probes = "\x1b"
                         "7";
    for (size_t c = 0; c < kAmbiguousWidthClassCount; ++c) {
        probes += "\x1b[1;1H";
        probes += ambiguousWidthProbe(static_cast<AmbiguousWidthClass>(c));
        probes += "\x1b[6n\x1b[1;1H\x1b[2K";
    }
    probes += "\x1b"
              "8";
    if (!device_.write(probes))
        return;
    AmbiguousWidths measured;
    size_t answered = 0;
    std::string input;
    for (int interrupts = 0; answered < kAmbiguousWidthClassCount;) {
        InputWait wait = device_.waitForInput(kCalibrationReplyMs);
        if (wait == InputWait::Interrupted && ++interrupts < kCalibrationInterrupts)
            continue;
        if (wait != InputWait::Ready)
            break;
        char chunk[256];
        auto n = device_.read(chunk, sizeof chunk);
        if (!n)
            break;
        input.append(chunk, *n);
        while (size_t len = inputSequenceLength(input)) {
            std::string_view seq(input.data(), len);
            CursorReport report = parseCursorPositionReport(seq);
            if (report.valid && answered < kAmbiguousWidthClassCount)
                measured.columns[answered++] = report.column - 1 >= 2 ? 2 : 1;
            else
                pending_.append(seq);
            input.erase(0, len);
        }
    }
    pending_ += input;
    widths_ = measured;
    answersQueries_ = answered > 0;
}

void Console::addTypedAhead(std::string_view bytes) {
    pending_.insert(0, bytes);
}

size_t Console::readInput(char* into, size_t room, int idleMs, char tag) {
    if (pending_.empty()) {
        InputWait wait = device_.waitForInput(idleMs);
        if (wait == InputWait::Closed)
            inputClosed_ = true;
        if (wait != InputWait::Ready)
            return 0;
    }
    return readReady(into, room, tag);
}

InputWait Console::waitForInputOrWake(int timeoutMs, const WakeChannel& wake) {
    if (!pending_.empty())
        return InputWait::Ready;
    const InputWait wait = device_.waitForInputOrWake(timeoutMs, wake);
    if (wait == InputWait::Closed)
        inputClosed_ = true;
    return wait;
}

size_t Console::readReady(char* into, size_t room, char tag) {
    size_t n = 0;
    if (!pending_.empty()) {
        n = std::min(room, pending_.size());
        std::copy_n(pending_.data(), n, into);
        pending_.erase(0, n);
    } else {
        auto got = device_.read(into, room);
        if (!got) {
            inputClosed_ = true;
            return 0;
        }
        n = *got;
    }
    if (inputLog_ && n > 0)
        inputLog_->logInput(tag, {into, n});
    return n;
}

// The replies the terminal still owes (the device attributes asked for at set-up, the cursor
// report of the last frame) are read and dropped with everything before them, so that none
// reaches the shell's input after we are gone. Bounded: a reply that does not come costs at most
// kOwedReplyRounds waits.
void Console::readOwedReplies(bool cursorReportOwed) {
    std::string input;
    for (int round = 0; round < kOwedReplyRounds && (cursorReportOwed || deviceAttributesOwed_);
         ++round) {
        std::array<char, 64> buffer;
        const size_t n = readInput(buffer.data(), buffer.size(), kOwedReplyWaitMs, 'p');
        if (inputClosed_)
            break;
        input.append(buffer.data(), n);
        while (const size_t len = inputSequenceLength(input)) {
            const std::string_view seq(input.data(), len);
            if (parseCursorPositionReport(seq).valid)
                cursorReportOwed = false;
            else if (isDeviceAttributesReply(seq))
                deviceAttributesOwed_ = false;
            input.erase(0, len);
        }
    }
}

size_t Console::readDiscarding(size_t room, int idleMs) {
    std::array<char, 256> buffer;
    return readInput(buffer.data(), std::min(room, buffer.size()), idleMs, 'p');
}

void Console::restore(FrameState* frame) {
    if (restored_)
        return;
    CursorReportState* reports = frame ? &frame->cursorReport : nullptr;
    restored_ = true;
    pending_.clear();
    if (!device_.claimRestore()) {
        // A signal handler put the terminal back already.
        modifyOtherKeys_ = false;
        if (reports)
            reports->pending = false, reports->framesSinceRequest = 0;
        if (inputLog_)
            inputLog_->close();
        return;
    }
    // What is owed is read, and whatever came before it dropped as the flush would drop it: a
    // flush first could throw away a reply that was already there and leave us waiting for it.
    const bool cursorReportOwed = reports && reports->pending;
    if ((answersQueries_ || (reports && reports->answered)) &&
        (cursorReportOwed || deviceAttributesOwed_))
        readOwedReplies(cursorReportOwed);
    else
        device_.discardInput();
    deviceAttributesOwed_ = false;
    if (reports) {
        reports->pending = false;
        reports->framesSinceRequest = 0;
    }
    write("\x1b[?25h");
    if (modifyOtherKeys_) {
        write("\x1b[>4;0m");
        modifyOtherKeys_ = false;
    }
    write("\x1b[?2004l");
    write(kMouseModesOff);
    write("\x1b[<u");
    if (!regular_)
        write("\x1b[?1049l");
    else if (const size_t lastRow = frame ? frame->lastDrawnRow() : 0; lastRow > 0)
        // The inline screen stays as drawn: the shell's prompt goes on a fresh line below its
        // last row, never over the editor and footer rows.
        write(formatCursorPosition(lastRow, 1));
    write("\r\n");
    device_.discardInput();
    if (!inputClosed_ && readDiscarding(256, kDrainFirstMs) > 0)
        while (!inputClosed_ && readDiscarding(256, kDrainNextMs) > 0) {
        }
    device_.discardInput();
    device_.finishRestore();
    if (inputLog_)
        inputLog_->close();
}

Console::Resume Console::resumeAfterStop(FrameState* frame) {
    const bool continued = device_.takeContinued();
    const bool discarded = device_.takeStopDiscarded();
    if ((!continued && !discarded) || restored_)
        return Resume::Nothing;
    if (device_.restoredBySignal()) {
        // The stop handler restored the terminal: this set-up's restore has happened.
        restored_ = true;
        modifyOtherKeys_ = false;
        pending_.clear();
        if (frame)
            frame->cursorReport.pending = false, frame->cursorReport.framesSinceRequest = 0;
        if (inputLog_)
            inputLog_->close();
        setUp();
        return discarded ? Resume::StopDiscarded : Resume::Continued;
    }
    // Stopped without our handler (SIGSTOP): the shell may have changed the modes meanwhile.
    device_.reapplyRawMode();
    return Resume::Continued;
}

Console::Resume Console::suspend(FrameState* frame) {
    if (device_.stopSignalIgnored())
        return Resume::Nothing;
    restore(frame);
    const bool stopped = device_.stopForShell();
    // This stop is over: a later resumeAfterStop has nothing of it to act on.
    (void)device_.takeContinued();
    (void)device_.takeStopDiscarded();
    setUp();
    return stopped ? Resume::Continued : Resume::StopDiscarded;
}

void Console::setTitle(std::optional<std::string_view> sessionName, std::string_view cwd) {
    write("\x1b]0;" + terminalTitle(sessionName, cwd) + "\a");
}

void Console::onKittyFlagsReport(uint32_t flags) {
    escCrIsShiftEnter_ = flags != 0;
    if (flags == 0) {
        write("\x1b[>4;2m");
        modifyOtherKeys_ = true;
    } else if (modifyOtherKeys_) {
        write("\x1b[>4;0m");
        modifyOtherKeys_ = false;
    }
}

void Console::onDeviceAttributesReply() {
    deviceAttributesOwed_ = false;
    answersQueries_ = true;
    if (escCrIsShiftEnter_)
        return;
    write("\x1b[>4;2m");
    modifyOtherKeys_ = true;
}

uint8_t Console::decoderSwitches() const {
    return escCrIsShiftEnter_ ? kEscCrIsShiftEnter : 0;
}

bool Console::takeResize() {
    if (!device_.takeResized())
        return false;
    // Every size is noted, even one too small to draw: the screen must learn that the terminal
    // went through it (and dropped what it showed), though it keeps laying out at the last size
    // it can draw.
    if (auto size = device_.size())
        size_ = *size;
    return true;
}

} // namespace vesk
