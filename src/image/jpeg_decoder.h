// JPEG decoding: baseline, extended sequential and progressive Huffman-coded files with 8-bit
// samples, one to four components (grey, YCbCr, RGB, CMYK, YCCK), any sampling factors from 1 to
// 4, restart intervals and the Adobe colour-transform flag.
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <string_view>

namespace vesk {

// Errors: Corrupt (malformed structure), UnsupportedFormat (lossless, hierarchical or arithmetic
// coding, precision other than 8, non-interleaved sequential scans), TooLarge (a side above 32768,
// more than maxPixels pixels, or scans that pass over the frame's blocks more often than real
// files do), OutOfMemory. maxPixels is checked at the frame header, before any buffer is made.
Result<RgbaImage> decodeJpeg(std::string_view bytes, uint64_t maxPixels = UINT64_MAX);

} // namespace vesk
