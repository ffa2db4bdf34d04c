// Baseline JFIF encoding at one quality: the Annex K example tables scaled by quality, 4:4:4, one
// interleaved scan, no restart markers. Transparency is flattened onto white.
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <span>
#include <string>
#include <vector>

namespace vesk {

// The whole JPEG file. Errors: OutOfMemory, Corrupt (a value the code tables cannot express).
Result<std::string> encodeJpeg(const RgbaImage& image, uint8_t quality);

// One file per quality, in the order given, from a single pass over the image: the colour
// conversion and the forward DCT of each block serve every quality, only quantisation and
// entropy coding are repeated. Each file is byte for byte what encodeJpeg makes at its quality;
// Corrupt fails only its own quality, OutOfMemory fails them all.
std::vector<Result<std::string>> encodeJpegQualities(const RgbaImage& image,
                                                     std::span<const uint8_t> qualities);

// The length of each quality's file, from the same single pass, without keeping any file: for a
// caller that wants only the smallest, which then costs one more encoding instead of holding
// every file at once.
std::vector<Result<size_t>> jpegFileLengths(const RgbaImage& image,
                                            std::span<const uint8_t> qualities);

} // namespace vesk
