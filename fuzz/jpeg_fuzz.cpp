// Feeds arbitrary bytes to the JPEG decoder. Frames are capped at 4 megapixels so a tiny input
// cannot spend the fuzzer's memory on a legitimately huge (if empty) picture.
#include "image/jpeg_decoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image =
        vesk::decodeJpeg(std::string_view(reinterpret_cast<const char*>(data), size), 4u << 20);
    if (image && image->pixels.size() != size_t(image->width) * image->height * 4)
        __builtin_trap();
    return 0;
}
