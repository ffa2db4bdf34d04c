// PNG decoding: every colour type and bit depth, Adam7 interlacing, palette and key transparency
// from tRNS. zlib inflates the image data; everything else is read here.
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <string_view>

namespace vesk {

// Errors: Corrupt (malformed chunk, CRC, header, data), TooLarge (a side above 32768, or more
// than maxPixels pixels, checked at the header before any buffer is made), OutOfMemory.
Result<RgbaImage> decodePng(std::string_view bytes, uint64_t maxPixels = UINT64_MAX);

} // namespace vesk
