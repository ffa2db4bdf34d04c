#include "image/jpeg_upsample.h"

#include <algorithm>
#include <cstring>

namespace vesk {

JpegRowSource::JpegRowSource(const JpegComponent& c, int hmax, int vmax, uint32_t width)
    : c_(c), hf_(uint32_t(hmax / c.h)), vf_(uint32_t(vmax / c.v)), width_(width),
      direct_(hf_ == 1 && vf_ == 1 && c.planeWidth >= width) {
    if (direct_)
        return;
    row_.resize(width);
    for (auto& slot : cache_)
        slot.data.resize(width);
    if (hf_ <= 2)
        return;
    nearX_.resize(width);
    farX_.resize(width);
    const uint32_t last = c.planeWidth - 1;
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t sx = std::min(x / hf_, last);
        nearX_[x] = sx;
        farX_[x] = x % hf_ == 1 ? std::min(sx + 1, last) : (sx > 0 ? sx - 1 : 0);
    }
}

uint32_t JpegRowSource::lastPlaneRowFor(uint32_t y) const {
    const uint32_t lastRow = c_.planeHeight - 1;
    const uint32_t sy = std::min(y / vf_, lastRow);
    return vf_ == 1 ? sy : std::min(sy + 1, lastRow);
}

const uint8_t* JpegRowSource::row(uint32_t y) {
    const uint32_t lastRow = c_.planeHeight - 1;
    if (direct_)
        return c_.planeRow(std::min(y, lastRow));
    const uint32_t sy = std::min(y / vf_, lastRow);
    const uint8_t* nearRow = horizontal(sy);
    if (vf_ == 1)
        return nearRow;
    const uint32_t fy = y % vf_ == 1 ? std::min(sy + 1, lastRow) : (sy > 0 ? sy - 1 : 0);
    const uint8_t* farRow = horizontal(fy);
    nearRow = horizontal(sy); // the far row may have taken the near row's slot
    // Local pointers let the loop vectorise (a store through row_ could alias row_ itself).
    uint8_t* dst = row_.data();
    const uint32_t width = width_;
    for (uint32_t x = 0; x < width; ++x)
        dst[x] = uint8_t((3u * nearRow[x] + farRow[x] + 2) >> 2);
    return dst;
}

const uint8_t* JpegRowSource::horizontal(uint32_t planeRow) {
    Slot* slot = &cache_[0];
    for (auto& s : cache_) {
        if (s.planeRow == planeRow) {
            s.used = ++clock_;
            return s.data.data();
        }
        if (s.used < slot->used)
            slot = &s;
    }
    slot->planeRow = planeRow;
    slot->used = ++clock_;
    const uint8_t* in = c_.planeRow(planeRow);
    uint8_t* out = slot->data.data();
    if (hf_ == 1) {
        // A sampling factor that does not divide the largest one (2 of 3, 3 of 4) makes a
        // plane narrower than the image: its last sample is repeated.
        const uint32_t n = std::min(width_, c_.planeWidth);
        std::memcpy(out, in, n);
        std::memset(out + n, in[n - 1], width_ - n);
    } else if (hf_ == 2) {
        // x = 2i takes its left neighbour, x = 2i + 1 its right one (clamped at the edges).
        const uint32_t last = c_.planeWidth - 1;
        const uint32_t pairs = width_ / 2;
        if (pairs > 0) {
            out[0] = in[0];
            out[1] = uint8_t((3u * in[0] + in[std::min(1u, last)] + 2) >> 2);
        }
        // The interior: both neighbours exist.
        const uint32_t interior = std::min(pairs, last);
        for (uint32_t i = 1; i < interior; ++i) {
            const unsigned near3 = 3u * in[i];
            out[2 * i] = uint8_t((near3 + in[i - 1] + 2) >> 2);
            out[2 * i + 1] = uint8_t((near3 + in[i + 1] + 2) >> 2);
        }
        for (uint32_t x = std::max(2u, 2 * interior); x < width_; ++x) {
            uint32_t i = x >> 1;
            uint32_t far = (x & 1) ? std::min(i + 1, last) : (i > 0 ? i - 1 : 0);
            out[x] = uint8_t((3u * in[i] + in[far] + 2) >> 2);
        }
        if (width_ == 1)
            out[0] = in[0];
    } else {
        for (uint32_t x = 0; x < width_; ++x)
            out[x] = uint8_t((3u * in[nearX_[x]] + in[farX_[x]] + 2) >> 2);
    }
    return out;
}

} // namespace vesk
