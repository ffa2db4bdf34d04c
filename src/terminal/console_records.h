// Console input records (keyboard, mouse and window events as a Windows console delivers them)
// turned into the bytes an xterm-compatible terminal with SGR mouse reporting sends for the same
// input. On Linux the terminal already sends those bytes, so the live input path never uses
// this; it stays as the documented table of which bytes each key produces, and as the converter
// a console port would feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

enum class ConsoleEventType : uint16_t {
    Key = 1,
    Mouse = 2,
    WindowBufferSize = 4,
    Menu = 8,
    Focus = 16
};

// Control-key state bits.
inline constexpr uint32_t kRightAlt = 0x1, kLeftAlt = 0x2, kRightCtrl = 0x4, kLeftCtrl = 0x8,
                          kShiftPressed = 0x10;
// Mouse button-state bits (the high word holds the signed wheel delta) and event flags.
inline constexpr uint32_t kButtonLeft = 0x1, kButtonRight = 0x2, kButtonMiddle = 0x4;
inline constexpr uint32_t kMouseMoved = 0x1, kDoubleClick = 0x2, kMouseWheeled = 0x4,
                          kMouseHWheeled = 0x8;

struct ConsoleInputRecord {
    uint16_t eventType = 0;
    // Key records.
    bool keyDown = false;
    uint16_t repeatCount = 0;
    uint16_t virtualKey = 0;
    uint16_t character = 0; // one UTF-16 unit
    // Key and mouse records.
    uint32_t controlState = 0;
    // Mouse records (0-based cells).
    int16_t column = 0;
    int16_t row = 0;
    uint32_t buttonState = 0;
    uint32_t eventFlags = 0;
};

// The bytes of a special key with modifiers ("\e[1;5A" for Ctrl+Up, "\e[Z" for Shift+Tab);
// empty for a key without a sequence.
std::string keyEventToVt(uint16_t virtualKey, bool ctrl, bool alt, bool shift);

// Converts records one by one, remembering what a conversion needs from earlier records: the
// last mouse button (to tell presses from releases) and a pending UTF-16 high surrogate.
class ConsoleRecordConverter {
public:
    // Appends the record's bytes to `out` unless they would not fit `room` (a record that does
    // not fit produces nothing). A window-size record sets resizeSeen instead.
    void convert(const ConsoleInputRecord& record, std::string& out, size_t room = SIZE_MAX);

    bool resizeSeen = false;

private:
    void convertCharacter(const ConsoleInputRecord& r, std::string& bytes);
    void convertMouse(const ConsoleInputRecord& r, std::string& bytes);

    uint8_t lastButton_ = 3;
    uint16_t pendingHighSurrogate_ = 0;
};

// One line of the input log for a record and the bytes it produced, at most 256 bytes:
// "[f] key vk=0041 uc=0061 down=1 rep=1 state=00000000 -> 61\n".
std::string formatRecordLogLine(char tag, const ConsoleInputRecord& record,
                                std::string_view produced);

} // namespace vesk
