// Full-resolution rows of one JPEG component: straight from its sample plane, or with the
// triangular ("fancy") upsampling filter when it is sampled below the frame's largest factors:
// horizontally first, then vertically, 3/4 of the near sample and 1/4 of the far one.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include "image/jpeg_frame.h"

#include <cstdint>
#include <vector>

namespace vesk {

class JpegRowSource {
public:
    JpegRowSource(const JpegComponent& c, int hmax, int vmax, uint32_t width);

    // The last plane row that row(y) reads: a row is ready once that plane row is decoded.
    uint32_t lastPlaneRowFor(uint32_t y) const;

    // Image row y of the component, `width` samples; valid until the next call.
    const uint8_t* row(uint32_t y);

private:
    // Horizontally upsampled plane rows are cached, since each serves several output rows.
    struct Slot {
        uint32_t planeRow = UINT32_MAX;
        uint64_t used = 0;
        std::vector<uint8_t> data;
    };

    const uint8_t* horizontal(uint32_t planeRow);

    const JpegComponent& c_;
    uint32_t hf_;
    uint32_t vf_;
    uint32_t width_;
    // Rows are read straight from the plane (no resampling, plane at least as wide as the image;
    // rows past a short plane's end repeat its last row).
    bool direct_;
    std::vector<uint8_t> row_;
    std::vector<uint32_t> nearX_;
    std::vector<uint32_t> farX_;
    Slot cache_[3];
    uint64_t clock_ = 0;
};

} // namespace vesk
