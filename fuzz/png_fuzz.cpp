// Feeds arbitrary bytes to the PNG decoder, then re-encodes what decodes and checks the round
// trip is exact.
#include "image/png_decoder.h"
#include "image/png_encoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image =
        vesk::decodePng(std::string_view(reinterpret_cast<const char*>(data), size), 4u << 20);
    if (!image)
        return 0;
    if (image->pixels.size() != size_t(image->width) * image->height * 4)
        __builtin_trap();
    auto encoded = vesk::encodePng(*image);
    if (!encoded)
        __builtin_trap();
    auto back = vesk::decodePng(*encoded);
    if (!back || back->pixels != image->pixels)
        __builtin_trap();
    return 0;
}
