#include "image/jpeg_frame.h"

#include "image/rgba_image.h"

#include <algorithm>

namespace vesk {

namespace {

uint16_t readBe16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

// An image row reads its component rows at (or next to) row y / (Vmax / V). When V divides
// Vmax, the rows of MCU row r are all made once MCU row r + 1 is decoded, and they read nothing
// older than the last plane row of MCU row r - 1: a ring of three MCU rows is enough. Sampling
// factors that do not divide (2 of 3, 3 of 4) read rows far from the MCU row being decoded, so
// such a frame keeps its whole planes.
void allocatePlane(JpegFrame& frame, JpegComponent& c) {
    if (!c.plane.empty())
        return;
    bool ring = true;
    for (int i = 0; i < frame.nf; ++i)
        ring = ring && frame.vmax % frame.comp[size_t(i)].v == 0;
    c.ringRows = ring ? std::min<uint32_t>(c.planeHeight, 3u * c.v * 8) : c.planeHeight;
    c.plane.assign(size_t(c.planeWidth) * c.ringRows, 0);
}

} // namespace

int JpegFrame::componentIndex(uint8_t id) const {
    for (int j = 0; j < nf; ++j)
        if (comp[size_t(j)].id == id)
            return j;
    return -1;
}

uint64_t JpegFrame::totalBlocks() const {
    uint64_t blocks = 0;
    for (int i = 0; i < nf; ++i)
        blocks += uint64_t(comp[size_t(i)].blocksWide()) * comp[size_t(i)].blocksHigh();
    return blocks;
}

Result<void> jpegReadFrame(const uint8_t* seg, size_t len, uint8_t marker, uint64_t maxPixels,
                           JpegFrame& frame) {
    if (len < 6)
        return fail(Error::Corrupt);
    frame.progressive = marker == 0xC2;
    if (seg[0] != 8)
        return fail(Error::UnsupportedFormat);
    frame.height = readBe16(seg + 1);
    frame.width = readBe16(seg + 3);
    frame.nf = seg[5];
    if (frame.width == 0 || frame.height == 0)
        return fail(Error::Corrupt);
    if (frame.width > kMaxImageSide || frame.height > kMaxImageSide ||
        uint64_t(frame.width) * frame.height > maxPixels)
        return fail(Error::TooLarge);
    if (frame.nf < 1 || frame.nf > 4 || len != size_t(6 + 3 * frame.nf))
        return fail(Error::Corrupt);
    frame.hmax = frame.vmax = 1;
    for (int i = 0; i < frame.nf; ++i) {
        const uint8_t* p = seg + 6 + 3 * i;
        JpegComponent& c = frame.comp[size_t(i)];
        c.id = p[0];
        c.h = p[1] >> 4;
        c.v = p[1] & 15;
        c.tq = p[2];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
            return fail(Error::Corrupt);
        frame.hmax = std::max<int>(frame.hmax, c.h);
        frame.vmax = std::max<int>(frame.vmax, c.v);
    }
    frame.mcuCols = (frame.width + 8 * frame.hmax - 1) / (8 * frame.hmax);
    frame.mcuRows = (frame.height + 8 * frame.vmax - 1) / (8 * frame.vmax);
    for (int i = 0; i < frame.nf; ++i) {
        JpegComponent& c = frame.comp[size_t(i)];
        c.planeWidth = frame.mcuCols * c.h * 8;
        c.planeHeight = frame.mcuRows * c.v * 8;
        uint32_t ownWidth = (frame.width * c.h + frame.hmax - 1) / frame.hmax;
        uint32_t ownHeight = (frame.height * c.v + frame.vmax - 1) / frame.vmax;
        c.ownBlocksWide = (ownWidth + 7) / 8;
        c.ownBlocksHigh = (ownHeight + 7) / 8;
        c.prediction = 0;
    }
    return {};
}

void jpegAllocateBuffers(JpegFrame& frame) {
    for (int i = 0; i < frame.nf; ++i) {
        JpegComponent& c = frame.comp[size_t(i)];
        if (!frame.progressive)
            allocatePlane(frame, c);
        else if (c.coefficients.empty())
            c.coefficients.assign(size_t(c.planeWidth) * c.planeHeight, 0);
    }
}

} // namespace vesk
