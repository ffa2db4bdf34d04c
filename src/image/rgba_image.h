// A decoded picture: rows top to bottom, each pixel R, G, B, A with straight (not premultiplied)
// alpha. Made by the decoders, read by the resizer and the encoders.
#pragma once

#include "platform/large_buffer.h"

#include <cstdint>

namespace vesk {

// Decoders accept sides up to this; a larger side is TooLarge.
inline constexpr uint32_t kMaxImageSide = 32768;

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    LargeVector<uint8_t> pixels; // width * height * 4

    uint8_t* pixel(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * 4; }
    const uint8_t* pixel(uint32_t x, uint32_t y) const {
        return pixels.data() + (size_t(y) * width + x) * 4;
    }
};

} // namespace vesk
