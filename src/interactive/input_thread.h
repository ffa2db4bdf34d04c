// The keyboard during a run: the run works on a thread of its own while the loop's thread goes on
// serving the terminal. The user keeps typing in the editor, queues steering (Enter) and
// follow-up (Alt+Enter) messages, takes them back (Alt+Up), interrupts (Escape, Ctrl+C), scrolls,
// uses the mouse, pastes and runs the commands that need no idle agent. Every other key is held,
// byte for byte and in order, and handled by the loop after the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "interactive/interactive_app.h"
#include "terminal/key_event.h"

namespace vesk {

// Clears the abort request and runs `work` on a thread of its own while this thread (the loop's)
// serves the terminal: it reads keys, draws an animation frame every 22 ms and the frames other
// threads ask for, and draws the frame a key changed at once. It sleeps in one wait on the
// terminal and the record's wake channel until the next frame is due, and returns once `work`
// has ended, with the keys it held behind the loop's unread input. Without a thread `work` runs
// here, without keyboard handling.
void runServingTerminal(InteractiveApp& ia, const std::function<void()>& work);

// Moves the keys held during a run behind the loop's unread input, in the order they came (the
// end of runServingTerminal).
void releaseHeldKeys(InteractiveApp& ia);

// The keys the editor takes during a run; the rest are the run's own or go back to the loop.
bool isEditorKeyDuringRun(const KeyEvent& key);

// The thread's work on the bytes it read, without the reading: tests drive it directly.
class RunInputHandler {
public:
    explicit RunInputHandler(InteractiveApp& ia) : ia_(ia) {}
    // Feeds bytes; returns whether something asked for a frame.
    bool feed(std::string_view bytes);
    // About 100 ms without input: a lone Escape interrupts the run (true: the thread ends) and an
    // unfinished sequence is dropped. A paste goes on; one silent for kPasteSilenceMs is
    // delivered into the editor.
    bool quiet();
    std::string_view pending() const { return pending_; }
    bool pasting() const { return pasting_; }

private:
    // Returns whether the token asks for a frame.
    bool handleToken(std::string_view token);
    bool handleMouse(std::string_view token);
    bool handleOverlayKey(const KeyEvent& key, bool& handled);
    void submit();
    void followUp();
    void handOver(std::string_view token);
    void interrupt();
    void finishPaste();

    InteractiveApp& ia_;
    std::string pending_;
    bool pasting_ = false;
    std::string paste_;
    int64_t pasteInputAtMs_ = 0; // when the paste in progress last brought bytes
};

} // namespace vesk
