// The interactive loop's input: terminal bytes collected in the record's 16 KiB buffer become one
// event at a time (a key, a paste, a mouse event, a resize, or an idle tick that only runs the
// housekeeping), with the terminal's own replies taken out on the way and remembered for the
// loop. Reading is a polling pass given to the decoder, so tests drive it with scripted input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "interactive/interactive_app.h"
#include "terminal/key_event.h"

namespace vesk {

// Nothing: the wait ended without bytes (its deadline, a post on the wake channel, a signal).
// Closed: the terminal input has ended; the decoder returns an idle tick at once.
enum class PollOutcome : uint8_t { Bytes, Nothing, Resize, Closed };
// One polling pass: waits at most `timeoutMs` (negative: until something happens) and appends
// what it read to the input buffer.
using PollPass = std::function<PollOutcome(InputState&, int timeoutMs)>;

// A deadline that never comes: the loop sleeps until input or a post.
inline constexpr int64_t kNoDeadline = INT64_MAX;
// The time-out of a wait from `nowMs` until `deadlineMs`: -1 (no bound) for kNoDeadline, 0 for
// a deadline already past.
int waitMsUntil(int64_t deadlineMs, int64_t nowMs);
// How long an incomplete sequence waits for its rest; a lone ESC is then the Escape key. During a
// run Escape interrupts, and is recognised sooner.
inline constexpr int64_t kIncompleteSequenceMs = 165;
inline constexpr int64_t kRunIncompleteSequenceMs = 100;

// Length of the first sequence of `bytes`, 0 while it is incomplete: a UTF-8 character (or a
// single byte that begins none), the six bytes of a paste marker, a CSI sequence up to its final
// byte, ESC "O" and one byte, ESC and one byte (but ESC alone when another ESC follows). A lone ESC
// is incomplete.
size_t loopSequenceLength(std::string_view bytes);

// The bracketed-paste markers.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";
// A paste whose end marker does not come ends after this long without a byte.
inline constexpr int64_t kPasteSilenceMs = 5000;

// Where the text of a paste in progress ends within `bytes`: the first `textBytes` are pasted
// text; `consumed` covers them and, when `ended`, the end marker. A tail that may be the start of
// the marker is neither text nor consumed.
struct PasteScan {
    size_t textBytes = 0;
    size_t consumed = 0;
    bool ended = false;
};
PasteScan scanPaste(std::string_view bytes);

// Produces the next event. With nothing buffered it waits for input until `housekeepingAtMs`
// (monotonic ms; kNoDeadline: no bound) and returns the idle tick when the wait ends without
// bytes: the deadline came, another thread posted, or a signal arrived. An incomplete sequence
// waits `restWaitMs` for its rest, after which a lone ESC is the Escape key and anything else is
// dropped. A paste ends only at its end marker, or after kPasteSilenceMs without a byte (`nowMs`
// tells the time); everything between is its text, but for the cursor report the state says is
// owed (InputState::cursorReportOwed), which is taken out. An event read from the terminal carries
// the time of the read that brought its bytes (LoopEvent::arrivedAtMs).
LoopEvent produceEvent(InputState& state, const PollPass& poll, int64_t housekeepingAtMs,
                       uint8_t decoderSwitches, const std::function<int64_t()>& nowMs,
                       int64_t restWaitMs = kIncompleteSequenceMs);

// Takes the complete sequence of `n` bytes at the start of the buffer: a terminal reply is
// remembered (and marked consumed), a key release, a stray paste end marker and bytes that make
// no key are dropped, a paste start begins a paste; a key is returned.
std::optional<LoopEvent> takeSequence(InputState& state, size_t n, uint8_t decoderSwitches,
                                      int64_t nowMs);

// Pasted text with the terminal's line ends made line feeds: terminals send a pasted line break
// as CR (or CR LF), and the editor breaks lines at LF only; bytes that form no UTF-8 character
// become replacement characters.
std::string pastedText(std::string_view bytes);

// A kitty keyboard key-release report ("\e[1;5:3A", "\e[97;1:3u"), which the loop drops.
bool isKeyReleaseReport(std::string_view seq);

} // namespace vesk
