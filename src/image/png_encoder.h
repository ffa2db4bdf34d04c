// PNG encoding: 8-bit RGB, or RGBA when some pixel is not fully opaque; no interlacing, filter
// None on every row, one IDAT chunk holding one zlib stream (deflate level 6).
#pragma once

#include "base/error.h"
#include "image/rgba_image.h"

#include <string>

namespace vesk {

// The whole PNG file. Errors: OutOfMemory.
Result<std::string> encodePng(const RgbaImage& image);

// The same file, or TooLarge as soon as it is certain to be longer than maxFileBytes: a caller
// that only wants the file when it beats a size it already has stops paying at that size.
Result<std::string> encodePng(const RgbaImage& image, size_t maxFileBytes);

} // namespace vesk
