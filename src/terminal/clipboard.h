// The clipboard in both directions. Copying goes two ways at once: the terminal's clipboard through
// an OSC 52 sequence (which the caller writes between frames, under the lock that serialises
// terminal output, so it never lands inside a frame), and the desktop's clipboard through wl-copy
// under Wayland, else xclip, else xsel. Pasting asks the desktop clipboard for a PNG image first,
// kept in a private temporary file whose path goes into the prompt, then for text.
//
// The helper programs are started from an argument list, never through a shell, each with a time
// limit. They block for as long as they run: callers run them on a thread of their own, which
// may be told to stop (the helper is then killed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Io;

// The desktop clipboard this session can reach, and how long each helper program may take.
struct ClipboardSetup {
    bool wayland = false; // WAYLAND_DISPLAY is set: wl-copy and wl-paste
    bool x11 = false;     // DISPLAY is set: xclip, else xsel
    int64_t timeoutMs = 5000;
    // Asked while a helper program runs (about every 10 ms); true kills it and gives up, as a
    // time-out does. Empty: never.
    std::function<bool()> stopped;
    // Where pasted images are kept: a folder of this user only, under $TMPDIR.
    std::string imageFolder;
};

// From the environment: WAYLAND_DISPLAY, DISPLAY and $TMPDIR.
ClipboardSetup clipboardSetupFromEnvironment(const Io& io);

// "\e]52;c;" + the text in padded Base64 + "\e\\".
std::string osc52Sequence(std::string_view text);

// The programs to try, in order, each as its argument list. Without WAYLAND_DISPLAY and DISPLAY
// there are none (a remote session: the OSC 52 sequence alone carries the copy).
using ClipboardCommand = std::vector<std::string>;
std::vector<ClipboardCommand> clipboardCopyCommands(const ClipboardSetup& setup);
std::vector<ClipboardCommand> clipboardImagePasteCommands(const ClipboardSetup& setup);
std::vector<ClipboardCommand> clipboardTextPasteCommands(const ClipboardSetup& setup);

// Puts the text on the desktop clipboard: tries the copy commands in order, feeding the text on
// standard input, until one exits with status 0 (a program that is missing or fails passes the
// turn to the next; one that runs out of time ends the attempt). xclip and xsel fork a server that
// keeps the clipboard, so the child's output goes to the null device and only its exit is waited
// for. True when a program took the text; failures are silent to the user, as the copy's
// confirmation is the caller's.
bool copyToSystemClipboard(const ClipboardSetup& setup, std::string_view text);

// The largest clipboard image taken; a larger one is passed over for the text.
inline constexpr size_t kClipboardImageLimit = 32u << 20;

struct ClipboardPaste {
    enum class Kind {
        Nothing,          // no image and no text other than spaces, tabs, CR and LF
        Image,            // `content` is the path of the image file to insert
        Text,             // `content` is the clipboard text, untouched
        ImageWriteFailed, // an image was there but its file could not be written
    };
    Kind kind = Kind::Nothing;
    std::string content;
};

// What a paste puts into the prompt. An image (PNG bytes, at most kClipboardImageLimit of them) is
// written to a new file of mode 0600 with an unpredictable name in the setup's image folder; when
// that write fails the text is not tried. Otherwise the first text command that succeeds with
// text that is not only white space gives the text.
ClipboardPaste readSystemClipboard(const ClipboardSetup& setup);

} // namespace vesk
