// The whole fitting pipeline on small pictures: decode, resize to tight limits, encode.
#include "image/image_fit.h"
#include "image/jpeg_decoder.h"
#include "image/png_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Only inputs that decode to a small picture go through the (slower) fitting loop.
    auto probe = vesk::decodeJpeg(bytes, 1u << 16);
    if (!probe)
        probe = vesk::decodePng(bytes, 1u << 16);
    if (!probe)
        return 0;
    vesk::ImageLimits limits;
    limits.maxWidth = 1 + data[size / 2] % 64;
    limits.maxHeight = 1 + data[size / 3] % 64;
    limits.maxBytes = 64 + size;
    auto fitted = vesk::processImageAttachment(bytes, "", limits);
    if (fitted && fitted->resized &&
        (fitted->width > limits.maxWidth || fitted->height > limits.maxHeight))
        __builtin_trap();
    return 0;
}
