// The interactive loop's terminal input reader end to end: bytes in, key events and paste texts
// out. The first byte chooses where the reads are cut; the rest is what the terminal sent.
// - however the reads cut the bytes (one read, or pieces that arrive on consecutive passes), the
//   events are the same;
// - every byte is consumed and the reader never loops without producing;
// - typed text and pasted text are well-formed UTF-8 (a byte that begins no character is one
//   replacement character), and a paste carries no CR;
// - the low-level sequence cutter of the terminal layer cuts plain input (no paste marker) where
//   the loop does, and decodes the same key from each piece.
#include "base/utf8.h"
#include "input_script.h"
#include "interactive/input_decoder.h"
#include "terminal/key_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "terminal input fault: %s\n", what);
    __builtin_trap();
}

std::vector<std::string> eventsOf(std::deque<std::string_view> reads) {
    InputState state;
    fuzz::ScriptedReads script{std::move(reads)};
    std::vector<std::string> out;
    // Each event consumes at least one byte or one pass; the bound only catches a reader that
    // spins without doing either.
    for (int i = 0; i < 20'000; ++i) {
        LoopEvent e = script.next(state);
        if (e.key.code == KeyCode::Paste) {
            if (!isValidUtf8(e.paste))
                fault("pasted text is not UTF-8");
            if (e.paste.find('\r') != std::string::npos)
                fault("pasted text holds a CR");
            out.push_back("paste:" + e.paste);
        } else if (!e.idle()) {
            if (e.key.code == KeyCode::Text && !isValidUtf8(e.key.textView()))
                fault("typed text is not UTF-8");
            out.push_back(describeKeyEvent(e.key));
        }
        if (e.idle() && script.reads.empty() && state.length == 0 && !state.pasteActive)
            return out;
    }
    fault("the reader does not come to an end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192)
        return 0;
    const size_t piece = data[0] % 16 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<std::string> whole = eventsOf({bytes});
    if (eventsOf(fuzz::cutIntoReads(bytes, piece)) != whole)
        fault("the events depend on how the reads were cut");

    if (bytes.find("\x1b[20") == std::string_view::npos) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const size_t loop = loopSequenceLength(rest);
            const size_t terminal = inputSequenceLength(rest);
            // ESC ESC: the loop takes the first ESC alone, the terminal layer both.
            if (loop != terminal && !(rest.starts_with("\x1b\x1b") && loop == 1))
                fault("the two sequence cutters disagree");
            if (loop == 0)
                break;
            const auto key = parseKeySequence(rest.substr(0, loop));
            if (key && key->code == KeyCode::Text && !isValidUtf8(key->textView()))
                fault("a decoded character is not UTF-8");
            rest.remove_prefix(loop);
        }
    }
    return 0;
}
