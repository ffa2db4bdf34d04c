// The pointer's record: the transcript selection, the drag in progress (of the scrollbar thumb or
// of a selection), the click counting and the wheel's speed memory. The mouse handlers, on the loop's
// thread, change it; a frame reads the selection and the thumb grab.
#pragma once

#include <cstdint>

namespace vesk {

struct TranscriptPoint {
    uint64_t row = 0; // absolute transcript row
    uint64_t column = 0;
    bool operator==(const TranscriptPoint&) const = default;
};

// The mouse selection in the transcript.
struct TranscriptSelection {
    bool active = false;
    bool hasEnd = false;
    TranscriptPoint start;
    TranscriptPoint end;
};

// The wheel's speed memory (interactive/wheel.h turns notches into rows with it).
struct WheelState {
    bool hasPrevious = false;
    double previousMs = 0;
    int direction = 0;
    bool intervalValid = false;
    double intervalMs = 0;
    double carry = 0;
};

struct PointerState {
    TranscriptSelection transcriptSelection;

    // Mouse drags (set by the press handler).
    bool thumbGrabbed = false;
    uint64_t thumbGrabOffset = 0;
    bool selectionDragActive = false;
    bool selectionInEditor = false;
    bool selectionMoved = false;
    uint64_t dragPressColumn = 0; // the cell the drag's press was on: a release there without
    uint64_t dragPressRow = 0;    // a move between is a click
    int64_t editorAutoscroll = 0; // -1, 0 or +1: the main loop scrolls the editor

    // Presses close together in time and place count as double and triple clicks.
    int64_t lastPressMs = 0;
    uint16_t lastPressColumn = 0;
    uint16_t lastPressRow = 0;
    uint8_t clickCount = 0;

    // Drag and wheel frames are throttled; one held back is drawn when no input waits.
    int64_t lastDragRenderMs = 0;
    int64_t lastWheelRenderMs = 0;
    bool dragPending = false;
    bool wheelPending = false;
    WheelState wheel;
};

} // namespace vesk
