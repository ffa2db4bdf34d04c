// Fitting an image file for a model request: decode JPEG or PNG, and unless resizing is off,
// resample and re-encode it (PNG and JPEG at several qualities, smallest wins) until it fits the
// size limits. No state between calls; safe to run on several threads at once.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// A picture of more pixels than this is not decoded at all: a file of a hundred bytes can declare
// 32768 x 32768 pixels, which would take gigabytes and tens of seconds. 100 megapixels is 400 MB
// decoded, well beyond any photograph a model is shown.
inline constexpr uint64_t kMaxDecodedPixels = 100'000'000;

struct ImageLimits {
    uint64_t maxBytes = 4'500'000; // the result's base64 length must be strictly below this
    uint32_t maxWidth = 2000;
    uint32_t maxHeight = 2000;
    uint8_t jpegQuality = 80;               // the first JPEG quality tried
    bool noResize = false;                  // only validate; return the input unchanged
    uint64_t maxPixels = kMaxDecodedPixels; // larger pictures are TooLarge, also with noResize
};

struct ImageResult {
    std::string data;           // the encoded image
    std::string_view mimeType;  // "image/jpeg" or "image/png" (static text)
    uint32_t originalWidth = 0; // decoded size of the input
    uint32_t originalHeight = 0;
    uint32_t width = 0; // size of the image in data
    uint32_t height = 0;
    bool resized = false; // data is a re-encoding (also when the size did not change)
};

// Errors: UnsupportedFormat (neither JPEG nor PNG), Corrupt (cannot be decoded), TooLarge (cannot
// be brought under the limits, a side above 32768, more than maxPixels pixels, or more decoding
// work than the picture's size warrants), OutOfMemory.
Result<ImageResult> processImageAttachment(std::string_view bytes, std::string_view mimeType,
                                           ImageLimits limits);

} // namespace vesk
