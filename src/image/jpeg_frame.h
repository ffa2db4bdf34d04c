// The frame of a JPEG file: its size, components and sampling factors, read from the frame
// header, and each component's sample plane (sequential frames) or coefficient buffer
// (progressive frames), the state its scans decode into.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include "base/error.h"
#include "platform/large_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

struct JpegComponent {
    uint8_t id = 0;
    uint8_t h = 1;
    uint8_t v = 1;
    uint8_t tq = 0;
    uint8_t td = 0; // DC and AC table slots of the current scan
    uint8_t ta = 0;
    uint32_t prediction = 0; // wraps like the two's complement sum it is
    uint32_t eobRun = 0;
    uint32_t planeWidth = 0; // MCU-padded
    uint32_t planeHeight = 0;
    uint32_t ownBlocksWide = 0; // the component's own block grid, for non-interleaved scans
    uint32_t ownBlocksHigh = 0;
    // The sample plane is held as a ring of ringRows rows (plane row p in ring row p % ringRows):
    // three MCU rows, or the whole plane when its rows cannot be turned into image rows one MCU
    // row at a time (see jpegAllocateBuffers).
    LargeVector<uint8_t> plane;
    uint32_t ringRows = 0;
    uint32_t decodedRows = 0;          // plane rows complete so far in the current pass
    LargeVector<int16_t> coefficients; // progressive: 64 per block, zigzag order
    float dequant[64] = {};            // the quantiser times the IDCT's scale, natural order

    uint32_t blocksWide() const { return planeWidth / 8; }
    uint32_t blocksHigh() const { return planeHeight / 8; }
    uint8_t* planeRow(uint32_t p) { return plane.data() + size_t(p % ringRows) * planeWidth; }
    const uint8_t* planeRow(uint32_t p) const {
        return plane.data() + size_t(p % ringRows) * planeWidth;
    }
};

struct JpegFrame {
    bool progressive = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int nf = 0; // components
    int hmax = 1;
    int vmax = 1;
    uint32_t mcuCols = 0;
    uint32_t mcuRows = 0;
    std::array<JpegComponent, 4> comp;

    // The frame component with this id, or -1.
    int componentIndex(uint8_t id) const;
    // Blocks of all components over their MCU-padded planes.
    uint64_t totalBlocks() const;
};

// Reads a frame header (SOF0, SOF1 or SOF2; the segment without its length) into `frame`, with
// the plane sizes it implies; no buffer is made yet. Errors: Corrupt (malformed), UnsupportedFormat
// (precision other than 8), TooLarge (a side above 32768, or more than maxPixels pixels).
Result<void> jpegReadFrame(const uint8_t* seg, size_t len, uint8_t marker, uint64_t maxPixels,
                           JpegFrame& frame);

// Makes the sample planes (sequential) or zeroed coefficient buffers (progressive) that do not
// exist yet: buffers are made when the first scan starts, so a header without data costs nothing.
void jpegAllocateBuffers(JpegFrame& frame);

} // namespace vesk
