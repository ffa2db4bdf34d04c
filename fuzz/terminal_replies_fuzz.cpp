// The start-up reader of the terminal's replies: the cursor reports answering the width probes
// of console set-up (Console::calibrate), among whatever the user typed meanwhile, and the wait
// for the replies still owed at restore. The first byte chooses the size of the reads the bytes
// arrive in and whether the input is read before restore; the rest is what the terminal sent.
// - the first six cursor reports are the probes' answers and give the six widths; every other
//   byte reaches the input reader unchanged and in order, however the reads cut the bytes (the
//   same stream read whole gives the same);
// - restore ends whatever the terminal sends.
#include "platform/io.h"
#include "terminal/console.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal_replies.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "terminal replies fault: %s\n", what);
    __builtin_trap();
}

// A terminal whose input is the given reads, one per wait, and that then stays silent.
struct ScriptedTerminal final : ConsoleDevice {
    std::deque<std::string_view> reads;

    bool outputIsTerminal() override { return true; }
    bool beginSession(std::string_view, std::string&) override { return true; }
    bool claimRestore() override { return true; }
    void finishRestore() override {}
    bool restoredBySignal() override { return false; }
    bool takeContinued() override { return false; }
    bool takeStopDiscarded() override { return false; }
    void reapplyRawMode() override {}
    bool stopSignalIgnored() override { return true; }
    bool stopForShell() override { return false; }
    bool takeResized() override { return false; }
    std::optional<TerminalSize> size() override { return TerminalSize{80, 24}; }
    bool write(std::string_view) override { return true; }
    InputWait waitForInput(int) override {
        return reads.empty() ? InputWait::TimedOut : InputWait::Ready;
    }
    Result<size_t> read(char* into, size_t room) override {
        if (reads.empty())
            return size_t{0};
        std::string_view& chunk = reads.front();
        const size_t n = std::min(room, chunk.size());
        std::copy_n(chunk.data(), n, into);
        chunk.remove_prefix(n);
        if (chunk.empty())
            reads.pop_front();
        return n;
    }
    void discardInput() override {}
};

// The stream cut into sequences at once: the typed bytes, and the widths of the first six
// cursor reports.
struct Expected {
    std::string typed;
    AmbiguousWidths widths;
};

Expected expectedOf(std::string_view bytes) {
    Expected e;
    size_t answered = 0;
    while (!bytes.empty()) {
        size_t len = inputSequenceLength(bytes);
        if (len == 0)
            len = bytes.size(); // an unfinished sequence at the end is typed input
        const std::string_view seq = bytes.substr(0, len);
        const CursorReport report = parseCursorPositionReport(seq);
        if (report.valid && answered < kAmbiguousWidthClassCount)
            e.widths.columns[answered++] = report.column >= 3 ? 2 : 1;
        else
            e.typed.append(seq);
        bytes.remove_prefix(len);
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    const bool readBeforeRestore = data[0] & 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ScriptedTerminal terminal;
    for (size_t at = 0; at < bytes.size(); at += piece)
        terminal.reads.push_back(bytes.substr(at, piece));
    FakeIo env;
    Console console(terminal, env);
    console.setUp();
    if (readBeforeRestore) {
        const Expected expected = expectedOf(bytes);
        if (console.widths() != expected.widths)
            fault("the widths are not those of the first six cursor reports");
        std::string typed;
        std::array<char, 64> buffer;
        while (const size_t n = console.readInput(buffer.data(), buffer.size(), 0, 'k'))
            typed.append(buffer.data(), n);
        if (typed != expected.typed)
            fault("the typed bytes do not reach the input reader as they were sent");
    }
    console.restore();
    return 0;
}
