// The keys of a run as the loop's thread serves them, without the threads: the terminal's reads
// are scripted and time is the fixture's fake clock. Bytes go through the loop's reader with the
// run's quiet time and each event through the dispatcher with the run's rules in force.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/key_dispatch.h"
#include "platform/io.h"

namespace vesk::test {

struct RunKeyDriver {
    InteractiveApp& ia;
    FakeIo& io;
    std::deque<std::string> reads;

    RunKeyDriver(InteractiveApp& ia, FakeIo& io) : ia(ia), io(io) { ia.run.active = true; }
    ~RunKeyDriver() { ia.run.active = false; }

    // The bytes arrive as one read; every event they complete is dispatched. An unfinished
    // sequence is settled by the run's quiet time (a lone ESC is the Escape key); a paste goes on
    // until its end marker or its silence.
    void feed(std::string_view bytes) REQUIRES(ia.app.loopThread) {
        reads.emplace_back(bytes);
        serve();
    }
    // The reads arrive one right after the other, as fast as the reader takes them.
    void feedReads(const std::deque<std::string_view>& pieces) REQUIRES(ia.app.loopThread) {
        reads.insert(reads.end(), pieces.begin(), pieces.end());
        serve();
    }
    // Time passes without input: a paste silent for long enough ends.
    void quiet() REQUIRES(ia.app.loopThread) { serve(); }
    // The events held for the prompt at rest (those typed after Escape interrupted the run), by
    // code.
    std::vector<KeyCode> held() const {
        std::vector<KeyCode> codes;
        for (const LoopEvent& e : ia.run.held)
            codes.push_back(e.key.code);
        return codes;
    }

private:
    void serve() REQUIRES(ia.app.loopThread) {
        const PollPass poll = [this](InputState& state, int timeoutMs) {
            if (reads.empty()) {
                if (timeoutMs > 0)
                    io.sleepMs(timeoutMs);
                return PollOutcome::Nothing;
            }
            const bool fits = state.append(reads.front());
            reads.pop_front();
            return fits ? PollOutcome::Bytes : PollOutcome::Nothing;
        };
        const std::function<int64_t()> clock = [this] {
            return ia.app.nowMs();
        };
        for (;;) {
            LoopEvent event = produceEvent(ia.input, poll, clock(), ia.console.decoderSwitches(),
                                           clock, kRunIncompleteSequenceMs);
            if (event.idle()) {
                // A terminal reply ends an event of its own; what follows it is read on.
                if (reads.empty() && (ia.input.length == 0 || ia.input.pasteActive))
                    return;
                continue;
            }
            (void)dispatchEvent(ia, event);
        }
    }
};

} // namespace vesk::test
