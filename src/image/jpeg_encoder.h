// Baseline JFIF encoding at one quality: the Annex K example tables scaled by quality, 4:4:4, one
// interleaved scan, no restart markers. Transparency is flattened onto white.
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <string>
#include <vector>

namespace vesk {

// The whole JPEG file. Errors: OutOfMemory, Corrupt (a value the code tables cannot express).
Result<std::string> encodeJpeg(const RgbaImage& image, uint8_t quality);

// The image flattened onto white and converted to Y, Cb and Cr planes padded to multiples of 8 by
// repeating the last column and row. Made once, it serves every quality tried for one size.
struct JpegPlanes {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t paddedWidth = 0;
    uint32_t paddedHeight = 0;
    std::vector<uint8_t> y, cb, cr;
};
Result<JpegPlanes> prepareJpegPlanes(const RgbaImage& image);
Result<std::string> encodeJpeg(const JpegPlanes& planes, uint8_t quality);

} // namespace vesk
