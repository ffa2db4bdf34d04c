// The keyboard during a run: the main thread is inside the agent loop, so a second thread reads
// the terminal. The user keeps typing in the editor, queues steering (Enter) and follow-up
// (Alt+Enter) messages, takes them back (Alt+Up), interrupts (Escape, Ctrl+C), scrolls, uses the
// mouse, pastes and runs the commands that need no idle agent. Every other key is handed back,
// byte for byte and in order, to the interactive loop, which handles it after the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interactive/interactive_app.h"
#include "terminal/key_event.h"

namespace vesk {

// Clears the abort request and starts the thread; without a thread the run goes on without
// keyboard handling. The thread sleeps in one wait on the terminal and the record's wake
// channel, with a time-out only while the rest of a sequence, a paste's silence or a frame held
// back by the render throttle waits for about 100 ms without input.
void startInputThread(InteractiveApp& ia);
// Stops (through the wake channel) and joins the thread (and a clipboard paste it started), then
// moves the bytes it handed back behind the loop's unread input.
void stopInputThread(InteractiveApp& ia);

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
