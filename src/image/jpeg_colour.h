// Colour conversion of the JPEG decoder: full-resolution component rows to RGBA pixel rows, by
// the colour model that the component count and the Adobe marker give. Integer arithmetic in
// 16.16 fixed point; alpha is always 255.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

enum class JpegColourModel {
    Grey,  // one component
    Rgb,   // three, with the Adobe marker's transform 0: stored as R, G, B
    YCbCr, // three otherwise (JFIF)
    Cmyk,  // four: C, M, Y and K as Adobe stores them; R = C x K / 255, G and B alike
    Ycck,  // four, Adobe transform 2: the YCbCr of 255 - C, 255 - M and 255 - Y, then K
};

// The model of a frame; none for two components.
std::optional<JpegColourModel> jpegColourModel(int components, bool adobe, uint8_t adobeTransform);

// Converts one row: rows[i] holds `width` samples of component i; `out` gets width RGBA pixels.
void jpegConvertRow(JpegColourModel model, const uint8_t* const rows[4], uint32_t width,
                    uint8_t* out);

} // namespace vesk
