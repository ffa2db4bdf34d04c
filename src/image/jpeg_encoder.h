// Baseline JFIF encoding at one quality: the Annex K example tables scaled by quality, 4:4:4, one
// interleaved scan, no restart markers. Transparency is flattened onto white.
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <string>

namespace vesk {

// The whole JPEG file. Errors: OutOfMemory, Corrupt (a value the code tables cannot express).
Result<std::string> encodeJpeg(const RgbaImage& image, uint8_t quality);

} // namespace vesk
