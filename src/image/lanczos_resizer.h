// Resampling with a separable Lanczos-3 filter on premultiplied alpha, so transparent pixels do
// not bleed their colour into their neighbours.
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <vector>

namespace vesk {

// The taps of one direction, from a source length to a destination length.
struct ResampleWeights {
    uint32_t maxTaps = 0;        // tap slots reserved per destination index
    std::vector<uint32_t> index; // destination count * maxTaps source indices
    std::vector<float> weight;   // matching weights
    std::vector<uint32_t> first; // per destination: position of its first tap
    std::vector<uint32_t> count; // per destination: number of taps
};

// Errors: OutOfMemory.
Result<ResampleWeights> computeLanczos3Weights(uint32_t sourceLength, uint32_t destLength);

// A newWidth x newHeight image from source (both sides at least 1). Errors: OutOfMemory.
Result<RgbaImage> resizeLanczos3(const RgbaImage& source, uint32_t newWidth, uint32_t newHeight);

// The same image, made while the source is given back to the system row by row as soon as no
// later row needs it, so the two pictures are never held whole at once. The source is left
// empty, whether or not the resize succeeds.
Result<RgbaImage> resizeLanczos3Consuming(RgbaImage& source, uint32_t newWidth, uint32_t newHeight);

} // namespace vesk
